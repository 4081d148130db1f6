/*
 * Hands each open request to the opener of its device kind; the serial and parallel openers also
 * get the port map that MapPort fills.
 */
#include "platform/system_devices.h"

namespace prnctrl {

// A kind without a map is ignored, and mapping a number again replaces its path.
void SystemDevices::MapPort(DeviceKind kind, unsigned number, std::string path) {
    if (kind == DeviceKind::Serial) {
        paths_.serial[number] = std::move(path);
    } else if (kind == DeviceKind::Parallel) {
        paths_.parallel[number] = std::move(path);
    }
}

std::unique_ptr<IDevice> SystemDevices::Open(const std::u16string& path, DeviceKind kind,
                                             DeviceError& error) {
    // Cleared first, so that a reason left from an earlier call is not taken for this one's.
    error = DeviceError::None;
    switch (kind) {
        case DeviceKind::Serial:
            return OpenSerialDevice(path, paths_, error);
        case DeviceKind::Parallel:
            return OpenParallelDevice(path, paths_, error);
        case DeviceKind::Usb:
            return OpenUsbDevice(path, error);
    }
    error = DeviceError::NotSupported;
    return nullptr;
}

}  // namespace prnctrl
