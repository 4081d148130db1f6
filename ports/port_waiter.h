#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>

#include "platform/address_wait.h"

namespace prnctrl {

// The changes a port's waits watch. A change is announced with the kinds it touches; only the
// waits that watch one of them wake.
enum class Change : uint8_t {
    ReaderResume,  // the reader's pause flag cleared
    WriterResume,  // the writer's pause flag cleared, or PM_DRAIN changed
    Stop,          // a stop flag
    Expected,      // the expected reply count
    RxTaken,       // bytes taken off the receive ring (or the ring cleared)
    RxAdded,       // bytes put into the receive ring
    TxAdded,       // bytes put into the transmit ring (or a ring installed)
    TxTaken,       // bytes sent off the transmit ring (or the ring cleared or replaced)
    Status,        // a bit of the status word
    Ended,         // a thread body ended
    ReadSide,      // the caller's thread gave the read side back to the reader
    Count
};

using ChangeSet = uint16_t;

constexpr ChangeSet On(Change c) {
    return static_cast<ChangeSet>(1u << static_cast<unsigned>(c));
}
constexpr ChangeSet operator|(Change a, Change b) {
    return static_cast<ChangeSet>(On(a) | On(b));
}
constexpr ChangeSet operator|(ChangeSet a, Change b) {
    return static_cast<ChangeSet>(a | On(b));
}

// The wait object of one side of a port (the reader thread, the writer thread, or the callers).
// A wait names the changes it watches; Notify wakes the side only when one of its waits watches
// a change announced, so a change nobody waits for costs no wake-up and no system call.
//
// No wake is lost: a wait registers what it watches before it looks at its condition, and a
// change is made before Notify looks at what is watched. With a sequentially consistent fence
// on each side, either the wait sees the change or Notify sees the wait and wakes it.
//
// The sleep is the platform's address wait on a wake counter: a Notify that finds a watcher
// bumps the counter, which makes the wake-up call only when a watcher is asleep; a waiter about
// to sleep sleeps only while the counter is as it was before it looked at its condition.
class PortWaiter {
public:
    // Waits until done() holds or timeoutMs has passed; true when done() holds.
    template <typename Done>
    bool WaitFor(uint32_t timeoutMs, ChangeSet watch, Done done) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        Watch(watch, 1);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        bool result;
        for (;;) {
            const uint32_t seen = wake_.Value();
            if (done()) {
                result = true;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                result = false;
                break;
            }
            wake_.SleepWhile(seen, deadline - now);
        }
        Watch(watch, -1);
        return result;
    }

    // After the change itself; the caller has issued Fence() after it, once for any number of
    // waiters it notifies.
    void NotifyAfterFence(ChangeSet changes) {
        // Most changes find no wait at all: one look then.
        if (waits_.load(std::memory_order_relaxed) == 0 || !Watched(changes)) return;
        wake_.WakeAll();
    }

    static void Fence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

private:
    // Both go through the kinds of the set alone (a change announces one or two).
    void Watch(ChangeSet set, int delta) {
        waits_.fetch_add(delta, std::memory_order_relaxed);
        for (unsigned bits = set; bits != 0; bits &= bits - 1) {
            watching_[std::countr_zero(bits)].fetch_add(delta, std::memory_order_relaxed);
        }
    }
    bool Watched(ChangeSet set) const {
        for (unsigned bits = set; bits != 0; bits &= bits - 1) {
            if (watching_[std::countr_zero(bits)].load(std::memory_order_relaxed) != 0) return true;
        }
        return false;
    }

    static constexpr unsigned kKinds = static_cast<unsigned>(Change::Count);
    std::array<std::atomic<int>, kKinds> watching_{};
    std::atomic<int> waits_{0};  // waits under way, whatever they watch
    AddressWait wake_;
};

}  // namespace prnctrl
