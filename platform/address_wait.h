#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#ifdef _WIN32
#include <condition_variable>
#include <mutex>
#endif

namespace prnctrl {

// A word that threads sleep on until it changes: the system's address wait (a futex on Linux),
// or a mutex and condition variable where the system offers nothing better (Windows 7 has no
// WaitOnAddress).
//
// A waiter reads Value(), looks at its own condition, and sleeps with SleepWhile(seen, ...) only
// while the word still holds what it read; WakeAll changes the word and wakes every sleeper. So a
// wake that comes between the look and the sleep is never lost. WakeAll makes a system call only
// when someone sleeps.
class AddressWait {
public:
    uint32_t Value() const { return word_.load(std::memory_order_acquire); }

    // Sleeps while the word holds seen, for left at most. Returns at once when the word changed
    // since seen was read; may also return early without a wake, so the caller looks at its
    // condition and its deadline again.
    void SleepWhile(uint32_t seen, std::chrono::nanoseconds left) {
        sleepers_.fetch_add(1);
        Block(seen, left);
        sleepers_.fetch_sub(1);
    }

    // Changes the word and wakes every thread asleep on it.
    void WakeAll() {
        word_.fetch_add(1);
        if (sleepers_.load() != 0) Wake();
    }

private:
    void Block(uint32_t seen, std::chrono::nanoseconds left);
    void Wake();

    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t),
                  "an address wait is on a plain word");
    std::atomic<uint32_t> word_{0};
    std::atomic<int> sleepers_{0};
#ifdef _WIN32
    std::mutex lock_;
    std::condition_variable cv_;
#endif
};

}  // namespace prnctrl
