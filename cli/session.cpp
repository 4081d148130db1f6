#include "cli/session.h"

#include <cstdio>
#include <ostream>

#include "cli/stop_signals.h"
#include "host/connect_failure.h"
#include "members/member_table.h"
#include "platform/device.h"
#include "platform/system.h"

namespace prnctrl::cli {

namespace {

constexpr uint32_t kRetryBaud = 38400;

}  // namespace

// Pads with zeros to four digits, so 0x0c3d gives "0c3d". Sixteen bits never need more, which
// keeps the text within the buffer.
std::string Hex4(uint16_t v) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", v);
    return buffer;
}

Session::Session(const PrnctlOptions& o, std::ostream& err, std::istream& in, bool ask)
    : o_(o),
      err_(err),
      picker_(o.picks, in, err, ask),
      // The log goes through prnctl's own checked file system.
      host_(o, host::SessionParts{&files_, picker_.Picking() ? &picker_ : nullptr}) {
    if (!picker_.Picking()) {
        SetHostFilePicker(
            [this](const FileDialogRequest& request) { return picker_.Show(request); });
    }
    // A stop signal ends a read in progress: a read changes nothing on the printer, and one that
    // a dripping printer keeps alive could hold the stop for minutes.
    ctrl().SetReadCancel([] { return StopRequested() != 0; });
    SetStopReads(&ctrl());
}

Session::~Session() {
    Close();
    ForgetStopReads(&ctrl());
    SetHostFilePicker(nullptr);
}

bool Session::Close() {
    if (host_.closed()) return true;
    // An update started by a script or a call goes on to its end.
    host_.Close([this] { err_ << "prnctl: waiting for the firmware update to end\n"; });
    if (!o_.log) return true;
    // A second signal until the log was closed wrote it out as well; now there is nothing left
    // for it to write.
    SetStopLog(nullptr);
    if (files_.WriteError().empty()) return true;
    err_ << "prnctl: cannot write the log file '" << *o_.log << "': " << files_.WriteError()
         << "\n";
    return false;
}

bool Session::Prepare() {
    switch (host_.Prepare()) {
        case host::PrepareFault::None:
            break;
        case host::PrepareFault::LogNotCreated:
            err_ << "prnctl: cannot create the log file '" << *o_.log << "'";
            if (!files_.OpenError().empty()) err_ << ": " << files_.OpenError();
            err_ << "\n";
            return false;
        case host::PrepareFault::NotAPortName: {
            const bool serial = o_.transport == Transport::Serial;
            err_ << "prnctl: " << (serial ? "--serial" : "--parallel")
                 << ": expected a port name such as " << (serial ? "COM3" : "LPT1") << ", got '"
                 << o_.devicePath << "'\n";
            return false;
        }
    }
    if (o_.log) SetStopLog(&ctrl());
    return true;
}

std::string Session::Describe(Transport t) {
    uint8_t index = 0;
    ctrl().get_LPTPortIdx(index);
    const std::string sim = o_.sim ? ", simulated" : "";
    switch (t) {
        case Transport::Serial:
        case Transport::Parallel: {
            std::string s = t == Transport::Serial ? "serial (" : "parallel (";
            s += DeviceName(t, index);
            if (!o_.sim && !o_.devicePath.empty() && !host_.DeviceIsPortName()) {
                s += " = " + o_.devicePath;
            }
            return s + sim + ")";
        }
        case Transport::Usb: {
            uint16_t vid = 0;
            uint16_t pid = 0;
            ctrl().get_VID(vid);
            ctrl().get_PID(pid);
            // Identifiers filter only when both are set.
            const std::string serial = o_.usbSerial ? ", serial number " + *o_.usbSerial : "";
            if (vid != 0 && pid != 0) {
                return "USB (VID:PID " + Hex4(vid) + ":" + Hex4(pid) + serial + sim + ")";
            }
            if (!serial.empty()) return "USB (" + serial.substr(2) + ")";
            return o_.sim ? "USB (simulated)" : "USB";
        }
        case Transport::Any:
            return "USB or parallel (LPT1" + sim + ")";
        case Transport::None:
            break;
    }
    return "no transport";
}

uint32_t Session::BoundSeconds(uint32_t portType) {
    // A port type past the transports tries none.
    if (portType > members::kConnectUsb) return 0;
    uint32_t timeout = 0;
    uint32_t baud = 0;
    ctrl().get_Timeout(timeout);
    ctrl().get_baud(baud);
    const uint32_t probes = portType == members::kConnectSerial && baud != kRetryBaud ? 2 : 1;
    return static_cast<uint32_t>((uint64_t{probes} * (timeout == 0 ? 1000 : timeout) + 999) / 1000);
}

uint32_t Session::ConnectBoundSeconds(const Call& call) {
    if (call.member->name != "Connect" || call.args.empty()) return 0;
    // Relies on the parser having converted this argument as a number; std::get would throw for a
    // string.
    return BoundSeconds(static_cast<uint32_t>(std::get<int64_t>(call.args[0])));
}

uint8_t Session::Connect(std::string& line) {
    const Transport t = o_.transport;
    const uint32_t portType = o_.PortType().value_or(members::kConnectUsb);
    uint32_t baud = 0;
    ctrl().get_baud(baud);
    const bool retry = t == Transport::Serial && baud != kRetryBaud;
    const uint32_t seconds = BoundSeconds(portType);
    err_ << "prnctl: connecting over " << Describe(t);
    if (t == Transport::Serial) err_ << " at " << baud << " baud";
    err_ << ", waiting up to about " << seconds << " s for an answer" << std::endl;

    uint8_t result = members::kConnectResultNone;
    ctrl().Connect(portType, result);
    ctrl().get_baud(baud);
    switch (result) {
        case members::kConnectResultUsb:
            line = "connected over " + Describe(Transport::Usb);
            break;
        case members::kConnectResultParallel: {
            uint8_t ecp = 0;
            ctrl().get_LPTMode(ecp);
            // Port type 0 takes LPT1 whatever the port index.
            std::string where = Describe(Transport::Parallel);
            if (t == Transport::Any)
                where = std::string("parallel (LPT1") + (o_.sim ? ", simulated)" : ")");
            line = "connected over " + where + " in " +
                   (ecp == members::kLptModeEcp ? "ECP" : "nibble") + " mode";
            break;
        }
        case members::kConnectResultSerial:
            line = "connected over " + Describe(Transport::Serial) + " at " + std::to_string(baud) +
                   " baud";
            break;
        default: {
            if (StopRequested() != 0) {
                line = "stopped while connecting over " + Describe(t);
                break;
            }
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

std::string Session::OpenFailure(Transport t) {
    return host::OpenFailure(ctrl(), o_, t);
}

}  // namespace prnctrl::cli
