#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace prnctrl {

// A settings record as the printer takes it: a 24-byte header, then data. The header's bytes 16
// and 17 hold the data length, bytes 18 and 19 the checksum, both big-endian; the other header
// bytes are the printer's and pass through unchanged.
struct SettingsRecord {
    static constexpr size_t kHeaderSize = 24;
    static constexpr size_t kLengthOffset = 16;
    static constexpr size_t kChecksumOffset = 18;

    // The sum of the bytes, each unsigned, modulo 65536.
    static uint16_t Checksum(std::span<const uint8_t> data);

    // The data length the header states; nullopt when the bytes are shorter than a header.
    static std::optional<uint16_t> DataLength(std::span<const uint8_t> record);

    // Computes the checksum over every byte after the header and stores it in the header,
    // whatever was there. False, with nothing changed, when the bytes are shorter than a header.
    static bool StoreChecksum(std::span<uint8_t> record);
};

}  // namespace prnctrl
