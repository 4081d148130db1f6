#pragma once

#include <cstdint>

namespace prnctrl {

// The printer's one-byte verdict as the write-type members report it: 0x00 (done) becomes 1,
// 0x01 (refused) becomes 0, any other byte is the printer's own and passes unchanged.
constexpr uint8_t VerdictResult(uint8_t reply) {
    return reply == 0x00 ? 1 : reply == 0x01 ? 0 : reply;
}

}  // namespace prnctrl
