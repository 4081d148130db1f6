#pragma once

#include <cstdint>

namespace prnctrl {

// Any line rate, through the kernel's termios2 (BOTHER) requests; kept apart because their
// header cannot stand beside <termios.h>. False when the driver refuses.
bool SetLineSpeed(int fd, uint32_t rate);
// The rate the line is set to now.
bool GetLineSpeed(int fd, uint32_t& rate);

// The whole setting of a line (flags, control characters and both rates, as termios2 holds
// them), so that a change that went wrong half way can be taken back.
struct LineSnapshot {
    alignas(8) unsigned char raw[128];
};
bool SaveLine(int fd, LineSnapshot& snapshot);
bool RestoreLine(int fd, const LineSnapshot& snapshot);

}  // namespace prnctrl
