#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace prnctrl::test {

// Bytes written as hex digits in a test ("1D 03 0D"); blanks are skipped. Independent of the
// component's and the simulator's own hex code, so a fault there is not mirrored here.
inline std::vector<uint8_t> HexBytes(std::string_view text) {
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return c - 'A' + 10;
    };
    std::vector<uint8_t> out;
    std::vector<char> digits;
    for (char c : text)
        if (c != ' ') digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(value(digits[i]) * 16 + value(digits[i + 1])));
    }
    return out;
}

}  // namespace prnctrl::test
