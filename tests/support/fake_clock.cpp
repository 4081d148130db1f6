/*
 * Serves a settable time of day under a lock, and ticks from either the steady clock or an atomic
 * counter that AdvanceTicks and Sleep move.
 */
#include "tests/support/fake_clock.h"

#include <chrono>
#include <thread>

namespace prnctrl::test {

void FakeClock::SetLocalTime(TimeOfDay t) {
    std::lock_guard<std::mutex> guard(lock_);
    time_ = t;
}

void FakeClock::SetManualTicks(uint32_t start) {
    // Stored before manual_, so a thread that sees manual mode also sees the start value.
    ticks_ = start;
    manual_ = true;
}

void FakeClock::AdvanceTicks(uint32_t milliseconds) {
    // Unsigned, so it wraps: 0xFFFFFFFF plus 2 gives 1.
    ticks_ += milliseconds;
}

TimeOfDay FakeClock::LocalTime() {
    std::lock_guard<std::mutex> guard(lock_);
    return time_;
}

uint32_t FakeClock::TickCount() {
    if (manual_) return ticks_;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void FakeClock::Sleep(uint32_t milliseconds) {
    if (manual_) {
        ticks_ += milliseconds;
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace prnctrl::test
