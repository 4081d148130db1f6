#pragma once

#include <atomic>
#include <mutex>

#include "platform/clock.h"

namespace prnctrl::test {

// A clock whose time of day a test sets. Ticks and sleeps are real unless the test takes the
// ticks over with SetManualTicks, after which Sleep advances them without waiting.
class FakeClock final : public IClock {
public:
    void SetLocalTime(TimeOfDay t);
    void SetManualTicks(uint32_t start);
    void AdvanceTicks(uint32_t milliseconds);

    TimeOfDay LocalTime() override;
    uint32_t TickCount() override;
    void Sleep(uint32_t milliseconds) override;

private:
    std::mutex lock_;
    TimeOfDay time_{};
    std::atomic<bool> manual_{false};
    std::atomic<uint32_t> ticks_{0};
};

}  // namespace prnctrl::test
