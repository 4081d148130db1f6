/*
 * Writes the report of printers and ports, as text for a reader or as one JSON object. USB
 * printers come from two lists, the control's and the one found by probing the system, which
 * UsbRows merges into one row per printer before either form is written. Serial and parallel ports
 * are printed straight from the findings. Each port, and each USB printer with known identifiers,
 * comes with the option that selects it, and both forms build the USB one with UsbOption.
 */
#include "cli/ports_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "platform/utf.h"

namespace prnctrl::cli {

namespace {

// Four digits and the terminator fit the buffer for any 16-bit value. Leading zeros are kept: 0xab
// gives "00ab".
std::string Hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

// One USB printer: the control's entry where it lists one, with what the look at the system
// found at the same place (the device node and the driver bound).
struct UsbRow {
    std::optional<uint16_t> vid;
    std::optional<uint16_t> pid;
    std::string serial;
    std::string location;
    std::string path;
    // Either a LinkName or the note that the control does not list this printer.
    std::string link;
    // Node and driver come only from the probe; both stay empty when it found nothing at this
    // location.
    std::string node;
    std::string driver;
};

const char* LinkName(UsbLink link) {
    switch (link) {
        case UsbLink::Attached:
            return "attached";
        case UsbLink::Detached:
            return "detached";
        case UsbLink::Unknown:
            break;
    }
    return "unknown";
}

// Joins the two lists by location. If the control lists a printer at 1-2 and the probe found 1-2
// and 1-3, the first row is the control's entry with the node and driver of 1-2, and a second row
// follows for 1-3 alone.
std::vector<UsbRow> UsbRows(const PortsInput& input) {
    std::vector<UsbRow> rows;
    // Marks the findings already joined to a row. Each joins one row at most, and those left over
    // get rows of their own below.
    std::vector<bool> used(input.findings.usb.size(), false);
    for (const UsbPrinterEntry& e : input.usb) {
        UsbRow r{e.vid,
                 e.pid,
                 Utf16ToUtf8(e.serial),
                 Utf16ToUtf8(e.location),
                 Utf16ToUtf8(e.path),
                 LinkName(e.link),
                 "",
                 ""};
        // The loop goes on after a match, so all findings at the same location are taken by this
        // row and the last of them supplies the node and driver.
        for (size_t k = 0; k < input.findings.usb.size(); ++k) {
            if (used[k] || input.findings.usb[k].location != r.location) continue;
            used[k] = true;
            r.node = input.findings.usb[k].node;
            r.driver = input.findings.usb[k].driver;
        }
        rows.push_back(std::move(r));
    }
    // What the bus lists that the control's list does not.
    for (size_t k = 0; k < input.findings.usb.size(); ++k) {
        if (used[k]) continue;
        const UsbPrinterFinding& f = input.findings.usb[k];
        // Serial and path stay empty in such a row, so its option names the printer by VID:PID
        // alone.
        rows.push_back(
            {f.vid, f.pid, "", f.location, "", "not in the control's list", f.node, f.driver});
    }
    return rows;
}

std::string UsbOption(const UsbRow& r) {
    // Both identifiers are needed. 0x1234 and 0x00ab with serial X1 give "--usb 1234:00ab:X1"; an
    // empty serial leaves off the last part.
    if (!r.vid || !r.pid) return "";
    std::string option = "--usb " + Hex4(*r.vid) + ":" + Hex4(*r.pid);
    if (!r.serial.empty()) option += ":" + r.serial;
    return option;
}

// JSON carries the identifier as a plain number, so 0x00ab appears as 171, unlike the hexadecimal
// used in the text and in the option.
nlohmann::json Number(const std::optional<uint16_t>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json Holders(const std::vector<ProcessInfo>& list) {
    // Started as an array so that a port nobody holds gives [] and not null.
    nlohmann::json out = nlohmann::json::array();
    for (const ProcessInfo& p : list) out.push_back({{"pid", p.pid}, {"name", p.name}});
    return out;
}

std::string HoldersText(const std::vector<ProcessInfo>& list) {
    std::string text;
    for (const ProcessInfo& p : list) {
        // The separator goes before every entry but the first, as in "a (pid 12), b (pid 40)".
        text += (text.empty() ? "" : ", ") + p.name + " (pid " + std::to_string(p.pid) + ")";
    }
    return text;
}

}  // namespace

int WritePortsReport(const PortsInput& input, bool json, std::ostream& out) {
    const std::vector<UsbRow> usb = UsbRows(input);
    const SystemFindings& f = input.findings;
    if (json) {
        // The three arrays exist from the start, so a kind with no entries still appears as [] and
        // a reader can rely on the keys.
        nlohmann::json j = {{"usb", nlohmann::json::array()},
                            {"serial", nlohmann::json::array()},
                            {"parallel", nlohmann::json::array()}};
        for (const UsbRow& r : usb) {
            j["usb"].push_back({{"vid", Number(r.vid)},
                                {"pid", Number(r.pid)},
                                {"serial", r.serial},
                                {"location", r.location},
                                {"path", r.path},
                                {"link", r.link},
                                {"node", r.node},
                                {"driver", r.driver},
                                {"option", UsbOption(r)}});
        }
        for (const SerialPortFinding& s : f.serial) {
            j["serial"].push_back({{"path", s.path},
                                   {"kind", s.kind},
                                   {"usb_vid", Number(s.usbVid)},
                                   {"usb_pid", Number(s.usbPid)},
                                   {"usb_serial", s.usbSerial},
                                   {"holders", Holders(s.holders)},
                                   {"option", "--serial " + s.path}});
        }
        for (const ParallelPortFinding& p : f.parallel) {
            j["parallel"].push_back({{"path", p.path},
                                     {"holders", Holders(p.holders)},
                                     {"option", "--parallel " + p.path}});
        }
        // Places the probe did not look at are listed, so that an empty array above is not
        // mistaken for a complete search.
        j["not_looked_at"] = f.notLookedAt;
        // Names from the system need not be UTF-8: such bytes are replaced, not refused.
        out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return 0;
    }
    out << "USB printers:\n";
    if (usb.empty()) out << "   none\n";
    for (const UsbRow& r : usb) {
        out << "   " << (r.vid ? Hex4(*r.vid) : "????") << ":" << (r.pid ? Hex4(*r.pid) : "????");
        out << "  serial " << (r.serial.empty() ? "-" : r.serial) << "  at " << r.location;
        if (!r.node.empty()) out << "  " << r.node;
        out << "  driver " << (r.driver.empty() ? "none" : r.driver) << "  (" << r.link << ")";
        const std::string option = UsbOption(r);
        // Printed on its own line in the form it is typed; a row lacking an identifier gets no
        // such line.
        if (!option.empty()) out << "\n      -> prnctl " << option;
        out << "\n";
    }
    out << "serial ports:\n";
    if (f.serial.empty()) out << "   none\n";
    for (const SerialPortFinding& s : f.serial) {
        out << "   " << s.path << "  " << s.kind;
        // The text shows the adapter's serial number only beside a complete pair of identifiers,
        // while JSON gives each of the three fields on its own.
        if (s.usbVid && s.usbPid) {
            out << " " << Hex4(*s.usbVid) << ":" << Hex4(*s.usbPid);
            if (!s.usbSerial.empty()) out << " serial " << s.usbSerial;
        }
        if (!s.holders.empty()) out << "  held by " << HoldersText(s.holders);
        out << "\n      -> prnctl --serial " << s.path << "\n";
    }
    out << "parallel ports:\n";
    if (f.parallel.empty()) out << "   none\n";
    for (const ParallelPortFinding& p : f.parallel) {
        out << "   " << p.path;
        if (!p.holders.empty()) out << "  held by " << HoldersText(p.holders);
        out << "\n      -> prnctl --parallel " << p.path << "\n";
    }
    for (const std::string& n : f.notLookedAt) out << "not looked at: " << n << "\n";
    return 0;
}

}  // namespace prnctrl::cli
