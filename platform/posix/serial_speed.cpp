/*
 * Line changes read the driver's whole termios2 setting first and alter only the rate, so flags
 * and control characters survive. SetLineSpeed reports success only when a second read returns
 * exactly the rate asked for.
 */
#include "platform/posix/serial_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

namespace prnctrl {

// Saving and restoring copy sizeof(termios2) bytes, so the raw array must hold at least that many.
static_assert(sizeof(struct termios2) <= sizeof(LineSnapshot::raw));

bool SetLineSpeed(int fd, uint32_t rate) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    if (ioctl(fd, TCSETS2, &t) != 0) return false;
    uint32_t now = 0;
    return GetLineSpeed(fd, now) && now == rate;
}

bool GetLineSpeed(int fd, uint32_t& rate) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    rate = t.c_ospeed;
    return true;
}

bool SaveLine(int fd, LineSnapshot& snapshot) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    std::memcpy(snapshot.raw, &t, sizeof t);
    return true;
}

bool RestoreLine(int fd, const LineSnapshot& snapshot) {
    struct termios2 t {};
    std::memcpy(&t, snapshot.raw, sizeof t);
    return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace prnctrl
