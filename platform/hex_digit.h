#pragma once

namespace prnctrl {

// The value of one hex digit of either case, or -1 for any other character: the one rule for
// every hex text of the project (char, char16_t and char32_t alike; a negative char is no digit).
constexpr int HexValue(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
    return -1;
}

}  // namespace prnctrl
