/*
 * Turns the command line into a PrnsimOptions and builds the help text. The parser walks the
 * arguments once, splits each into a name and an optional value, and fills a local copy that
 * reaches the caller only when the whole line is valid. Checks that involve two options wait until
 * the walk is over, so the order of options does not matter to them. Rates are checked against a
 * fixed table here, while fault texts go to ParseFault and the replies file is only named, not
 * opened.
 */
#include "sim/prnsim_options.h"

#include "sim/replies.h"

namespace prnsim {

namespace {
// A rate added here also needs an entry in the pseudo-terminal transport's table. Without one,
// Open would set the slave to 9600 while the model expects the new rate.
constexpr uint32_t kRates[] = {300,   600,   1200,   2400,   4800,   9600,  19200,
                               38400, 57600, 115200, 230400, 460800, 921600};
}  // namespace

// Only exact matches count: 14400 lies between two entries and is refused, as is 0.
bool StandardBaud(uint32_t baud) {
    for (uint32_t r : kRates)
        if (r == baud) return true;
    return false;
}

std::string PrnsimHelp() {
    std::string help =
        "Usage: prnsim --link PATH [--force] [--baud N] [--instant] [--fault FAULT]...\n"
        "              [--replies FILE] [--verbose]\n"
        "       prnsim --usb-gadget DIR [--instant] [--fault FAULT]... [--replies FILE]\n"
        "              [--verbose]\n"
        "\n"
        "Simulates a receipt printer on a pseudo-terminal: links PATH to its slave, prints the\n"
        "slave's name and serves until SIGINT or SIGTERM. With --usb-gadget, the same printer\n"
        "is a USB printer behind a USB device controller (Linux).\n"
        "\n"
        "  --link PATH      symbolic link to create (a link there that points nowhere is\n"
        "                   replaced; any other file is left alone)\n"
        "  --usb-gadget DIR the folder where a FunctionFS function of a USB gadget is mounted:\n"
        "                   prnsim writes a printer interface (class 07/01/02, bulk OUT and\n"
        "                   IN) to DIR/ep0, answers its class and vendor requests and serves\n"
        "                   its endpoints; bind the gadget to its controller once prnsim says\n"
        "                   it is ready. Bytes are taken at 64 KiB a second at most unless\n"
        "                   --instant is given\n"
        "  --force          replace a link at PATH even when its target exists\n"
        "  --baud N         the printer's own rate (default 9600); it answers only at this rate\n"
        "  --instant        take and send bytes at once; by default each byte, both ways, reaches\n"
        "                   the other side once it has crossed the line at the rate the line is\n"
        "                   set to, 10 bits a byte (960 bytes a second at 9600)\n"
        "  --fault FAULT    a fault to show (see below); repeatable\n"
        "  --replies FILE   what each command answers (see below)\n"
        "  --verbose        print each request received, the bytes it took for garbage (sent at\n"
        "                   another rate), and answers dropped because the line's rate changed\n"
        "                   before they went out\n"
        "  --help           this text\n"
        "  --version        prnsim's version\n"
        "\n";
    // The "see below" notes at --fault and --replies refer to these two sections, so they have to
    // follow the option list.
    help += kFaultHelp;
    help += "\n";
    help += kRepliesHelp;
    return help;
}

// Stops at the first problem and sets error only then; options is written only when the result is
// Run. A repeated --fault adds to the list, while for other options with a value the last one
// wins.
OptionsResult ParsePrnsimOptions(const std::vector<std::string>& args, PrnsimOptions& options,
                                 std::string& error) {
    PrnsimOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Splits at the first '=', so "--link=a=b" gives the name "--link" and the value "a=b".
        // Short options are not split: "-v=1" stays whole and ends as an unknown option.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        const bool needsValue = name == "--link" || name == "--baud" || name == "--fault" ||
                                name == "--replies" || name == "--usb-gadget";
        if (needsValue && !hasValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return OptionsResult::Error;
            }
            // The next argument is taken whatever it looks like, so "--link --force" links at a
            // path named "--force". Advancing i keeps it from being parsed again as an option.
            value = args[++i];
        } else if (!needsValue && hasValue) {
            error = name + " takes no value";
            return OptionsResult::Error;
        }
        // Help and version win over whatever follows them, but not over an earlier mistake:
        // "--help --bogus" prints the help, "--bogus --help" is an error.
        if (name == "--help" || name == "-h") return OptionsResult::Help;
        if (name == "--version") return OptionsResult::Version;
        if (name == "--verbose" || name == "-v") {
            o.verbose = true;
        } else if (name == "--force") {
            o.force = true;
        } else if (name == "--instant") {
            o.instant = true;
        } else if (name == "--link") {
            if (value.empty()) {
                error = "--link needs a path";
                return OptionsResult::Error;
            }
            o.link = value;
        } else if (name == "--usb-gadget") {
            if (value.empty()) {
                error = "--usb-gadget needs a folder";
                return OptionsResult::Error;
            }
            o.usbGadget = value;
        } else if (name == "--baud") {
            uint64_t n = 0;
            // Seven digits at most keep n at 9999999 or below, so the cast to 32 bits loses
            // nothing. The first character that is not a digit clears the flag for good: "96x0"
            // stops at n = 96 and is refused. Signs and spaces fail the same way.
            bool digits = !value.empty() && value.size() <= 7;
            for (char c : value) {
                digits = digits && c >= '0' && c <= '9';
                if (digits) n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            if (!digits || !StandardBaud(static_cast<uint32_t>(n))) {
                error = "--baud: '" + value + "' is not a serial rate (300 to 921600, e.g. 9600)";
                return OptionsResult::Error;
            }
            o.baud = static_cast<uint32_t>(n);
        } else if (name == "--fault") {
            Fault f;
            std::string why;
            if (!ParseFault(value, f, why)) {
                error = "--fault: " + why;
                return OptionsResult::Error;
            }
            o.faults.push_back(f);
        } else if (name == "--replies") {
            // An empty value is accepted here and means no file: main then keeps the default
            // replies.
            o.repliesPath = value;
        } else {
            // Quotes args[i] rather than name, which may have been cut at '='.
            error = "unknown option '" + args[i] + "'";
            return OptionsResult::Error;
        }
    }
    if (o.link.empty() && o.usbGadget.empty()) {
        error = "--link PATH or --usb-gadget DIR is required";
        return OptionsResult::Error;
    }
    if (!o.link.empty() && !o.usbGadget.empty()) {
        error = "--link and --usb-gadget cannot go together: one printer, one transport";
        return OptionsResult::Error;
    }
    // The caller's struct is replaced as a whole, so a failed parse never leaves it half filled.
    options = std::move(o);
    return OptionsResult::Run;
}

}  // namespace prnsim
