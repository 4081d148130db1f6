#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace prnctrl {

// The record frame setMAC sends: head, the caller's byte p, the records' total length, records.
inline constexpr uint8_t kRecordFrameHead[] = {0x1D, 0x02, 0x62};
inline constexpr size_t kRecordFrameHeadSize = 6;
// Its text is counted in 16 bits: a longer one would be cut.
inline constexpr size_t kMaxRecordText = 0xFFFF;
// The printer checks the records before it answers.
inline constexpr uint32_t kRecordVerdictDelayMs = 100;

struct ParsedRecord {
    size_t consumed = 0;  // characters of the text
    size_t produced = 0;  // bytes appended
};

// Reads one settings record from the start of a hex text, two characters per byte
// (HexPairToByte), and appends it to out with its checksum computed over its data, replacing the
// one the text gave. nullopt, with out unchanged, when the text is 48 characters or fewer, of
// odd length, or shorter than the data length in the header calls for.
std::optional<ParsedRecord> ParseRecord(std::u16string_view text, std::vector<uint8_t>& out);

}  // namespace prnctrl
