/*
 * Delivers printer answers to in-memory devices, at once where possible and otherwise from a
 * worker thread. Send feeds untimed outputs directly and queues the others per device; Run picks
 * the earliest among the timers and the front jobs, sleeps until it is due and then delivers it.
 * lock_ guards the queues, timers and stop flag, and changed_ wakes the worker when they change.
 * settleLock_ is held around a settle call, so that Drop can wait for its end.
 */
#include "sim/output_scheduler.h"

namespace prnsim {

namespace {
// The thread looks again at least this often, so no wait is unbounded.
constexpr auto kIdleWait = std::chrono::milliseconds(1000);
}  // namespace

OutputScheduler::~OutputScheduler() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
        changed_.notify_all();
    }
    // The lock is released by now, because Run has to take it again before it can see stop_ and
    // return. Jobs still queued are not delivered. A settle call must not destroy the scheduler,
    // or the thread would join itself.
    if (thread_.joinable()) thread_.join();
}

void OutputScheduler::Send(const std::shared_ptr<prnctrl::MemoryFarEnd>& far,
                           std::vector<Output> outputs) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& queue = queues_[far.get()];
    const int opens = far->OpenCount();
    for (Output& out : outputs) {
        // Once a job is queued, later outputs queue behind it even without a delay. With delays 0,
        // 50 and 0 the first is fed here and the third waits for the second.
        if (queue.empty() && out.delayMs == 0 && out.gapMs == 0) {
            far->Feed(out.bytes);
            continue;
        }
        Job job{far, opens, std::move(out), 0, {}};
        // Only the front job has a real due time; the others get theirs in Run when they reach the
        // front. Two answers with a delay of 100 ms are thus due about 100 and 200 ms from now.
        if (queue.empty()) job.due = Clock::now() + std::chrono::milliseconds(job.out.delayMs);
        queue.push_back(std::move(job));
    }
    // Looking the queue up may have created an empty one. It must go: Idle goes by the entry's
    // presence, and Run calls front() on each queue without checking.
    if (queue.empty()) {
        queues_.erase(far.get());
        return;
    }
    StartLocked();
}

void OutputScheduler::StartLocked() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    changed_.notify_all();
}

void OutputScheduler::SettleAfter(const std::shared_ptr<prnctrl::MemoryFarEnd>& far,
                                  uint32_t delayMs, std::function<void()> settle) {
    std::lock_guard<std::mutex> guard(lock_);
    // Assigning replaces both the due time and the callback of an earlier timer for this device.
    timers_[far.get()] =
        Timer{Clock::now() + std::chrono::milliseconds(delayMs), std::move(settle)};
    StartLocked();
}

bool OutputScheduler::Idle(const prnctrl::MemoryFarEnd* far) const {
    std::lock_guard<std::mutex> guard(lock_);
    return queues_.find(far) == queues_.end();
}

void OutputScheduler::Drop(const prnctrl::MemoryFarEnd* far) {
    // Waiting for this lock is what lets a running settle call end first. A settle call must
    // therefore not call Drop itself, as it would wait for its own end.
    std::lock_guard<std::mutex> settling(settleLock_);
    std::lock_guard<std::mutex> guard(lock_);
    queues_.erase(far);
    timers_.erase(far);
}

void OutputScheduler::RunSettle(const prnctrl::MemoryFarEnd* far,
                                std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::lock_guard<std::mutex> settling(settleLock_);
    lock.lock();
    auto it = timers_.find(far);
    if (it == timers_.end() || it->second.due > Clock::now()) return;  // dropped or moved on
    std::function<void()> settle = std::move(it->second.settle);
    // The timer is removed and lock_ released before the call, so settle may use Send or arm a new
    // timer through SettleAfter.
    timers_.erase(it);
    lock.unlock();
    settle();
    lock.lock();
}

void OutputScheduler::Run() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!stop_) {
        auto timer = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (timer == timers_.end() || it->second.due < timer->second.due) timer = it;
        }
        auto next = queues_.end();
        for (auto it = queues_.begin(); it != queues_.end(); ++it) {
            if (next == queues_.end() || it->second.front().due < next->second.front().due)
                next = it;
        }
        const auto now = Clock::now();
        if (timer != timers_.end() &&
            (next == queues_.end() || timer->second.due <= next->second.front().due)) {
            if (timer->second.due > now) {
                changed_.wait_until(lock, std::min(timer->second.due, now + kIdleWait));
            } else {
                RunSettle(timer->first, lock);
            }
            continue;
        }
        if (next == queues_.end()) {
            changed_.wait_for(lock, kIdleWait);
            continue;
        }
        Job& job = next->second.front();
        if (job.due > now) {
            // A copy: the job may be dropped while the wait has the lock released.
            const Clock::time_point until = std::min(job.due, now + kIdleWait);
            changed_.wait_until(lock, until);
            continue;
        }
        // Feed below runs with lock_ held, so it must not lead back into this scheduler on the
        // same thread.
        if (!job.far->IsOpen() || job.far->OpenCount() != job.openCount) {
            queues_.erase(next);  // nobody to read it: a closed port loses what was on the way
            continue;
        }
        if (job.out.gapMs == 0) {
            job.far->Feed(job.out.bytes.data() + job.sent, job.out.bytes.size() - job.sent);
            job.sent = job.out.bytes.size();
        } else {
            // A dripped output must hold at least one byte; PrinterModel leaves empty answers out.
            job.far->Feed(job.out.bytes.data() + job.sent, 1);
            ++job.sent;
            job.due = now + std::chrono::milliseconds(job.out.gapMs);
        }
        if (job.sent == job.out.bytes.size()) {
            auto& queue = next->second;
            queue.pop_front();
            if (queue.empty()) {
                queues_.erase(next);
            } else {
                queue.front().due = now + std::chrono::milliseconds(queue.front().out.delayMs);
            }
        }
    }
}

}  // namespace prnsim
