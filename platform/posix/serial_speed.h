#pragma once

#include <cstdint>

namespace prnctrl {

// Any line rate, through the kernel's termios2 (BOTHER) requests; kept apart because their
// header cannot stand beside <termios.h>. False when the driver refuses.
bool SetLineSpeed(int fd, uint32_t rate);
// The rate the line is set to now.
bool GetLineSpeed(int fd, uint32_t& rate);

}  // namespace prnctrl
