#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"
#include "platform/system_devices.h"

namespace prnctrl {

DevicePathCheck CheckDevicePath(const std::string& path, DeviceKind kind) {
    const auto cannot = [](int error) {
        return DevicePathCheck{DevicePathFault::CannotOpen, ErrnoText(error)};
    };
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return cannot(errno);
    if (S_ISDIR(st.st_mode)) return cannot(EISDIR);
    if (!S_ISCHR(st.st_mode)) return {DevicePathFault::NotADevice, ""};
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return cannot(errno);
    const bool tty = isatty(fd) == 1;
    // A port needs a few descriptors besides the device's own; with the table nearly full the
    // device opens and the port still fails.
    int spare[3] = {-1, -1, -1};
    int shortOf = 0;
    for (int& d : spare) {
        d = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (d < 0 && shortOf == 0) shortOf = errno;
    }
    for (int d : spare)
        if (d >= 0) close(d);
    close(fd);
    if (kind == DeviceKind::Serial && !tty) return {DevicePathFault::NotADevice, ""};
    if (shortOf != 0) return cannot(shortOf);
    return {};
}

}  // namespace prnctrl
