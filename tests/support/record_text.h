#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prnctrl::test {

// Bytes as upper-case hex text, two characters per byte.
inline std::u16string HexText(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::u16string s;
    for (uint8_t b : bytes) {
        s.push_back(static_cast<char16_t>(digits[b >> 4]));
        s.push_back(static_cast<char16_t>(digits[b & 0x0F]));
    }
    return s;
}

// A settings record as hex text: 24 header bytes of 0x11 with the data length `claimed` in bytes
// 16 and 17 and a made-up checksum (0xBAD0) in bytes 18 and 19, then the data.
inline std::u16string RecordText(const std::vector<uint8_t>& data, uint16_t claimed) {
    std::vector<uint8_t> record(24, 0x11);
    record[16] = static_cast<uint8_t>(claimed >> 8);
    record[17] = static_cast<uint8_t>(claimed);
    record[18] = 0xBA;
    record[19] = 0xD0;
    record.insert(record.end(), data.begin(), data.end());
    return HexText(record);
}

}  // namespace prnctrl::test
