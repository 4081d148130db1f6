#include "cli/prnctl.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/calls.h"
#include "cli/commands.h"
#include "prnctrl/version.h"

namespace prnctrl::cli {

namespace {

constexpr const char* kDescription =
    "Drives the printer control component: calls its members by name over USB, a serial\n"
    "or a parallel port, or on a simulated printer.";
constexpr const char* kExitCodes =
    "Exit codes: 0 done; 1 no printer answered, a member failed, or the log or the output\n"
    "could not be written; 2 bad arguments or bad input; 128 + N when signal N stopped the\n"
    "run (after its running call; a second signal ends it at once).";
constexpr const char* kTransportGroup = "Transport (at most one)";
constexpr const char* kOutputGroup = "Output";
constexpr const char* kSettingsGroup = "Settings (applied through the members before the command)";

// An argument that the parser left over and that looks like an option.
bool LooksLikeOption(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

// The tool's options. They are taken before the command and after it: each subcommand carries
// a copy (hidden from its help) bound to the same settings, so that a command which stops
// parsing at its first word (call) still sees the options in front of that word.
class OptionParser {
public:
    explicit OptionParser(PrnctlOptions& o) : o_(o) {}

    void AddTo(CLI::App& app, bool shown) {
        const std::string transport = shown ? kTransportGroup : "";
        const std::string settings = shown ? kSettingsGroup : "";
        app.add_flag("--sim", simKind_,
                     "the built-in simulated printers (USB, LPT1 and COM1): connect\n"
                     "tries USB, then LPT1; with =KIND the one on that transport")
            ->option_text("[=serial|parallel|usb]")
            ->group(transport)
            ->trigger_on_parse()
            ->each([this](const std::string& kind) { Sim(kind); });
        Value(app, "--serial", "the serial device that the port index names (COM1) is PATH",
              transport, "PATH",
              [this](const std::string& v) { Device("--serial", Transport::Serial, v); });
        Value(app, "--parallel", "the parallel device that the port index names (LPT1) is PATH",
              transport, "PATH",
              [this](const std::string& v) { Device("--parallel", Transport::Parallel, v); });
        Value(
            app, "--usb",
            "a USB printer, optionally with these identifiers (hex) and\nthis serial number",
            transport, "VID:PID[:SERIAL]", [this](const std::string& ids) { Usb(ids); }, true);
        Value(app, "--baud", "baud = N (serial; default 9600)", settings, "N",
              [this](const std::string& v) { Number("--baud", v, o_.baud); });
        Value(app, "--timeout", "Timeout = MS (default 5000)", settings, "MS",
              [this](const std::string& v) { Number("--timeout", v, o_.timeout); });
        app.add_flag("--threaded", o_.threaded, "ioMode = 0: ports open in threaded mode")
            ->group(settings);
        Value(app, "--log", "openLogFile FILE first; the log is saved and closed at the end",
              settings, "FILE", [this](const std::string& v) {
                  if (v.empty()) throw BadArgument("--log needs a file name");
                  // The control takes the name as UTF-16: bytes that are not UTF-8 would
                  // become U+FFFD and name another file.
                  if (!IsUtf8(v)) throw BadArgument("--log: the file name is not valid UTF-8");
                  o_.log = v;
              });
        Value(
            app, "--pick",
            "answers the next file dialog with PATH, repeatable (empty: cancel it);\n"
            "without it a dialog asks on the terminal, or is cancelled",
            settings, "PATH",
            [this](const std::string& v) {
                if (!IsUtf8(v)) throw BadArgument("--pick: the path is not valid UTF-8");
                o_.picks.push_back(v);
            },
            true);
        app.add_flag("--show-config", o_.showConfig,
                     "tell the printer and settings prnctl would use, and where\n"
                     "each came from (command line, environment, config file)")
            ->group(shown ? kOutputGroup : "");
        app.add_flag("--json", o_.json,
                     "the command's result as JSON (update: one object per line)")
            ->group(shown ? kOutputGroup : "");
    }

    // What only the whole command line shows.
    void Check() const {
        switch (host::CheckChoice(o_)) {
            case host::ChoiceFault::None:
                return;
            case host::ChoiceFault::SimWithDevicePath:
                throw BadArgument(
                    "--sim brings its own printers: use --sim=serial or --sim=parallel instead of "
                    "a device path");
            case host::ChoiceFault::SimWithUsbIds:
                throw BadArgument(
                    "--sim brings its own printers: use --sim=usb without identifiers");
        }
    }

private:
    // An option with one value: the next argument, or after "=". A next argument that is an
    // option is not taken as the value. set gets the value; given without one, an option
    // with a value in brackets gets "", any other is refused.
    template <typename Set>
    void Value(CLI::App& app, const std::string& name, const std::string& help,
               const std::string& group, const std::string& type, Set set, bool optional = false) {
        app.add_option(
               name,
               [name, set, optional](const CLI::results_t& results) {
                   const std::string value = results.empty() ? "" : results.front();
                   if (value.empty() && !optional) throw BadArgument(name + " needs a value");
                   set(value);
                   return true;
               },
               help)
            ->expected(0, 1)
            ->type_name(optional ? "" : type)
            ->option_text(optional ? "[" + type + "]" : "")
            ->group(group)
            ->trigger_on_parse();
    }

    void SetTransport(Transport t, const std::string& name) {
        // Any is only what --sim alone tries; a transport named besides it narrows it.
        if (!host::CanChoose(o_.transport, t)) {
            throw BadArgument("choose one transport: " + name +
                              " cannot go with another of --sim=..., --serial, --parallel and "
                              "--usb");
        }
        o_.transport = t;
    }

    void Sim(const std::string& kind) {
        o_.sim = true;
        // A flag given bare reads as "true".
        if (kind == "true") {
            if (o_.transport == Transport::None) o_.transport = Transport::Any;
            return;
        }
        const Transport t = host::ParseSimKind(kind);
        if (t == Transport::None) {
            throw BadArgument("--sim=" + kind +
                              ": expected --sim, --sim=serial, --sim=parallel or --sim=usb");
        }
        SetTransport(t, "--sim=" + kind);
    }

    void Device(const std::string& name, Transport t, const std::string& path) {
        o_.devicePath = path;
        o_.pathOption = name;
        SetTransport(t, name);
    }

    void Usb(const std::string& ids) {
        if (!ids.empty()) {
            const std::optional<host::UsbChoice> parsed = host::ParseUsbChoice(ids);
            if (!parsed) {
                throw BadArgument("--usb=" + ids +
                                  ": expected VID:PID or VID:PID:SERIAL, the identifiers in "
                                  "hexadecimal, e.g. 1a2b:0c3d:A0012");
            }
            o_.vid = parsed->ids.vid;
            o_.pid = parsed->ids.pid;
            o_.usbSerial = parsed->serial;
        }
        SetTransport(Transport::Usb, "--usb");
    }

    static void Number(const std::string& name, const std::string& text,
                       std::optional<uint32_t>& out) {
        Parsed<int64_t> n = ParseNumber(text, ArgKind::U32);
        if (!n.value) throw BadArgument(name + ": " + n.error);
        out = static_cast<uint32_t>(*n.value);
    }

    PrnctlOptions& o_;
    // Where CLI11 stores --sim besides its callback, which does the work.
    std::string simKind_;
};

// Help with the usage line first. The tool's options go before the command or after it, so
// every usage line shows them in front of it. A command's help tells about it at length; the
// tool's list of commands gives each its summary.
class HelpFormatter : public CLI::Formatter {
public:
    void Describe(const CLI::App* command, const Command& about) { about_[command] = &about; }

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
        return make_usage(app, name) + "\n" + make_description(app) + make_positionals(app) +
               Groups(app, mode) + make_subcommands(app, mode) + "\n" + make_footer(app);
    }

    std::string make_usage(const CLI::App* app, std::string name) const override {
        if (app->get_parent() == nullptr) {
            return "Usage: " + name + " [options] COMMAND [arguments]\n";
        }
        const Command* about = Find(app);
        if (about == nullptr) return CLI::Formatter::make_usage(app, name);
        std::string line = "Usage: " + app->get_parent()->get_name() + " [options] " + about->name;
        if (*about->usage != '\0') line += std::string(" ") + about->usage;
        return line + "\n";
    }

    // The groups one after another, without a blank line between a group's options.
    std::string Groups(const CLI::App* app, CLI::AppFormatMode mode) const {
        std::string out;
        for (const std::string& group : app->get_groups()) {
            const auto options = app->get_options([&](const CLI::Option* o) {
                return o->get_group() == group && o->nonpositional() &&
                       (mode != CLI::AppFormatMode::Sub || app->get_help_ptr() != o);
            });
            if (!group.empty() && !options.empty()) out += make_group(group, false, options);
        }
        return out;
    }

    std::string make_subcommand(const CLI::App* sub) const override {
        const Command* about = Find(sub);
        if (about == nullptr) return CLI::Formatter::make_subcommand(sub);
        std::ostringstream out;
        CLI::detail::format_help(out, sub->get_name(), about->summary, get_column_width());
        return out.str();
    }

private:
    const Command* Find(const CLI::App* app) const {
        const auto it = about_.find(app);
        return it == about_.end() ? nullptr : it->second;
    }

    std::map<const CLI::App*, const Command*> about_;
};

// Arguments the parser did not place: an unknown option, a word where the command takes none,
// or a word where a command was expected.
void CheckLeftOver(const CLI::App& root, const CLI::App* command) {
    for (const std::string& arg : root.remaining()) {
        if (LooksLikeOption(arg)) throw BadArgument("unknown option '" + arg + "'");
        throw BadArgument("unknown command '" + arg + "'; 'prnctl --help' lists the commands");
    }
    if (command == nullptr) return;
    const bool positionals =
        !command->get_options([](const CLI::Option* o) { return o->get_positional(); }).empty();
    for (const std::string& arg : command->remaining()) {
        if (LooksLikeOption(arg)) throw BadArgument("unknown option '" + arg + "'");
        // A prefix command takes its words from what is left, from the first one on.
        if (command->get_prefix_command()) break;
        throw BadArgument(command->get_name() + (positionals
                                                     ? " does not take '" + arg + "'"
                                                     : " takes no arguments, got '" + arg + "'"));
    }
}

// The chosen command and its chosen job ("eds read"), as far as parsing got; empty for none.
std::string HelpTopic(const CLI::App& app) {
    std::string topic;
    for (const CLI::App* at = &app;;) {
        const std::vector<const CLI::App*> chosen =
            at->get_subcommands([](const CLI::App* sub) { return sub->parsed(); });
        if (chosen.empty()) return topic;
        at = chosen.front();
        topic += (topic.empty() ? "" : " ") + at->get_name();
    }
}

// The commands whose result --json gives as JSON; another refuses it rather than print text
// where a program waits for JSON.
bool SpeaksJson(const std::string& command) {
    for (const char* name :
         {"connect", "status", "test", "eds", "tables", "update", "log", "doctor", "ports"}) {
        if (command == name) return true;
    }
    return false;
}

bool UsesPrinter(const std::string& command) {
    return command != "help" && command != "completion" && command != "log" && command != "ports";
}

// The environment's and the config file's printer and settings, where the command line left
// them open. False, with the reasons on err, when the config file cannot be read or holds a
// mistake (a wrong default could reach the wrong device): nothing runs then.
bool LoadDefaults(PrnctlOptions& o, std::ostream& err) {
    const host::EnvReader env = [](const char* name) { return std::getenv(name); };
    const std::string file = host::DefaultsFile(env);
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::string text;
            constexpr size_t kMaxConfig = 64 * 1024;
            text.resize(kMaxConfig + 1);
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            text.resize(static_cast<size_t>(in.gcount()));
            o.defaults = host::ParseDefaults(text, file);
            if (text.size() > kMaxConfig) o.defaults.errors.push_back("larger than 64 KiB");
        } else {
            o.defaults.file = file;
        }
    }
    if (!o.defaults.errors.empty() && !o.showConfig) {
        for (const std::string& e : o.defaults.errors) {
            err << "prnctl: " << o.defaults.file << ": " << e << "\n";
        }
        err << "prnctl: mend the config file (prnctl --show-config shows what it gives)\n";
        return false;
    }
    o.sources = host::ApplyDefaults(o, o.pathOption, host::PrinterFromEnvironment(env), o.defaults);
    return true;
}

void ShowConfig(const PrnctlOptions& o, std::ostream& out) {
    const host::ChoiceSources& s = o.sources;
    if (o.json) {
        auto value = [](const host::ValueSource& v) {
            return nlohmann::json{{"value", v.value}, {"from", v.from}};
        };
        nlohmann::json j = {
            {"config_file", o.defaults.file},
            {"config_file_read", o.defaults.fileRead},
            {"config_errors", o.defaults.errors},
            {"transport", value(s.transport)},
            {"path", value(s.path)},
            {"baud", {{"value", std::stoul(s.baud.value)}, {"from", s.baud.from}}},
            {"timeout", {{"value", std::stoul(s.timeout.value)}, {"from", s.timeout.from}}}};
        out << j.dump(2) << "\n";
        return;
    }
    out << "config file  "
        << (o.defaults.file.empty() ? "none (no HOME or XDG_CONFIG_HOME)" : o.defaults.file)
        << (o.defaults.file.empty() ? ""
            : o.defaults.fileRead   ? " (read)"
                                    : " (not there)")
        << "\n";
    for (const std::string& e : o.defaults.errors) out << "  !! " << e << "\n";
    auto line = [&](const char* name, const host::ValueSource& v) {
        out << name << (v.value.empty() ? "-" : v.value) << "  (" << v.from << ")\n";
    };
    line("transport    ", s.transport);
    line("path         ", s.path);
    line("baud         ", s.baud);
    line("timeout      ", s.timeout);
}

}  // namespace

int Prnctl(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, bool terminal) {
    // The command whose help an error points at: the one being parsed or run.
    std::string helpTopic;
    try {
        PrnctlOptions o;
        OptionParser options(o);
        CLI::App app(kDescription, "prnctl");
        auto help = std::make_shared<HelpFormatter>();
        app.formatter(help);
        app.footer(kExitCodes);
        app.allow_extras();
        // "/dev/ttyS0" is a path, not an option, on Windows as well.
        app.allow_windows_style_options(false);
        app.require_subcommand(0, 1);
        app.set_version_flag("--version",
                             std::string("prnctl ") + PRNCTRL_VERSION + "\ncontrol " +
                                 PRNCTRL_VERSION + " (built into prnctl)",
                             "the version of prnctl and of the control it drives");
        options.AddTo(app, true);
        std::map<const CLI::App*, CommandRun> runs;
        for (const Command& command : Commands()) {
            CLI::App* sub = app.add_subcommand(command.name, command.summary);
            if (std::string(command.name) != "help") options.AddTo(*sub, false);
            sub->footer("");
            sub->group("Commands");
            help->Describe(sub, command);
            runs[sub] = command.add(*sub);
        }

        const CLI::App* command = nullptr;
        try {
            std::vector<std::string> reversed(args.rbegin(), args.rend());
            try {
                app.parse(reversed);
            } catch (const CLI::ParseError&) {
                helpTopic = HelpTopic(app);
                throw;
            }
            const std::vector<CLI::App*> chosen = app.get_subcommands();
            if (!chosen.empty()) command = chosen.front();
            helpTopic = HelpTopic(app);
            CheckLeftOver(app, command);
            options.Check();
        } catch (const CLI::CallForHelp&) {
            out << app.help();
            return 0;
        } catch (const CLI::CallForVersion& version) {
            out << version.what() << "\n";
            return 0;
        }
        // Commands that reach no printer neither need the defaults nor stop at a bad file
        // (the build makes the completion and the man pages with them).
        if ((command == nullptr || UsesPrinter(command->get_name())) && !LoadDefaults(o, err))
            return 2;
        if (o.showConfig) {
            if (command != nullptr) throw BadArgument("--show-config goes without a command");
            ShowConfig(o, out);
            return 0;
        }
        if (command == nullptr) {
            err << app.help();
            return 2;
        }
        if (o.json && !SpeaksJson(command->get_name())) {
            throw BadArgument(command->get_name() +
                              " has no JSON form; --json goes with connect, status, test, eds, "
                              "tables, update, log, doctor and ports");
        }
        CommandContext context(o, in, out, err, terminal, app);
        return context.Finish(runs.at(command)(context));
    } catch (const CLI::ParseError& e) {
        err << "prnctl: " << e.what() << "\nTry 'prnctl "
            << (helpTopic.empty() ? "" : helpTopic + " ") << "--help'.\n";
        return 2;
    } catch (const std::bad_alloc&) {
        err << "prnctl: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        err << "prnctl: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace prnctrl::cli
