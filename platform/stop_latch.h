#pragma once

#include <atomic>
#include <cstdint>

namespace prnctrl {

// A flag that stays raised once raised, which a wait for input watches beside its file: a pipe
// or a terminal that gives nothing more is left as soon as the latch is raised. Raise may be
// called from any thread.
class StopLatch {
public:
    StopLatch();
    ~StopLatch();
    StopLatch(const StopLatch&) = delete;
    StopLatch& operator=(const StopLatch&) = delete;

    void Raise();
    bool Raised() const { return raised_.load(std::memory_order_acquire); }

    // What a wait of this system watches: on POSIX a descriptor that turns readable when the
    // latch is raised, on Windows an event that is set then. -1 when none could be made: waits
    // then look at Raised() at short intervals.
    std::intptr_t WaitHandle() const { return wait_; }

private:
    std::atomic<bool> raised_{false};
    std::intptr_t wait_ = -1;
    std::intptr_t wake_ = -1;
};

}  // namespace prnctrl
