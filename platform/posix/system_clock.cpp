/*
 * Gives the wall clock for display, a monotonic millisecond counter for measuring, and a blocking
 * sleep.
 */
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "platform/system.h"

namespace prnctrl {

TimeOfDay SystemClock::LocalTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    TimeOfDay t;
    t.hour = static_cast<uint16_t>(local.tm_hour);
    t.minute = static_cast<uint16_t>(local.tm_min);
    // A leap second arrives as 60 and is shown as 59.
    t.second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    t.millisecond = static_cast<uint16_t>(now.tv_nsec / 1000000);
    return t;
}

uint32_t SystemClock::TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Cutting to 32 bits makes the count wrap to 0 after about 49.7 days, so intervals need
    // unsigned subtraction of two counts.
    return static_cast<uint32_t>(ms);
}

void SystemClock::Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace prnctrl
