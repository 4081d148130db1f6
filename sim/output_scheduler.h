#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/memory/memory_device.h"
#include "sim/printer_model.h"

namespace prnsim {

// Delivers a printer's answers to its in-memory device. Answers without a delay or drip go out
// at once on the caller's thread; timed ones on a thread of its own, in order behind whatever is
// still queued for the same device. What is queued for a device that closed (or was opened
// again since) is dropped. The thread starts with the first timed answer and stops with the
// scheduler.
class OutputScheduler {
public:
    OutputScheduler() = default;
    OutputScheduler(const OutputScheduler&) = delete;
    OutputScheduler& operator=(const OutputScheduler&) = delete;
    ~OutputScheduler();

    void Send(const std::shared_ptr<prnctrl::MemoryFarEnd>& far, std::vector<Output> outputs);
    // Calls settle on the scheduler's thread once delayMs have passed; a later call for the same
    // device starts the wait again (the line was not quiet after all).
    void SettleAfter(const std::shared_ptr<prnctrl::MemoryFarEnd>& far, uint32_t delayMs,
                     std::function<void()> settle);
    // True when nothing is queued for far.
    bool Idle(const prnctrl::MemoryFarEnd* far) const;
    // Drops what is queued for far, its settle call too; a settle call running now has ended
    // when Drop returns.
    void Drop(const prnctrl::MemoryFarEnd* far);

private:
    using Clock = std::chrono::steady_clock;
    struct Job {
        std::shared_ptr<prnctrl::MemoryFarEnd> far;
        int openCount = 0;
        Output out;
        size_t sent = 0;
        Clock::time_point due;
    };
    struct Timer {
        Clock::time_point due;
        std::function<void()> settle;
    };
    void Run();
    void StartLocked();
    // Runs the settle call of far if it is still due; takes lock (held on entry and on return)
    // only after settleLock_, the order Drop keeps too.
    void RunSettle(const prnctrl::MemoryFarEnd* far, std::unique_lock<std::mutex>& lock);

    // Held while a settle call runs, taken before lock_.
    std::mutex settleLock_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<const prnctrl::MemoryFarEnd*, std::deque<Job>> queues_;
    std::map<const prnctrl::MemoryFarEnd*, Timer> timers_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace prnsim
