#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace prnctrl {

// Text codecs between bytes and automation strings. Each returns nullopt when it cannot get
// memory; its caller treats that as failure.

// Hex digits of either case, two per byte, high nibble first. Stops at the first NUL or other
// non-digit; an odd last digit stands alone as the last byte's value.
std::optional<std::vector<uint8_t>> HexTextToBytes(std::u16string_view text);
// The same into out, without allocating: the bytes made, at most out.size().
size_t HexTextToBytes(std::u16string_view text, std::span<uint8_t> out);
// Room for the bytes of a hex text: one byte for each two characters, and one for an odd one.
constexpr size_t HexBytesRoom(std::u16string_view text) {
    return (text.size() + 1) / 2;
}

// The two characters as one byte; a non-digit ends the conversion (see the tests for the rules).
uint8_t HexPairToByte(char16_t high, char16_t low);

// Upper-case hex text, two characters per byte.
std::optional<std::u16string> BytesToHexText(std::span<const uint8_t> bytes);

// A six-digit count prefix (the count's high and low byte, three digits each), then three
// decimal digits per byte.
std::optional<std::u16string> BytesToDecimalText(std::span<const uint8_t> bytes);

// One character per byte (U+0001..U+00FF), up to the first zero byte.
std::optional<std::u16string> BytesToPlainText(std::span<const uint8_t> bytes);

// Blocks of a 2-byte big-endian length and that many bytes, each as hex text, with the separator
// between blocks.
std::optional<std::u16string> BlocksToHexText(std::span<const uint8_t> bytes, char16_t separator);

}  // namespace prnctrl
