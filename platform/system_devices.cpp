#include "platform/system_devices.h"

namespace prnctrl {

std::unique_ptr<IDevice> SystemDevices::Open(const std::u16string& path, DeviceKind kind,
                                             DeviceError& error) {
    error = DeviceError::None;
    switch (kind) {
        case DeviceKind::Serial:
            return OpenSerialDevice(path, error);
        case DeviceKind::Parallel:
            return OpenParallelDevice(path, error);
        case DeviceKind::Usb:
            return OpenUsbDevice(path, error);
    }
    error = DeviceError::NotSupported;
    return nullptr;
}

}  // namespace prnctrl
