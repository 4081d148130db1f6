/*
 * Decodes text that spends three decimal digits on each byte; the text function splits its input
 * into whole triplets and passes each to the single-triplet function, reporting a failed
 * allocation as nullopt.
 */
#include "settings/decimal_triplets.h"

#include <new>

namespace prnctrl {

namespace {

constexpr size_t kTripletLength = 3;

uint8_t LowByteMinusZero(char16_t c) {
    return static_cast<uint8_t>(static_cast<uint8_t>(c) - static_cast<uint8_t>('0'));
}

}  // namespace

uint8_t DecimalTripletToByte(char16_t c0, char16_t c1, char16_t c2) {
    // Unsigned 8-bit arithmetic throughout: every step wraps modulo 256.
    uint8_t v = LowByteMinusZero(c0);
    v = static_cast<uint8_t>(v * 10 + LowByteMinusZero(c1));
    v = static_cast<uint8_t>(v * 10 + LowByteMinusZero(c2));
    return v;
}

std::optional<std::vector<uint8_t>> DecimalTripletsToBytes(std::u16string_view text) {
    try {
        // The division drops any remainder, so at + 2 stays inside the text: 8 characters give 2
        // bytes, and the last index read is 5.
        std::vector<uint8_t> bytes(text.size() / kTripletLength);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const size_t at = i * kTripletLength;
            bytes[i] = DecimalTripletToByte(text[at], text[at + 1], text[at + 2]);
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace prnctrl
