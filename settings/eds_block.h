#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace prnctrl {

// How the decimal text of a settings block turned into the block.
enum class EdsBlockText : uint8_t {
    Built,     // the block holds the bytes, with the control's own checksum
    Refused,   // the length cannot make a block of the text: nothing is to be sent
    NoMemory,  // the block could not be allocated
};

// The settings block of the first `length` characters of the text, three characters per byte,
// with its checksum computed and stored in the header. Refused when the length is too short for
// the header and one data byte, not whole triplets, longer than the text or than 65535, or when
// there is no text at all.
EdsBlockText EdsBlockFromText(std::optional<std::u16string_view> text, int32_t length,
                              std::vector<uint8_t>& block);

}  // namespace prnctrl
