#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace prnctrl {

class Module;

// dotTest sends its frame with mode Test, dotSet with mode Set; the byte goes into the frame.
enum class DotMode : uint8_t { Test = 0, Set = 1 };

// A dot frame is built in this many bytes; every position not given holds kDotUnset.
inline constexpr size_t kDotFrameSize = 256;
inline constexpr uint8_t kDotUnset = 0x7F;
inline constexpr uint8_t kDotEndMark = 0x80;
// Entries start at this position of the frame, after the head and two parameter bytes.
inline constexpr size_t kDotEntryBase = 6;
// The pause after a verdict read that brought nothing.
inline constexpr uint32_t kDotAttemptPauseMs = 50;

struct DotFrame {
    std::vector<uint8_t> bytes;  // what is sent: up to and including the end mark
    uint32_t entries = 0;        // entries stored (an entry at a taken position counts again)
};

// The frame of a decimal-triplet text: for Test two parameter triplets, for Set one, then
// (index, value) triplet pairs. An entry whose position would lie past the frame is ignored,
// and so is an index triplet without its value at the end. No bytes when the text is no whole
// number of triplets or stores no entry.
DotFrame BuildDotFrame(DotMode mode, std::u16string_view text);

// Sends the frame of the text on the active port and waits for the printer's verdict, as
// dotTest and dotSet report it: 0 when nothing was sent, no verdict came or the printer
// refused, 1 when it took the frame, any other verdict byte as it came.
uint8_t SendDotFrame(Module& module, DotMode mode, std::u16string_view text);

}  // namespace prnctrl
