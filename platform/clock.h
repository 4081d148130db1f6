#pragma once

#include <cstdint>

namespace prnctrl {

// Local wall-clock time of day, as the log stamps it.
struct TimeOfDay {
    uint16_t hour = 0;         // 0..23
    uint16_t minute = 0;       // 0..59
    uint16_t second = 0;       // 0..59
    uint16_t millisecond = 0;  // 0..999
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual TimeOfDay LocalTime() = 0;
    // Milliseconds since an arbitrary start; wraps at 2^32 like GetTickCount.
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

}  // namespace prnctrl
