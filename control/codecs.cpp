#include "control/codecs.h"

#include <algorithm>
#include <new>

#include "platform/hex_digit.h"

namespace prnctrl {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

void AppendHex(std::u16string& out, uint8_t b) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
}

// Zero-padded to three digits, so 7 becomes "007". Values must stay below 1000; the callers pass
// at most 255.
void AppendTriplet(std::u16string& out, unsigned v) {
    out += static_cast<char16_t>(u'0' + v / 100);
    out += static_cast<char16_t>(u'0' + (v % 100) / 10);
    out += static_cast<char16_t>(u'0' + v % 10);
}

}  // namespace

size_t HexTextToBytes(std::u16string_view text, std::span<uint8_t> out) {
    size_t digits = 0;
    for (char16_t c : text) {
        const int v = HexValue(c);
        if (v < 0) break;  // a NUL as much as any other non-digit
        const size_t index = digits / 2;
        if (index >= out.size()) break;
        out[index] = static_cast<uint8_t>(digits % 2 == 0 ? v : out[index] * 16 + v);
        ++digits;
    }
    return (digits + 1) / 2;
}

std::optional<std::vector<uint8_t>> HexTextToBytes(std::u16string_view text) {
    try {
        std::vector<uint8_t> bytes(HexBytesRoom(text));
        bytes.resize(HexTextToBytes(text, bytes));
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

uint8_t HexPairToByte(char16_t high, char16_t low) {
    uint8_t r = 0;
    for (char16_t c : {high, low}) {
        // The shift comes before the digit test, so a bad second character still leaves the first
        // in the high half: '4' and 'x' give 0x40. A bad first character gives 0 whatever follows.
        r = static_cast<uint8_t>(r * 16);
        const int v = HexValue(c);
        if (v < 0) break;
        r = static_cast<uint8_t>(r + v);
    }
    return r;
}

std::optional<std::u16string> BytesToHexText(std::span<const uint8_t> bytes) {
    try {
        std::u16string out;
        out.reserve(bytes.size() * 2);
        for (uint8_t b : bytes) AppendHex(out, b);
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::u16string> BytesToDecimalText(std::span<const uint8_t> bytes) {
    try {
        std::u16string out;
        out.reserve(6 + bytes.size() * 3);
        const size_t count = bytes.size();
        // The prefix is the count modulo 65536 in base 256: 300 bytes give 1 and 44, written
        // "001044".
        AppendTriplet(out, static_cast<unsigned>((count / 256) % 256));
        AppendTriplet(out, static_cast<unsigned>(count % 256));
        for (uint8_t b : bytes) AppendTriplet(out, b);
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::u16string> BytesToPlainText(std::span<const uint8_t> bytes) {
    try {
        std::u16string out;
        for (uint8_t b : bytes) {
            if (b == 0) break;
            out += static_cast<char16_t>(b);
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::u16string> BlocksToHexText(std::span<const uint8_t> bytes, char16_t separator) {
    try {
        std::u16string out;
        size_t remaining = bytes.size();
        size_t pos = 0;
        // More than two bytes must remain before each length is read. This keeps both reads in
        // range and remaining from wrapping, and a tail of two bytes or fewer is dropped.
        if (remaining <= 2) return out;
        for (;;) {
            const size_t blockLength = (size_t{bytes[pos]} << 8) | bytes[pos + 1];
            pos += 2;
            remaining -= 2;
            // A length larger than the data left is cut to what is there. With ',' as separator,
            // 00 02 AA BB 00 01 CC gives "AABB,CC", and a leading 00 00 block would add only its
            // separator.
            const size_t n = std::min(blockLength, remaining);
            for (size_t k = 0; k < n; ++k) AppendHex(out, bytes[pos + k]);
            pos += n;
            remaining -= n;
            if (remaining <= 2) break;
            out += separator;
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace prnctrl
