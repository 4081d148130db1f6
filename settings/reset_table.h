#pragma once

#include <array>
#include <cstdint>

#include "control/cmd_table.h"

namespace prnctrl {

// The command rows resetEDS sends, by its index.
inline constexpr std::array<uint8_t, 7> kResetTable = {
    kCmdResetEds0, kCmdResetEds1, kCmdResetEds2, kCmdResetEds3,
    kCmdResetEds4, kCmdResetEds5, kCmdResetEds6,
};

}  // namespace prnctrl
