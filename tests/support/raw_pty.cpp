/*
 * Makes a pseudo-terminal that passes bytes unchanged, keeping the master open and only the name
 * of the slave.
 */
#include "tests/support/raw_pty.h"

#ifndef _WIN32

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace prnctrl::test {

RawPty::~RawPty() {
    HangUp();
}

bool RawPty::Open() {
    int slave = -1;
    char name[256];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return false;
    termios t{};
    // cfmakeraw returns nothing, so the comma operator lets it stand inside the condition.
    const bool raw =
        tcgetattr(slave, &t) == 0 && (cfmakeraw(&t), tcsetattr(slave, TCSANOW, &t) == 0);
    close(slave);
    slave_ = name;
    return raw;
}

int RawPty::OpenSlave() const {
    return open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
}

void RawPty::HangUp() {
    if (master_ >= 0) close(master_);
    // Makes a second call, such as the destructor's, do nothing.
    master_ = -1;
}

}  // namespace prnctrl::test

#endif
