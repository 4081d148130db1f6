#pragma once

#include <cstdint>

#include "members/member_table.h"

namespace prnctrl {

// The printer's one-byte verdict as devTest, dotCheck, dotTest, dotSet and setDevVal report it:
// 0x00 (done) becomes 1, 0x01 (refused) becomes 0, any other byte is the printer's own and passes
// unchanged.
constexpr uint8_t VerdictResult(uint8_t reply) {
    return reply == 0x00   ? members::kDevTestPassed
           : reply == 0x01 ? members::kDevTestFailed
                           : reply;
}

static_assert(members::kDotCheckPassed == members::kDevTestPassed &&
              members::kDotTestPassed == members::kDevTestPassed &&
              members::kDotSetDone == members::kDevTestPassed &&
              members::kSetDevValDone == members::kDevTestPassed);
static_assert(members::kDotCheckFailed == members::kDevTestFailed &&
              members::kDotTestFailed == members::kDevTestFailed &&
              members::kDotSetFailed == members::kDevTestFailed &&
              members::kSetDevValFailed == members::kDevTestFailed);

}  // namespace prnctrl
