#include "platform/system_devices.h"
#include "platform/win32/win32_device.h"

namespace prnctrl {

// The path as given, opened exclusively for overlapped I/O.
std::unique_ptr<IDevice> OpenParallelDevice(const std::u16string& path, const DevicePaths&,
                                            DeviceError& error) {
    return OpenWin32Device(path, error);
}

}  // namespace prnctrl
