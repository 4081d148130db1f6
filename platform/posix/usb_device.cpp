#include "platform/posix/system_devices.h"

namespace prnctrl {

// Not available on this platform yet.
std::unique_ptr<IDevice> OpenUsbDevice(const std::u16string&, DeviceError& error) {
    error = DeviceError::NotSupported;
    return nullptr;
}

}  // namespace prnctrl
