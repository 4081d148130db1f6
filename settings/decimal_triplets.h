#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace prnctrl {

// Decimal-triplet text: three characters per byte, no separator, no count prefix.

// The byte of one triplet: ((c0 - '0') * 10 + (c1 - '0')) * 10 + (c2 - '0') in 8 bits, from the
// low byte of each character. No character is rejected: "256" gives 0, "999" gives 231, and a
// character that is no digit enters the formula with its own code.
uint8_t DecimalTripletToByte(char16_t c0, char16_t c1, char16_t c2);

// The bytes of every whole triplet of the text, in order; characters after the last whole
// triplet are not used. nullopt when the bytes cannot be allocated.
std::optional<std::vector<uint8_t>> DecimalTripletsToBytes(std::u16string_view text);

}  // namespace prnctrl
