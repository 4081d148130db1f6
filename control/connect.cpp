#include <cstdint>

#include "control/exchange.h"
#include "control/member_guard.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "members/member_table.h"
#include "platform/device.h"

namespace prnctrl {

namespace {

// Connect's port types and results, as the member table gives them.
using members::kConnectParallel;
using members::kConnectResultNone;
using members::kConnectResultParallel;
using members::kConnectResultSerial;
using members::kConnectResultUsb;
using members::kConnectSerial;
using members::kConnectUsb;
using members::kConnectUsbThenLpt1;

// The parallel port that port type 0 uses, whatever the port index setting.
constexpr uint8_t kAnyTypeParallelIndex = 1;

// The rate a serial printer gets as its second chance.
constexpr uint32_t kRetryBaud = 38400;

// The LPT number a Connect of this port type opens.
uint8_t ParallelIndexFor(uint32_t portType, const ControlProperties& properties) {
    return portType == kConnectUsbThenLpt1 ? kAnyTypeParallelIndex : properties.portIndex.load();
}

// Open options: direct mode, or kThreaded, threaded mode without the lock. kKeepMode would keep
// whatever mode the port object was last opened in, so that clearing ioMode after a direct open
// would never give threaded mode.
OpenOptions OptionsFor(const ControlProperties& properties) {
    return (properties.flags.load() & kFlagIoMode) != 0 ? OpenOptions::kDirect
                                                        : OpenOptions::kThreaded;
}

// Opens one port for an attempt. A port whose open failed half way (a serial device whose line
// could not be set stays open) is closed again, so that a failed attempt leaves nothing open.
bool OpenForAttempt(CBPort& port, const PortOpenParams& params, OpenOptions options) {
    // A port still open gets a close first: an open on top of it would keep its old settings.
    // One whose threads are still stopping refuses the open until they have ended.
    if (port.IsOpen() && !port.ClosePort()) return false;
    if (port.OpenPort(&params, options)) return true;
    if (port.IsOpen()) port.ClosePort();
    return false;
}

// Step 4: a port already active is kept when it still answers and is what the caller asks for.
bool KeepActivePort(Module& module, CBPort& port, uint32_t portType, uint8_t& result) {
    const uint8_t type = port.PortType();
    if (portType != kConnectUsbThenLpt1 && portType != type) return false;
    switch (type) {
        case kPortSerial:
            if (!ProbeDevice(module)) return false;
            result = kConnectResultSerial;
            return true;
        case kPortUsb:
            if (!ProbeDevice(module)) return false;
            result = kConnectResultUsb;
            return true;
        case kPortParallel: {
            // Another index than this port type opens: closed, and that port opened instead.
            if (port.PortIndex() != ParallelIndexFor(portType, module.properties)) return false;
            // A port negotiated in another mode is reopened in the new one without a probe.
            if (module.parallelPort.NegotiatedMode() != module.properties.parallelMode.load()) {
                return false;
            }
            if (!ProbeDevice(module)) return false;
            result = kConnectResultParallel;
            return true;
        }
        default:
            return false;
    }
}

uint8_t ConnectPort(Module& module, uint32_t portType) {
    CLogFile& log = module.TheLogFile;
    ControlProperties& properties = module.properties;
    uint8_t result = kConnectResultNone;
    PortOpenParams params{};
    log.WriteRecord(u"Connect device ver 2.0.0.7", true);
    const OpenOptions options = OptionsFor(properties);

    if (CBPort* active = module.ActivePort.load()) {
        if (KeepActivePort(module, *active, portType, result)) return result;
        module.CloseActivePort();
    }

    const uint32_t timeout = properties.Timeout.load();
    params.readTimeout = timeout;
    params.writeTimeout = timeout;

    bool opened = false;
    if (portType == kConnectUsbThenLpt1 || portType == kConnectUsb) {
        if (OpenForAttempt(module.usbPort, params, options)) {
            opened = true;
            log.WriteRecord(u"open usb", true);
            module.ActivePort.store(&module.usbPort);
            // A USB printer that opened but does not answer ends the attempt: no parallel port.
            result = ProbeDevice(module) ? kConnectResultUsb : kConnectResultNone;
        }
    }

    if (!opened && (portType == kConnectUsbThenLpt1 || portType == kConnectParallel)) {
        CECP& parallel = module.parallelPort;
        params.portIndex = ParallelIndexFor(portType, properties);
        if (OpenForAttempt(parallel, params, options)) {
            if (!parallel.CheckConnected()) {
                // The printer is not powered: as if the port had not opened.
                parallel.ClosePort();
            } else {
                module.ActivePort.store(&parallel);
                const uint8_t mode = properties.parallelMode.load();
                log.WriteRecordNumber(mode == kParallelEcp ? u"open lpt ECP " : u"open lpt nibble ",
                                      params.portIndex, true);
                if (parallel.Negotiate(mode)) {
                    result = ProbeDevice(module) ? kConnectResultParallel : kConnectResultNone;
                }
            }
        }
    }

    if (portType == kConnectSerial) {
        CUartPort& serial = module.serialPort;
        const SerialFormat& format = properties.serialFormat;
        params.portIndex = properties.portIndex.load();
        params.line.baudRate = properties.baud.load();
        params.line.dataBits = format.dataBits;
        params.line.stopBits = format.stopBits;
        params.line.parityCheck = format.parityCheck;
        params.line.flowControl = format.flowControl;
        if (OpenForAttempt(serial, params, options)) {
            log.WriteRecord(u"open uart", true);
            module.ActivePort.store(&serial);
            if (ProbeDevice(module)) return kConnectResultSerial;
            // A front end that asked its reads to stop wants no second probe either.
            if (params.line.baudRate != kRetryBaud && !ReadsCancelled(module)) {
                params.line.baudRate = kRetryBaud;
                if (serial.ConfigureLine(&params) && ProbeDevice(module)) {
                    properties.baud.store(kRetryBaud);
                    result = kConnectResultSerial;
                }
            }
        }
    }

    if (result == kConnectResultNone) module.CloseActivePort();
    return result;
}

ReadOutcome ToReadOutcome(ReadEnd end) {
    switch (end) {
        case ReadEnd::Complete:
            return ReadOutcome::Complete;
        case ReadEnd::TimedOut:
            return ReadOutcome::TimedOut;
        case ReadEnd::LineFailed:
            return ReadOutcome::LineFailed;
        case ReadEnd::Cancelled:
            return ReadOutcome::Cancelled;
        case ReadEnd::NoPort:
            return ReadOutcome::NoPort;
    }
    return ReadOutcome::None;
}

PortOpenError ToPortOpenError(DeviceError error) {
    switch (error) {
        case DeviceError::None:
            return PortOpenError::None;
        case DeviceError::NotConnected:
            return PortOpenError::NotConnected;
        case DeviceError::NotSupported:
            return PortOpenError::NotSupported;
        case DeviceError::Gone:
            return PortOpenError::Gone;
        case DeviceError::Other:
            return PortOpenError::Other;
        case DeviceError::AccessDenied:
            return PortOpenError::AccessDenied;
        case DeviceError::Busy:
            return PortOpenError::Busy;
    }
    return PortOpenError::Other;
}

}  // namespace

HResult CPrnCtrl::Connect(uint32_t portType, uint8_t& result) {
    result = kConnectResultNone;
    return GuardedPort(module_, [&] {
        try {
            result = ConnectPort(module_, portType);
        } catch (...) {
            // Whatever was opened half way is closed again: a failed Connect leaves no port open.
            module_.CloseActivePort();
            throw;
        }
        return kSOk;
    });
}

HResult CPrnCtrl::Disconnect(uint8_t& result) {
    result = members::kDisconnectDone;
    return Guarded([&] {
        // Only a record: the port stays open and stays the active port.
        if (module_.ActivePort.load() != nullptr)
            module_.TheLogFile.WriteRecord(u"Disconnect", true);
        return kSOk;
    });
}

HResult CPrnCtrl::get_isConnected(uint8_t& value) {
    value = members::kNotConnected;
    return Guarded([&] {
        CBPort* port = module_.ActivePort.load();
        if (port == nullptr) return kSOk;
        // The update thread may be closing or reopening the device right now: a request on it
        // here could reach a device that is gone. Its connection is the port's own state then.
        const bool connected = UpdateOwnsPort(module_) ? port->OpenState() : port->CheckConnected();
        value = connected ? members::kConnected : members::kNotConnected;
        return kSOk;
    });
}

ConnectionState CPrnCtrl::GetConnectionState() const {
    ConnectionState state;
    state.serial = ToPortOpenError(module_.serialPort.LastDeviceError());
    state.parallel = ToPortOpenError(module_.parallelPort.LastDeviceError());
    state.usb = ToPortOpenError(module_.usbPort.OpenFailure());
    // The port remembers the path of the printer its last search opened.
    state.usbPrinterFound = !module_.usbPort.RememberedPath().empty();
    state.reads = module_.readCount.load();
    if (state.reads != 0) state.lastRead = ToReadOutcome(ReadEnd{module_.lastReadEnd.load()});
    return state;
}

void CPrnCtrl::CloseActivePort() {
    module_.CloseActivePort();
}

}  // namespace prnctrl
