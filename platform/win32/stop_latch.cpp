#include "platform/stop_latch.h"

#include <windows.h>

namespace prnctrl {

StopLatch::StopLatch() {
    // Manual reset: set for good once raised.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr) wait_ = reinterpret_cast<std::intptr_t>(event);
}

StopLatch::~StopLatch() {
    if (wait_ != -1) CloseHandle(reinterpret_cast<HANDLE>(wait_));
}

void StopLatch::Raise() {
    if (raised_.exchange(true, std::memory_order_acq_rel)) return;
    if (wait_ != -1) SetEvent(reinterpret_cast<HANDLE>(wait_));
}

}  // namespace prnctrl
