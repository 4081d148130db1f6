#include "settings/dot_frame.h"

#include <algorithm>

#include "control/exchange.h"
#include "control/member_guard.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "members/member_table.h"
#include "settings/decimal_triplets.h"
#include "settings/verdict.h"

namespace prnctrl {

namespace {

constexpr uint8_t kDotFrameHead[] = {0x1D, 0x02, 0x23};
constexpr size_t kTriplet = 3;
constexpr size_t kEntryChars = 2 * kTriplet;

uint8_t TripletAt(std::u16string_view text, size_t at) {
    return DecimalTripletToByte(text[at], text[at + 1], text[at + 2]);
}

}  // namespace

DotFrame BuildDotFrame(DotMode mode, std::u16string_view text) {
    DotFrame frame;
    if (text.size() < kTriplet || text.size() % kTriplet != 0) return frame;
    const size_t entriesFrom = mode == DotMode::Test ? 2 * kTriplet : kTriplet;
    // A text that holds only its parameters has no entries: Test needs more than 6 characters, Set
    // more than 3.
    if (text.size() <= entriesFrom) return frame;

    std::vector<uint8_t> buffer(kDotFrameSize, kDotUnset);
    std::copy(std::begin(kDotFrameHead), std::end(kDotFrameHead), buffer.begin());
    buffer[3] = static_cast<uint8_t>(mode);
    buffer[4] = TripletAt(text, 0);
    buffer[5] = mode == DotMode::Test ? TripletAt(text, kTriplet) : 0;

    size_t highest = 0;
    // Whole entries only: a last index without its value is left out.
    for (size_t at = entriesFrom; at + kEntryChars <= text.size(); at += kEntryChars) {
        const size_t position = kDotEntryBase + TripletAt(text, at);
        // An index byte of 249 gives position 255, the last one; 250 gives 256 and is skipped
        // without being counted.
        if (position >= kDotFrameSize) continue;
        buffer[position] = TripletAt(text, at + kTriplet);
        highest = std::max(highest, position);
        ++frame.entries;
    }
    if (frame.entries == 0) return frame;

    // The mark follows the last entry; a last entry at the frame's end gives way to it.
    const size_t mark = std::min(highest + 1, kDotFrameSize - 1);
    buffer[mark] = kDotEndMark;
    // With entries at indexes 0 and 4 the highest position is 10, the mark goes to 11 and 12 bytes
    // are sent; positions 7 to 9 keep kDotUnset.
    buffer.resize(mark + 1);
    frame.bytes = std::move(buffer);
    return frame;
}

// dotTest and dotSet fail alike.
constexpr uint8_t kDotFailed = members::kDotTestFailed;
static_assert(members::kDotSetFailed == kDotFailed);

uint8_t SendDotFrame(Module& module, DotMode mode, std::u16string_view text) {
    if (module.ActivePort.load() == nullptr) return kDotFailed;
    const DotFrame frame = BuildDotFrame(mode, text);
    if (frame.bytes.empty()) return kDotFailed;
    const uint32_t size = static_cast<uint32_t>(frame.bytes.size());
    if (WriteRawBytes(module, frame.bytes.data(), size) < size) {
        EndExchange(module);
        return kDotFailed;
    }

    // The printer takes longer over a frame of many entries: one verdict read for every two.
    uint8_t reply = 0;
    bool answered = false;
    const uint32_t attempts = (frame.entries + 1) / 2;
    for (uint32_t i = 0; i < attempts && !answered; ++i) {
        if (CBPort* port = module.ActivePort.load()) {
            port->ExpectBytes(1);
            port->ResumeReader();
            ReadEnd end = ReadEnd::TimedOut;
            answered = ReadBytes(module, &reply, 1, &end) == 1;
            // Stopped: the attempts left would each end at once as well.
            if (!answered && end == ReadEnd::Cancelled) break;
        }
        if (!answered) module.platform.clock.Sleep(kDotAttemptPauseMs);
    }
    EndExchange(module);
    // The printer always sends a verdict: none arriving is a failure, not a success.
    return answered ? VerdictResult(reply) : kDotFailed;
}

HResult CPrnCtrl::dotTest(const std::optional<std::u16string>& datStr, uint8_t& result) {
    result = members::kDotTestFailed;
    return GuardedPort(module_, [&] {
        if (datStr) result = SendDotFrame(module_, DotMode::Test, *datStr);
        return kSOk;
    });
}

HResult CPrnCtrl::dotSet(const std::optional<std::u16string>& datVal, uint8_t& result) {
    result = members::kDotSetFailed;
    return GuardedPort(module_, [&] {
        if (datVal) result = SendDotFrame(module_, DotMode::Set, *datVal);
        return kSOk;
    });
}

}  // namespace prnctrl
