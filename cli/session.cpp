#include "cli/session.h"

#include <cctype>
#include <cstdio>
#include <ostream>

#include "cli/calls.h"
#include "cli/stop_signals.h"
#include "members/member_table.h"
#include "platform/device.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/system_devices.h"
#include "platform/utf.h"
#include "sim/front_end_printers.h"
#include "sim/sim_platform.h"

namespace prnctrl::cli {

namespace {

constexpr uint32_t kRetryBaud = 38400;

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

}  // namespace

std::string DeviceName(Transport t, uint8_t index) {
    return (t == Transport::Serial ? "COM" : "LPT") + std::to_string(index);
}

std::string Hex4(uint16_t v) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", v);
    return buffer;
}

Session::Session(const PrnctlOptions& o, std::ostream& err, std::istream& in, bool ask)
    : o_(o), err_(err), picker_(o.picks, in, err, ask) {
    if (o.sim) {
        sim_ = std::make_unique<prnsim::SimPlatform>();
        prnsim::AttachFrontEndPrinters(*sim_);
    }
    Platform& base = sim_ ? sim_->AsPlatform() : SystemPlatform();
    // The log goes through prnctl's own checked file system, the devices through the system's
    // with the path of --serial or --parallel.
    IDeviceProvider& devices = sim_ ? base.devices : static_cast<IDeviceProvider&>(devices_);
    platform_ = std::make_unique<Platform>(
        Platform{base.clock, files_, devices, base.usb, base.spooler,
                 picker_.Picking() ? static_cast<IFileDialogs&>(picker_) : base.dialogs});
    if (!picker_.Picking()) {
        SetHostFilePicker(
            [this](const FileDialogRequest& request) { return picker_.Show(request); });
    }
    module_ = std::make_unique<Module>(*platform_);
    // A stop signal ends a read in progress: a read changes nothing on the printer, and one that
    // a dripping printer keeps alive could hold the stop for minutes.
    module_->readCancel = [] { return StopRequested() != 0; };
    SetStopReads(module_.get());
    ctrl_ = std::make_unique<CPrnCtrl>(*module_);
}

Session::~Session() {
    Close();
    ForgetStopReads(module_.get());
    SetHostFilePicker(nullptr);
}

bool Session::Close() {
    if (closed_) return true;
    closed_ = true;
    // An update started by a script or a call goes on to its end: stopping it half way could
    // leave the printer without working firmware. Each of its steps is bounded, so is this.
    if (module_ && module_->firmware.Running()) {
        err_ << "prnctl: waiting for the firmware update to end\n";
        module_->firmware.Wait();
    }
    // Disconnect only makes a record: the port closes here, giving up its exclusive hold.
    module_->CloseActivePort();
    if (!o_.log) return true;
    // Written out before the close, which would drop what is still buffered. A second signal
    // until then writes it out as well; after, there is nothing left for it to write.
    ctrl_->saveLogFile();
    SetStopLog(nullptr);
    ctrl_->closeLogfile();
    if (files_.WriteError().empty()) return true;
    err_ << "prnctl: cannot write the log file '" << *o_.log << "': " << files_.WriteError()
         << "\n";
    return false;
}

bool Session::Prepare() {
    if (o_.log) {
        ctrl_->openLogFile(Utf8ToUtf16(*o_.log));
        if (!module_->TheLogFile.HasFile()) {
            err_ << "prnctl: cannot create the log file '" << *o_.log << "'";
            if (!files_.OpenError().empty()) err_ << ": " << files_.OpenError();
            err_ << "\n";
            return false;
        }
        SetStopLog(&module_->TheLogFile);
    }
    if (o_.timeout) ctrl_->put_Timeout(*o_.timeout);
    if (o_.baud) ctrl_->put_baud(*o_.baud);
    if (o_.threaded) ctrl_->put_ioMode(0);
    if (o_.vid) ctrl_->put_VID(*o_.vid);
    if (o_.pid) ctrl_->put_PID(*o_.pid);
    if (!o_.sim && !o_.devicePath.empty()) return MapDevice();
    return true;
}

std::string Session::Describe(Transport t) const {
    const uint8_t index = module_->properties.portIndex.load();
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

uint32_t Session::BoundSeconds(uint32_t portType) {
    // A port type past the transports tries none.
    if (portType > members::kConnectUsb) return 0;
    uint32_t timeout = 0;
    uint32_t baud = 0;
    ctrl_->get_Timeout(timeout);
    ctrl_->get_baud(baud);
    const uint32_t probes = portType == members::kConnectSerial && baud != kRetryBaud ? 2 : 1;
    return static_cast<uint32_t>((uint64_t{probes} * (timeout == 0 ? 1000 : timeout) + 999) / 1000);
}

uint32_t Session::ConnectBoundSeconds(const Call& call) {
    if (call.member->name != "Connect" || call.args.empty()) return 0;
    return BoundSeconds(static_cast<uint32_t>(std::get<int64_t>(call.args[0])));
}

uint8_t Session::Connect(std::string& line) {
    const Transport t = o_.transport;
    const uint32_t portType = t == Transport::Any        ? members::kConnectUsbThenLpt1
                              : t == Transport::Serial   ? members::kConnectSerial
                              : t == Transport::Parallel ? members::kConnectParallel
                                                         : members::kConnectUsb;
    uint32_t baud = 0;
    ctrl_->get_baud(baud);
    const bool retry = t == Transport::Serial && baud != kRetryBaud;
    const uint32_t seconds = BoundSeconds(portType);
    err_ << "prnctl: connecting over " << Describe(t);
    if (t == Transport::Serial) err_ << " at " << baud << " baud";
    err_ << ", waiting up to about " << seconds << " s for an answer" << std::endl;

    uint8_t result = members::kConnectResultNone;
    ctrl_->Connect(portType, result);
    ctrl_->get_baud(baud);
    switch (result) {
        case members::kConnectResultUsb:
            line = "connected over " + Describe(Transport::Usb);
            break;
        case members::kConnectResultParallel: {
            uint8_t ecp = 0;
            ctrl_->get_LPTMode(ecp);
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

std::string Session::OpenFailure(Transport t) const {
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
            } else if (!module_->usbPort.RememberedPath().empty()) {
                // A printer was found and opened (the port remembers it): it did not answer.
                return "";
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
        case DeviceError::Other: {
            std::string path = PathFailure(t);
            if (!path.empty()) return path;
            return error == DeviceError::Other ? "cannot be opened"
                                               : "cannot be opened: not supported on this system";
        }
    }
    return "cannot be opened";
}

std::string Session::PathFailure(Transport t) const {
    if (o_.sim || o_.devicePath.empty() || (t != Transport::Serial && t != Transport::Parallel)) {
        return "";
    }
    const DevicePathCheck check = CheckDevicePath(
        o_.devicePath, t == Transport::Serial ? DeviceKind::Serial : DeviceKind::Parallel);
    switch (check.fault) {
        case DevicePathFault::None:
            break;
        case DevicePathFault::NotADevice:
            return t == Transport::Serial ? "is not a serial device" : "is not a parallel port";
        case DevicePathFault::CannotOpen:
            return "cannot be opened: " + check.error;
    }
    return "";
}

bool Session::MapDevice() {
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
    mapped_ = module_->properties.portIndex.load();
    devices_.MapPort(t == Transport::Serial ? DeviceKind::Serial : DeviceKind::Parallel, mapped_,
                     o_.devicePath);
#endif
    return true;
}

const std::string* Session::MappedPath(Transport t, uint8_t index) const {
    if (mapped_ == 0 || index != mapped_ || t != o_.transport) return nullptr;
    return &o_.devicePath;
}

}  // namespace prnctrl::cli
