#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace prnsim {

using Bytes = std::vector<uint8_t>;

// Hex text to bytes, two digits per byte, either letter case. Blanks are skipped. False on any
// other character or an odd number of digits.
bool ParseHex(std::string_view text, Bytes& out);
// Upper-case hex, two digits per byte.
std::string ToHex(const uint8_t* data, size_t length);
inline std::string ToHex(const Bytes& data) {
    return ToHex(data.data(), data.size());
}

inline uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void PutBe16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void PutBe32(Bytes& out, uint32_t v) {
    PutBe16(out, static_cast<uint16_t>(v >> 16));
    PutBe16(out, static_cast<uint16_t>(v));
}
inline void SetBe32(Bytes& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace prnsim
