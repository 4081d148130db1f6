#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/fd_device.h"
#include "platform/posix/system_devices.h"
#include "platform/utf.h"

namespace prnctrl {

// The path as given (a tty such as /dev/ttyUSB0, or a pseudo-terminal), exclusively.
std::unique_ptr<IDevice> OpenSerialDevice(const std::u16string& path, DeviceError& error) {
    const std::string name = Utf16ToUtf8(path);
    const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = DeviceErrorFromErrno(errno);
        return nullptr;
    }
    auto device = std::make_unique<FdDevice>(fd);
    if (!device->Valid()) {
        error = DeviceError::Other;
        return nullptr;
    }
    error = DeviceError::None;
    return device;
}

}  // namespace prnctrl
