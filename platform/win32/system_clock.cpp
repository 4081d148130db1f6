/*
 * Supplies local wall-clock time, a millisecond tick and a sleep from Win32.
 */
#include <windows.h>

#include "platform/system.h"

namespace prnctrl {

TimeOfDay SystemClock::LocalTime() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    TimeOfDay t;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.millisecond = st.wMilliseconds;
    return t;
}

// Wraps to 0 after about 49.7 days.
uint32_t SystemClock::TickCount() {
    return GetTickCount();
}

void SystemClock::Sleep(uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

}  // namespace prnctrl
