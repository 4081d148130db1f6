#include "cli/prnctl.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli/members.h"
#include "cli/script.h"
#include "cli/values.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "platform/device.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "sim/sim_platform.h"

namespace prnctrl::cli {

namespace {

// The simulated printers of --sim: one on each transport.
constexpr uint16_t kSimVid = 0x1A2B;
constexpr uint16_t kSimPid = 0x0C3D;
constexpr uint32_t kSimSerialBaud = 9600;

constexpr uint32_t kRetryBaud = 38400;

bool IsCommand(const std::string& s) {
    return s == "run" || s == "call" || s == "connect" || s == "status" || s == "help";
}

bool IsHex(const std::string& s) {
    if (s.empty() || s.size() > 4) return false;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// "1a2b:0c3d": vendor and product identifier in hexadecimal.
bool ParseUsbIds(const std::string& text, uint16_t& vid, uint16_t& pid) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string v = text.substr(0, colon);
    const std::string p = text.substr(colon + 1);
    if (!IsHex(v) || !IsHex(p)) return false;
    vid = static_cast<uint16_t>(std::stoul(v, nullptr, 16));
    pid = static_cast<uint16_t>(std::stoul(p, nullptr, 16));
    return true;
}

std::string Hex4(uint16_t v) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", v);
    return buffer;
}

// The value of an option: "--name=value" or the next argument.
bool OptionValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
                 std::string& value, std::string& error) {
    const std::string& a = args[i];
    if (a.size() > name.size() && a[name.size()] == '=') {
        value = a.substr(name.size() + 1);
        return true;
    }
    if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
    }
    value = args[++i];
    return true;
}

bool OptionIs(const std::string& arg, const std::string& name) {
    return arg == name || (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                           arg[name.size()] == '=');
}

bool ParseU32Option(const std::string& name, const std::string& text, std::optional<uint32_t>& out,
                    std::string& error) {
    Parsed<int64_t> n = ParseNumber(text, ArgKind::U32);
    if (!n.value) {
        error = name + ": " + n.error;
        return false;
    }
    out = static_cast<uint32_t>(*n.value);
    return true;
}

// One option at args[i]; false with error set when it is not one or its value is bad.
bool ParseOption(const std::vector<std::string>& args, size_t& i, PrnctlOptions& o,
                 std::string& error) {
    const std::string& a = args[i];
    std::string value;
    auto setTransport = [&](Transport t, const std::string& name) {
        // Any is only what --sim alone tries; a transport named besides it narrows it.
        if (o.transport != Transport::None && o.transport != Transport::Any && o.transport != t) {
            error = "choose one transport: " + name +
                    " cannot go with another of --sim=..., --serial, --parallel and --usb";
            return false;
        }
        o.transport = t;
        return true;
    };
    if (a == "--help" || a == "-h") {
        o.help = true;
    } else if (a == "--sim") {
        o.sim = true;
        if (o.transport == Transport::None) o.transport = Transport::Any;
    } else if (OptionIs(a, "--sim")) {
        const std::string kind = a.substr(6);
        o.sim = true;
        const Transport t = kind == "serial"     ? Transport::Serial
                            : kind == "parallel" ? Transport::Parallel
                            : kind == "usb"      ? Transport::Usb
                                                 : Transport::None;
        if (t == Transport::None) {
            error = "--sim=" + kind + ": expected --sim, --sim=serial, --sim=parallel or --sim=usb";
            return false;
        }
        if (o.transport == Transport::Any) o.transport = Transport::None;
        return setTransport(t, a);
    } else if (OptionIs(a, "--serial") || OptionIs(a, "--parallel")) {
        const bool serial = OptionIs(a, "--serial");
        const std::string name = serial ? "--serial" : "--parallel";
        if (!OptionValue(args, i, name, value, error)) return false;
        if (value.empty()) {
            error = name + " needs a device path";
            return false;
        }
        o.devicePath = value;
        return setTransport(serial ? Transport::Serial : Transport::Parallel, name);
    } else if (OptionIs(a, "--usb")) {
        uint16_t vid = 0;
        uint16_t pid = 0;
        if (a.size() > 5) {
            value = a.substr(6);
            if (!ParseUsbIds(value, vid, pid)) {
                error = "--usb=" + value + ": expected VID:PID in hexadecimal, e.g. 1a2b:0c3d";
                return false;
            }
            o.vid = vid;
            o.pid = pid;
        } else if (i + 1 < args.size() && ParseUsbIds(args[i + 1], vid, pid)) {
            ++i;
            o.vid = vid;
            o.pid = pid;
        }
        return setTransport(Transport::Usb, "--usb");
    } else if (OptionIs(a, "--baud")) {
        if (!OptionValue(args, i, "--baud", value, error)) return false;
        return ParseU32Option("--baud", value, o.baud, error);
    } else if (OptionIs(a, "--timeout")) {
        if (!OptionValue(args, i, "--timeout", value, error)) return false;
        return ParseU32Option("--timeout", value, o.timeout, error);
    } else if (a == "--threaded") {
        o.threaded = true;
    } else if (OptionIs(a, "--log")) {
        if (!OptionValue(args, i, "--log", value, error)) return false;
        if (value.empty()) {
            error = "--log needs a file name";
            return false;
        }
        o.log = value;
    } else {
        error = "unknown option '" + a + "'";
        return false;
    }
    return true;
}

std::string DeviceName(Transport t, uint8_t index) {
    return (t == Transport::Serial ? "COM" : "LPT") + std::to_string(index);
}

#ifdef _WIN32
// On Windows the port is named by its number: "COM3", "LPT2", "\\.\COM12" or with a colon.
bool PortNumberOf(const std::string& path, Transport t, uint8_t& index) {
    std::string s = path;
    if (s.rfind("\\\\.\\", 0) == 0) s = s.substr(4);
    if (!s.empty() && s.back() == ':') s.pop_back();
    const std::string prefix = t == Transport::Serial ? "COM" : "LPT";
    if (s.size() <= 3) return false;
    for (size_t k = 0; k < 3; ++k) {
        if (std::toupper(static_cast<unsigned char>(s[k])) != prefix[k]) return false;
    }
    Parsed<int64_t> n = ParseNumber(s.substr(3), ArgKind::U8);
    if (!n.value || *n.value == 0) return false;
    index = static_cast<uint8_t>(*n.value);
    return true;
}
#endif

// The session of one prnctl run: the platform, the module and the control object.
class Session {
public:
    Session(const PrnctlOptions& o, std::ostream& err) : o_(o), err_(err) {
        if (o.sim) {
            sim_ = std::make_unique<prnsim::SimPlatform>();
            sim_->AttachUsbPrinter(kSimVid, kSimPid);
            sim_->AttachParallelPrinter(1);
            sim_->AttachSerialPrinter(1, kSimSerialBaud);
        }
        module_ = std::make_unique<Module>(sim_ ? sim_->AsPlatform() : SystemPlatform());
        ctrl_ = std::make_unique<CPrnCtrl>(*module_);
    }

    ~Session() {
        if (o_.log) {
            // Written out before the close, which would drop what is still buffered.
            ctrl_->saveLogFile();
            ctrl_->closeLogfile();
        }
    }

    // Opens the log, applies the settings of the options and maps the device path. False (with
    // a message) when an option cannot be carried out.
    bool Prepare() {
        if (o_.log) {
            ctrl_->openLogFile(Utf8ToUtf16(*o_.log));
            if (!module_->TheLogFile.HasFile()) {
                err_ << "prnctl: cannot create the log file '" << *o_.log << "'\n";
                return false;
            }
        }
        if (o_.timeout) ctrl_->put_Timeout(*o_.timeout);
        if (o_.baud) ctrl_->put_baud(*o_.baud);
        if (o_.threaded) ctrl_->put_ioMode(0);
        if (o_.vid) ctrl_->put_VID(*o_.vid);
        if (o_.pid) ctrl_->put_PID(*o_.pid);
        if (!o_.sim && !o_.devicePath.empty()) return MapDevice();
        return true;
    }

    CPrnCtrl& ctrl() { return *ctrl_; }
    Module& module() { return *module_; }

    // "serial (COM1 = /dev/pts/3)", "USB (VID:PID 1a2b:0c3d, simulated)".
    std::string Describe(Transport t) const {
        const uint8_t index = module_->settings.portIndex.load();
        const std::string sim = o_.sim ? ", simulated" : "";
        switch (t) {
            case Transport::Serial:
            case Transport::Parallel: {
                std::string s = t == Transport::Serial ? "serial (" : "parallel (";
                s += DeviceName(t, index);
                if (!o_.sim && !o_.devicePath.empty() && !deviceIsName_) s += " = " + o_.devicePath;
                return s + sim + ")";
            }
            case Transport::Usb: {
                uint16_t vid = 0;
                uint16_t pid = 0;
                module_->usbPort.GetIds(pid, vid);
                // Identifiers filter only when both are set.
                if (vid != 0 && pid != 0) {
                    return "USB (VID:PID " + Hex4(vid) + ":" + Hex4(pid) + sim + ")";
                }
                return o_.sim ? "USB (simulated)" : "USB";
            }
            case Transport::Any:
                return "USB or parallel (LPT1" + sim + ")";
            case Transport::None:
                break;
        }
        return "no transport";
    }

    // About how long a Connect of this port type waits at most for answers: a probe per port
    // it opens, two on a serial port whose baud setting is not 38400. 0 for a type that opens
    // nothing.
    uint32_t BoundSeconds(uint32_t portType) {
        if (portType > 3) return 0;
        uint32_t timeout = 0;
        uint32_t baud = 0;
        ctrl_->get_Timeout(timeout);
        ctrl_->get_baud(baud);
        const uint32_t probes = portType == 1 && baud != kRetryBaud ? 2 : 1;
        return static_cast<uint32_t>((uint64_t{probes} * (timeout == 0 ? 1000 : timeout) + 999) /
                                     1000);
    }
    // The same for a script's call: 0 for anything but Connect.
    uint32_t ConnectBoundSeconds(const Call& call) {
        if (call.member->name != "Connect" || call.args.empty()) return 0;
        return BoundSeconds(static_cast<uint32_t>(std::get<int64_t>(call.args[0])));
    }

    // Connects over the chosen transport and says how in one line. Returns Connect's result.
    uint8_t Connect(std::string& line) {
        const Transport t = o_.transport;
        const uint32_t portType = t == Transport::Any        ? 0
                                  : t == Transport::Serial   ? 1
                                  : t == Transport::Parallel ? 2
                                                             : 3;
        uint32_t baud = 0;
        ctrl_->get_baud(baud);
        const bool retry = t == Transport::Serial && baud != kRetryBaud;
        const uint32_t seconds = BoundSeconds(portType);
        err_ << "prnctl: connecting over " << Describe(t);
        if (t == Transport::Serial) err_ << " at " << baud << " baud";
        err_ << ", waiting up to about " << seconds << " s for an answer" << std::endl;

        uint8_t result = 0;
        ctrl_->Connect(portType, result);
        ctrl_->get_baud(baud);
        switch (result) {
            case 1:
                line = "connected over " + Describe(Transport::Usb);
                break;
            case 2: {
                uint8_t ecp = 0;
                ctrl_->get_LPTMode(ecp);
                // Port type 0 takes LPT1 whatever the port index.
                std::string where = Describe(Transport::Parallel);
                if (t == Transport::Any)
                    where = std::string("parallel (LPT1") + (o_.sim ? ", simulated)" : ")");
                line = "connected over " + where + " in " + (ecp ? "ECP" : "nibble") + " mode";
                break;
            }
            case 3:
                line = "connected over " + Describe(Transport::Serial) + " at " +
                       std::to_string(baud) + " baud";
                break;
            default: {
                const std::string why = OpenFailure(t);
                if (!why.empty()) {
                    line = "no printer: " + Describe(t) + " " + why;
                    break;
                }
                line = "no printer answered over " + Describe(t);
                if (t == Transport::Serial) {
                    line += !retry ? " at 38400 baud"
                                   : " at " + std::to_string(baud) + " baud, nor at 38400 baud";
                }
                break;
            }
        }
        return result;
    }

private:
    // Why the port of a failed Connect did not even open, or empty when it did open.
    std::string OpenFailure(Transport t) const {
        DeviceError error = DeviceError::None;
        switch (t) {
            case Transport::Serial:
                error = module_->serialPort.LastDeviceError();
                break;
            case Transport::Parallel:
                error = module_->parallelPort.LastDeviceError();
                break;
            case Transport::Usb:
            case Transport::Any:
                if (module_->usbPort.OpenFailure() != DeviceError::None) {
                    error = module_->usbPort.OpenFailure();
                } else if (t == Transport::Usb) {
                    return "was not found";
                } else {
                    error = module_->parallelPort.LastDeviceError();
                }
                break;
            case Transport::None:
                break;
        }
        switch (error) {
            case DeviceError::None:
                return "";
            case DeviceError::AccessDenied:
                return "cannot be opened: permission denied";
            case DeviceError::Busy:
                return "cannot be opened: another program holds it";
            case DeviceError::NotConnected:
            case DeviceError::Gone:
                return "cannot be opened: no such device";
            case DeviceError::NotSupported:
                return "cannot be opened: not supported on this system";
            case DeviceError::Other:
                break;
        }
        return "cannot be opened";
    }

    bool MapDevice() {
        const Transport t = o_.transport;
        if (t != Transport::Serial && t != Transport::Parallel) return true;
#ifdef _WIN32
        uint8_t index = 0;
        if (!PortNumberOf(o_.devicePath, t, index)) {
            err_ << "prnctl: " << (t == Transport::Serial ? "--serial" : "--parallel")
                 << ": expected a port name such as " << (t == Transport::Serial ? "COM3" : "LPT1")
                 << ", got '" << o_.devicePath << "'\n";
            return false;
        }
        ctrl_->put_LPTPortIdx(index);
        deviceIsName_ = true;
#else
        // The device layer finds the path of COMn and LPTn in PRNCTRL_COMn and PRNCTRL_LPTn.
        const std::string var = "PRNCTRL_" + DeviceName(t, module_->settings.portIndex.load());
        if (setenv(var.c_str(), o_.devicePath.c_str(), 1) != 0) {
            err_ << "prnctl: cannot set " << var << "\n";
            return false;
        }
#endif
        return true;
    }

    const PrnctlOptions& o_;
    std::ostream& err_;
    std::unique_ptr<prnsim::SimPlatform> sim_;
    std::unique_ptr<Module> module_;
    std::unique_ptr<CPrnCtrl> ctrl_;
    bool deviceIsName_ = false;
};

bool ReadScript(const std::string& path, std::istream& in, std::string& text, std::string& error) {
    std::ostringstream buffer;
    if (path == "-") {
        buffer << in.rdbuf();
        text = buffer.str();
        return true;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the script '" + path + "'";
        return false;
    }
    buffer << file.rdbuf();
    if (file.bad()) {
        error = "cannot read the script '" + path + "'";
        return false;
    }
    text = buffer.str();
    return true;
}

std::string MemberList() {
    std::string s;
    for (const Member& m : MemberTable()) s += "  " + Signature(m) + "\n";
    return s;
}

int Status(Session& session, const PrnctlOptions& o, std::ostream& out) {
    CPrnCtrl& c = session.ctrl();
    if (o.transport != Transport::None) {
        std::string line;
        session.Connect(line);
        out << "printer      " << line << "\n";
    } else {
        out << "printer      not looked for (choose --sim, --serial, --parallel or --usb)\n";
    }
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    uint8_t u8 = 0;
    c.get_isConnected(u8);
    out << "isConnected  " << int{u8} << "\n";
    c.get_Timeout(u32);
    out << "Timeout      " << u32 << " ms\n";
    c.get_LPTPortIdx(u8);
    out << "LPTPortIdx   " << int{u8} << "\n";
    c.get_LPTMode(u8);
    out << "LPTMode      " << int{u8} << (u8 ? " (ECP)" : " (nibble)") << "\n";
    c.get_baud(u32);
    out << "baud         " << u32 << "\n";
    c.get_ioMode(u8);
    out << "ioMode       " << int{u8} << (u8 ? " (direct)" : " (threaded)") << "\n";
    c.get_initDevice(u8);
    out << "initDevice   " << int{u8} << "\n";
    c.get_exitRestart(u8);
    out << "exitRestart  " << int{u8} << "\n";
    c.get_VID(u16);
    out << "VID          0x" << Hex4(u16) << "\n";
    c.get_PID(u16);
    out << "PID          0x" << Hex4(u16) << "\n";
    return 0;
}

}  // namespace

bool ParsePrnctlOptions(const std::vector<std::string>& args, PrnctlOptions& o,
                        std::string& error) {
    bool member = false;  // call: the member name has been seen, the rest are its arguments
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (o.command == "call" && member) {
            o.args.push_back(a);
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            if (!ParseOption(args, i, o, error)) return false;
        } else if (o.command.empty()) {
            if (!IsCommand(a)) {
                error = "unknown command '" + a + "' (expected run, call, connect or status)";
                return false;
            }
            o.command = a;
        } else {
            o.args.push_back(a);
            if (o.command == "call") member = true;
        }
    }
    if (o.sim && !o.devicePath.empty()) {
        error =
            "--sim brings its own printers: use --sim=serial or --sim=parallel instead of a "
            "device path";
        return false;
    }
    if (o.sim && (o.vid || o.pid)) {
        error = "--sim brings its own printers: use --sim=usb without identifiers";
        return false;
    }
    if (o.help || o.command.empty() || o.command == "help") return true;
    if (o.command == "run" && o.args.size() != 1) {
        error = o.args.empty() ? "run needs a script file, or - for standard input"
                               : "run takes one script, got " + std::to_string(o.args.size());
        return false;
    }
    if (o.command == "call" && o.args.empty()) {
        error = "call needs a member name ('prnctl call --help' lists them)";
        return false;
    }
    if ((o.command == "connect" || o.command == "status") && !o.args.empty()) {
        error = o.command + " takes no arguments, got '" + o.args[0] + "'";
        return false;
    }
    if (o.command == "connect" && o.transport == Transport::None) {
        error =
            "connect needs a transport: --sim, --serial PATH, --parallel PATH or --usb "
            "[VID:PID]";
        return false;
    }
    return true;
}

std::string PrnctlHelp() {
    return "Usage: prnctl [options] COMMAND [arguments]\n"
           "\n"
           "Drives the printer control component: calls its members by name over USB, a serial\n"
           "or a parallel port, or on a simulated printer.\n"
           "\n"
           "Commands:\n"
           "  run SCRIPT|-        run a script of member calls (- reads standard input)\n"
           "  call MEMBER ARGS    run one member call\n"
           "  connect             connect over the chosen transport and say how\n"
           "  status              the settings, and whether a printer answers\n"
           "  help [COMMAND]      this text, or the help of a command\n"
           "\n"
           "Transport (at most one):\n"
           "  --sim               the built-in simulated printers (USB, LPT1 and COM1);\n"
           "                      connect tries USB, then LPT1\n"
           "  --sim=serial|parallel|usb  the simulated printer on that transport\n"
           "  --serial PATH       the serial device that the port index names (COM1) is PATH\n"
           "  --parallel PATH     the parallel device that the port index names (LPT1) is PATH\n"
           "  --usb [VID:PID]     a USB printer, optionally with these identifiers (hex)\n"
           "\n"
           "Settings (applied through the members before the command):\n"
           "  --baud N            baud = N (serial; default 9600)\n"
           "  --timeout MS        Timeout = MS (default 5000)\n"
           "  --threaded          ioMode = 0: ports open in threaded mode\n"
           "  --log FILE          openLogFile FILE first; the log is saved and closed at the end\n"
           "  --help              help of the tool, or of the command it follows\n"
           "\n"
           "Exit codes: 0 done; 1 no printer answered, or a member failed; 2 bad arguments or\n"
           "bad input.\n";
}

std::string CommandHelp(const std::string& command) {
    if (command == "run") {
        return "Usage: prnctl [options] run SCRIPT|-\n"
               "\n"
               "Runs the member calls of SCRIPT (or of standard input) in order, in one process,\n"
               "and prints one line per call. The whole script is checked first: a script with\n"
               "an error runs nothing.\n"
               "\n"
               "One call per line:\n"
               "  Member arg ...      a method, or the read of a property\n"
               "  Member = value      the write of a property\n"
               "  # comment           also after a call\n"
               "Numbers are decimal or 0x hexadecimal and must fit the argument's width.\n"
               "Strings are in double quotes, UTF-8, with the escapes \\\" \\\\ \\n \\r \\t \\xHH\n"
               "\\uXXXX; none is no string.\n"
               "\n"
               "Output, one line per call:\n"
               "  42                  a number\n"
               "  \"text\"              a string (escaped as above)\n"
               "  none                no string\n"
               "  [1,255,0]           a byte array\n"
               "  ok                  a write, or a member without a result\n"
               "  S_FALSE none        a status other than S_OK goes first\n"
               "\n"
               "Example:\n"
               "  Timeout = 2000\n"
               "  Connect 1           # 3: connected over the serial port\n"
               "  isConnected\n"
               "  openLogFile \"prnctrl.log\"\n";
    }
    if (command == "call") {
        return "Usage: prnctl [options] call MEMBER [ARG...]\n"
               "       prnctl [options] call PROPERTY = VALUE\n"
               "\n"
               "Runs one member call and prints its line as run does. Each ARG is one\n"
               "argument; a string argument may be given without quotes (quote it, or write\n"
               "none, as in a script, when it must be exactly that).\n"
               "\n"
               "Members:\n" +
               MemberList();
    }
    if (command == "connect") {
        return "Usage: prnctl [options] connect\n"
               "\n"
               "Connects over the chosen transport (--sim, --serial, --parallel or --usb) and\n"
               "says how, for instance:\n"
               "  connected over serial (COM1 = /dev/pts/3) at 38400 baud\n"
               "A serial printer that does not answer at the baud setting gets a second try at\n"
               "38400 baud. Exits with 1 when no printer answered.\n";
    }
    if (command == "status") {
        return "Usage: prnctl [options] status\n"
               "\n"
               "Prints the settings and, when a transport is chosen, whether a printer answers\n"
               "on it (connecting as connect does).\n";
    }
    if (command == "help") return PrnctlHelp();
    return "";
}

int Prnctl(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, bool terminal) {
    try {
        PrnctlOptions o;
        std::string error;
        if (!ParsePrnctlOptions(args, o, error)) {
            err << "prnctl: " << error << "\nTry 'prnctl --help'.\n";
            return 2;
        }
        if (o.command == "help") {
            const std::string topic = o.args.empty() ? "help" : o.args[0];
            const std::string text = CommandHelp(topic);
            if (text.empty()) {
                err << "prnctl: no help for '" << topic << "'\n";
                return 2;
            }
            out << text;
            return 0;
        }
        if (o.help) {
            out << (o.command.empty() ? PrnctlHelp() : CommandHelp(o.command));
            return 0;
        }
        if (o.command.empty()) {
            err << PrnctlHelp();
            return 2;
        }

        std::string script;
        if (o.command == "run" && !ReadScript(o.args[0], in, script, error)) {
            err << "prnctl: " << error << "\n";
            return 2;
        }
        std::optional<Call> single;
        if (o.command == "call") {
            LineParse parsed = ParseWords(o.args);
            if (!parsed.call) {
                err << "prnctl: call: " << parsed.error << "\n";
                return 2;
            }
            single = std::move(parsed.call);
        }

        Session session(o, err);
        if (!session.Prepare()) return 2;
        if (o.command == "run") {
            const std::string source = o.args[0] == "-" ? "<stdin>" : o.args[0];
            std::function<void(const Call&)> progress;
            if (terminal) {
                progress = [&](const Call& call) {
                    const uint32_t seconds = session.ConnectBoundSeconds(call);
                    if (seconds == 0) return;
                    err << "prnctl: " << source << ":" << call.line << ": " << call.member->name
                        << ", waiting up to about " << seconds << " s for an answer" << std::endl;
                };
            }
            // With a log, each call's records reach the file before the next call starts, so that
            // an interrupted run keeps them.
            std::function<void(const Call&)> save;
            if (o.log) save = [&](const Call&) { session.ctrl().saveLogFile(); };
            return RunScript(session.ctrl(), script, source, out, err, progress, save);
        }
        if (o.command == "call") {
            const CallResult result = Execute(session.ctrl(), *single);
            out << FormatResult(result) << "\n";
            return result.status < 0 ? 1 : 0;
        }
        if (o.command == "connect") {
            std::string line;
            const uint8_t result = session.Connect(line);
            out << line << "\n";
            return result != 0 ? 0 : 1;
        }
        return Status(session, o, out);
    } catch (const std::exception& e) {
        err << "prnctl: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace prnctrl::cli
