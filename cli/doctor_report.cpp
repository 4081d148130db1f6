#include "cli/doctor_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

namespace prnctrl::cli {

namespace {

// The rule that gives printer-class USB devices to group lp, as the README gives it.
constexpr const char* kUdevRule =
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ENV{ID_USB_INTERFACES}==\"*:0701*\", "
    "MODE=\"0660\", GROUP=\"lp\"";
constexpr const char* kUdevRuleFile = "/etc/udev/rules.d/60-prnctrl-usb-printer.rules";

// One thing the report says about a port or a program; advice is what to do, empty when
// nothing is to be done.
struct Finding {
    std::string subject;
    std::string text;
    bool problem = false;
    // May be filled while problem is false, as for the usblp driver, and may hold line feeds,
    // which the text form turns into indented lines.
    std::string advice;
};

// Text from the system (process names, file names) as it can be shown on a terminal: control
// characters, C0 and C1, as \xHH (C1 as the two bytes of its UTF-8 form), so that a name
// cannot move the cursor or colour the screen.
std::string Shown(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // In UTF-8 a C1 control is 0xC2 followed by 0x80 to 0x9F. The length is tested before the
        // next byte is read, so a text ending in 0xC2 stays in bounds and that byte is copied as
        // it is.
        const bool c1 = b == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (b < 0x20 || b == 0x7F || c1) {
            // For the bytes C2 9B n is 2 and the output gets the eight characters \xC2\x9B; for an
            // escape byte n is 1 and it gets \x1B.
            const int n = c1 ? 2 : 1;
            for (int k = 0; k < n; ++k) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02X",
                              static_cast<unsigned char>(text[i + static_cast<size_t>(k)]));
                out += esc;
            }
            i += static_cast<size_t>(n - 1);
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Holder(const ProcessInfo& p) {
    return std::to_string(p.pid) + " (" + (p.name.empty() ? "?" : p.name) + ")";
}

std::string UsbIds(const UsbPrinterFinding& u) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", u.vid, u.pid);
    return text;
}

// Appends exactly one finding per call. The order of the tests matters: with known false neither
// exists nor allowed is looked at, and allowed counts only once the node exists. The advice names
// the node's own group, or deflt when that is empty.
void AccessFindings(const std::string& subject, const NodeAccess& a, const std::string& deflt,
                    std::vector<Finding>& out) {
    if (!a.known) {
        out.push_back({subject, "listed; whether you may open it shows with --probe", false, ""});
    } else if (!a.exists) {
        out.push_back({subject, "the device node is missing", true, "plug the device in again"});
    } else if (!a.allowed) {
        const std::string group = a.group.empty() ? deflt : a.group;
        out.push_back({subject, "you may not open it (" + a.mode + ")", true,
                       "add yourself to group " + group + ": sudo usermod -aG " + group +
                           " $USER, then log in again"});
    } else {
        out.push_back({subject, "you may open it (" + a.mode + ")", false, ""});
    }
}

// Each holder gives a finding of its own, so a port open in two programs counts as two problems.
void HolderFindings(const std::string& subject, const std::vector<ProcessInfo>& holders,
                    std::vector<Finding>& out) {
    for (const ProcessInfo& p : holders) {
        out.push_back({subject, "held open by process " + Holder(p), true,
                       "end that program or have it let go of the port"});
    }
}

std::vector<Finding> Findings(const SystemFindings& f) {
    std::vector<Finding> list;
    // Set by a ttyUSB or ttyACM path in the serial loop, which therefore has to run before the
    // loop over the grabbers.
    bool usbSerial = false;
    for (const SerialPortFinding& s : f.serial) {
        const std::string subject = s.path + " (" + s.kind + ")";
        AccessFindings(subject, s.access, "dialout", list);
        HolderFindings(subject, s.holders, list);
        usbSerial = usbSerial || s.path.find("ttyUSB") != std::string::npos ||
                    s.path.find("ttyACM") != std::string::npos;
    }
    for (const ProcessInfo& g : f.grabbers) {
        const std::string subject = g.name + " (process " + std::to_string(g.pid) + ")";
        if (g.name == "brltty") {
            // With no serial port listed this is still a problem, because the adapter may be
            // missing just because brltty took it. With only ports such as /dev/ttyS0 it is merely
            // reported.
            list.push_back({subject, "running: it takes USB serial adapters for braille displays",
                            usbSerial || f.serial.empty(),
                            "if you have no braille display: sudo systemctl mask brltty-udev "
                            "brltty, or remove the brltty package"});
        } else {
            // A grabber with another name is a problem only beside a USB serial port; an empty
            // port list is not enough here.
            list.push_back({subject, "running: it probes new serial ports with modem commands",
                            usbSerial,
                            "sudo systemctl stop ModemManager, or have it ignore the adapter "
                            "with the udev property ID_MM_DEVICE_IGNORE=1"});
        }
    }
    for (const UsbPrinterFinding& u : f.usb) {
        const std::string subject = "USB " + UsbIds(u) + " at " + u.location;
        if (u.node.empty()) {
            list.push_back({subject, "its device node is not known", true,
                            "look at the device in /sys/bus/usb/devices/" + u.location});
        } else {
            NodeAccess a = u.access;
            std::vector<Finding> access;
            AccessFindings(subject + " " + u.node, a, "lp", access);
            for (Finding& x : access) {
                // A missing node keeps the advice to plug the device in again: no rule can change
                // the rights on a node that is not there.
                if (x.problem && a.exists) {
                    x.advice = "put this rule in " + std::string(kUdevRuleFile) + ":\n" +
                               kUdevRule +
                               "\nthen sudo udevadm control --reload && sudo udevadm trigger, "
                               "and add yourself to group lp (log in again)";
                }
                list.push_back(std::move(x));
            }
        }
        // This driver is reported but is no problem, while another driver name is one. An empty
        // driver gives no finding.
        if (u.driver == "usblp") {
            list.push_back({subject, "the kernel's usblp driver holds the interface (/dev/usb/lp*)",
                            false,
                            "nothing to do: the control detaches it while connected; a program "
                            "printing through /dev/usb/lp* at that moment makes the connect fail"});
        } else if (!u.driver.empty()) {
            list.push_back({subject, "driver " + u.driver + " holds the interface", true,
                            "unbind it, or the connect cannot claim the interface"});
        }
    }
    for (const ParallelPortFinding& p : f.parallel) {
        AccessFindings(p.path, p.access, "lp", list);
        HolderFindings(p.path, p.holders, list);
    }
    // An empty optional equals neither false nor true, so an unknown module state stays quiet here
    // and in the lp test below. Writing !f.ppdevLoaded would do the reverse: true for unknown,
    // false for a known false.
    if (!f.parallel.empty() && f.ppdevLoaded == false) {
        list.push_back({"ppdev", "the module is not loaded", true, "sudo modprobe ppdev"});
    }
    if (!f.parallel.empty() && f.lpLoaded == true) {
        list.push_back({"lp", "the module is loaded: it keeps the parallel ports for itself", true,
                        "sudo rmmod lp (or blacklist it)"});
    }
    // Having no port at all is a problem in itself, so the exit code is then 1 unless a probe
    // answered.
    if (f.serial.empty() && f.usb.empty() && f.parallel.empty()) {
        list.push_back({"ports",
                        f.notLookedAt.empty()
                            ? "no serial port, USB printer or parallel port found"
                            : "no port found where this system was asked (see below)",
                        true,
                        "connect the printer and look again; a USB serial adapter shows as "
                        "/dev/ttyUSB* or /dev/ttyACM*"});
    }
    return list;
}

nlohmann::json Processes(const std::vector<ProcessInfo>& list) {
    // Starting as an array makes an empty list come out as [] and not as null.
    nlohmann::json out = nlohmann::json::array();
    for (const ProcessInfo& p : list) out.push_back({{"pid", p.pid}, {"name", p.name}});
    return out;
}

// A null keeps unknown apart from false: allowed is null while known is false. Both arms of each
// choice are wrapped in json because they need one common type.
nlohmann::json Access(const NodeAccess& a) {
    return {{"exists", a.exists},
            {"allowed", a.known ? nlohmann::json(a.allowed) : nlohmann::json(nullptr)},
            {"mode", a.mode},
            {"group", a.group.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.group)}};
}

nlohmann::json Optional(const std::optional<bool>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// What the report concludes: its one-line verdict and the exit code.
struct Verdict {
    std::string line;
    int code = 0;
};

Verdict Conclude(const std::vector<Finding>& findings, const std::vector<DoctorProbe>& probes) {
    size_t problems = 0;
    for (const Finding& x : findings) problems += x.problem ? 1 : 0;
    bool answered = false;
    std::string failedProbes;
    for (const DoctorProbe& p : probes) {
        answered = answered || p.answered;
        if (!p.answered) failedProbes += (failedProbes.empty() ? "" : ", ") + p.transport;
    }
    // Probes that all failed are a problem of their own, whatever else was found.
    const bool probesFailed = !probes.empty() && !answered;
    Verdict v;
    v.code = answered || (problems == 0 && !probesFailed) ? 0 : 1;
    v.line = answered ? "a printer answered"
             : problems == 0
                 ? (probesFailed ? "" : "nothing wrong found")
                 : std::to_string(problems) + (problems == 1 ? " problem" : " problems");
    if (probesFailed) {
        v.line += (v.line.empty() ? "" : "; ") + std::string("no printer answered (probed: ") +
                  failedProbes + ")";
    }
    return v;
}

// The ports, drivers and programs as the look at the system found them.
nlohmann::json SystemJson(const SystemFindings& f) {
    nlohmann::json j;
    j["serial"] = nlohmann::json::array();
    for (const SerialPortFinding& s : f.serial) {
        j["serial"].push_back({{"path", s.path},
                               {"kind", s.kind},
                               {"access", Access(s.access)},
                               {"holders", Processes(s.holders)}});
    }
    j["usb"] = nlohmann::json::array();
    for (const UsbPrinterFinding& u : f.usb) {
        j["usb"].push_back({{"location", u.location},
                            {"vid_pid", UsbIds(u)},
                            {"node", u.node},
                            {"access", Access(u.access)},
                            {"driver", u.driver}});
    }
    j["parallel"] = nlohmann::json::array();
    for (const ParallelPortFinding& p : f.parallel) {
        j["parallel"].push_back(
            {{"path", p.path}, {"access", Access(p.access)}, {"holders", Processes(p.holders)}});
    }
    j["ppdev_loaded"] = Optional(f.ppdevLoaded);
    j["lp_loaded"] = Optional(f.lpLoaded);
    j["grabbers"] = Processes(f.grabbers);
    return j;
}

void WriteJson(const DoctorInput& input, const std::vector<Finding>& findings,
               const Verdict& verdict, std::ostream& out) {
    nlohmann::json j = SystemJson(input.findings);
    j["settings"] = nlohmann::json::object();
    for (const DoctorSetting& s : input.settings) {
        j["settings"][s.name] = s.number ? nlohmann::json(*s.number) : nlohmann::json(s.value);
    }
    j["probes"] = nlohmann::json::array();
    for (const DoctorProbe& p : input.probes) {
        j["probes"].push_back(
            {{"transport", p.transport}, {"answered", p.answered}, {"says", p.line}});
    }
    j["findings"] = nlohmann::json::array();
    for (const Finding& x : findings) {
        j["findings"].push_back({{"subject", x.subject},
                                 {"finding", x.text},
                                 {"problem", x.problem},
                                 {"advice", x.advice}});
    }
    for (const DoctorProbe& p : input.probes) {
        if (p.answered) continue;
        j["findings"].push_back({{"subject", "probe " + p.transport},
                                 {"finding", p.line},
                                 {"problem", true},
                                 {"advice", ""}});
    }
    j["not_looked_at"] = input.findings.notLookedAt;
    j["verdict"] = verdict.line;
    j["exit_code"] = verdict.code;
    // Names from the system need not be UTF-8: such bytes are replaced, not refused.
    out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

void WriteText(const DoctorInput& input, const std::vector<Finding>& findings,
               const Verdict& verdict, std::ostream& out) {
    for (const Finding& x : findings) {
        out << (x.problem ? "!! " : "   ") << Shown(x.subject) << ": " << Shown(x.text) << "\n";
        if (!x.advice.empty()) {
            std::string advice = Shown(x.advice);
            for (size_t at = advice.find("\\x0A"); at != std::string::npos;
                 at = advice.find("\\x0A", at + 9)) {
                advice.replace(at, 4, "\n        ");
            }
            out << "      -> " << advice << "\n";
        }
    }
    out << "settings prnctl would use:\n";
    for (const DoctorSetting& s : input.settings)
        out << "   " << Shown(s.name) << " = " << Shown(s.value) << "\n";
    for (const DoctorProbe& p : input.probes) {
        out << (p.answered ? "   " : "!! ") << "probe " << p.transport << ": " << Shown(p.line)
            << "\n";
    }
    for (const std::string& n : input.findings.notLookedAt)
        out << "   not looked at: " << Shown(n) << "\n";
    out << verdict.line << "\n";
}

}  // namespace

int WriteDoctorReport(const DoctorInput& input, bool json, std::ostream& out) {
    const std::vector<Finding> findings = Findings(input.findings);
    const Verdict verdict = Conclude(findings, input.probes);
    if (json) {
        WriteJson(input, findings, verdict, out);
    } else {
        WriteText(input, findings, verdict, out);
    }
    return verdict.code;
}

}  // namespace prnctrl::cli
