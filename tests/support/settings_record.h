#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/images.h"

namespace prnctrl::test {

// Bytes as the decimal text setEDS takes: three digits a byte.
inline std::u16string DecimalTriplets(const std::vector<uint8_t>& bytes) {
    std::u16string text;
    for (uint8_t b : bytes) {
        text += static_cast<char16_t>(u'0' + b / 100);
        text += static_cast<char16_t>(u'0' + b / 10 % 10);
        text += static_cast<char16_t>(u'0' + b % 10);
    }
    return text;
}

// A settings block of dataBytes data bytes after the simulated printer's header, whose header
// gives that length and a checksum that matches, as the printer checks them.
inline std::vector<uint8_t> GoodSettingsBlock(size_t dataBytes) {
    std::vector<uint8_t> block = prnsim::DefaultSettingsBlock();
    block.resize(24);
    for (size_t i = 0; i < dataBytes; ++i) block.push_back(static_cast<uint8_t>(i * 13 + 5));
    block[16] = static_cast<uint8_t>(dataBytes >> 8);
    block[17] = static_cast<uint8_t>(dataBytes);
    const uint16_t sum = prnsim::RecordChecksum(block.data(), block.size());
    block[18] = static_cast<uint8_t>(sum >> 8);
    block[19] = static_cast<uint8_t>(sum);
    return block;
}

}  // namespace prnctrl::test
