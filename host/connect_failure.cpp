/*
 * Turns the connection state the control reports into a short phrase that says why a port did not
 * open. OpenFailure picks the error that belongs to the transport, maps it to words and, for the
 * errors that say least, asks PathFailure to examine the device path of the choice. An empty
 * string means that no fault in opening was found.
 */
#include "host/connect_failure.h"

#include "platform/system_devices.h"

namespace prnctrl::host {

std::string OpenFailure(CPrnCtrl& ctrl, const PrinterChoice& choice, Transport t) {
    const ConnectionState state = ctrl.GetConnectionState();
    PortOpenError error = PortOpenError::None;
    switch (t) {
        case Transport::Serial:
            error = state.serial;
            break;
        case Transport::Parallel:
            error = state.parallel;
            break;
        case Transport::Usb:
        case Transport::Any:
            // Any is judged by USB first: a USB error wins, a USB printer that was found ends the
            // search with an empty text, and only without either does the parallel error count.
            // The serial error is not consulted for Any.
            if (state.usb != PortOpenError::None) {
                error = state.usb;
            } else if (state.usbPrinterFound) {
                // A printer was found and opened: it did not answer.
                return "";
            } else if (t == Transport::Usb) {
                return "was not found";
            } else {
                error = state.parallel;
            }
            break;
        case Transport::None:
            break;
    }
    switch (error) {
        case PortOpenError::None:
            return "";
        case PortOpenError::AccessDenied:
            return "cannot be opened: permission denied";
        case PortOpenError::Busy:
            return "cannot be opened: another program holds it";
        case PortOpenError::NotConnected:
        case PortOpenError::Gone:
            return "cannot be opened: no such device";
        case PortOpenError::NotSupported:
        case PortOpenError::Other: {
            // These two errors say little, so a fault found in the path itself goes before the
            // general words.
            std::string path = PathFailure(choice, t);
            if (!path.empty()) return path;
            return error == PortOpenError::Other ? "cannot be opened"
                                                 : "cannot be opened: not supported on this system";
        }
    }
    return "cannot be opened";
}

std::string PathFailure(const PrinterChoice& choice, Transport t) {
    // Only a serial or parallel choice with a path, and not the simulator, has something to check.
    if (choice.sim || choice.devicePath.empty() ||
        (t != Transport::Serial && t != Transport::Parallel)) {
        return "";
    }
    const DevicePathCheck check = CheckDevicePath(
        choice.devicePath, t == Transport::Serial ? DeviceKind::Serial : DeviceKind::Parallel);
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

}  // namespace prnctrl::host
