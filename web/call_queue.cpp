#include "web/call_queue.h"

#include <utility>
#include <vector>

namespace prnctrl::web {

CallQueue::CallQueue() : thread_([this] { Serve(); }) {}

CallQueue::~CallQueue() {
    Join();
}

void CallQueue::Submit(std::function<void()> call, std::function<void()> refused) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!closed_) {
            entries_.push_back(Entry{std::move(call), std::move(refused), nullptr});
            changed_.notify_all();
            return;
        }
    }
    if (refused) refused();
}

bool CallQueue::Run(const std::function<void()>& f) {
    auto waiter = std::make_shared<Waiter>();
    std::unique_lock<std::mutex> l(lock_);
    if (ended_) return false;
    entries_.push_back(Entry{[&f] { f(); }, {}, waiter});
    changed_.notify_all();
    changed_.wait(l, [&] { return waiter->finished; });
    return waiter->ran;
}

void CallQueue::Close() {
    std::vector<std::function<void()>> refusals;
    {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = true;
        // The calls of requests are answered now, not run; the bridge's own looks stay.
        std::deque<Entry> kept;
        for (Entry& e : entries_) {
            if (e.refused) {
                refusals.push_back(std::move(e.refused));
            } else {
                kept.push_back(std::move(e));
            }
        }
        entries_ = std::move(kept);
    }
    for (auto& refuse : refusals) refuse();
}

void CallQueue::Join() {
    Close();
    {
        std::lock_guard<std::mutex> g(lock_);
        ended_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool CallQueue::IdleLocked() const {
    if (running_) return false;
    for (const Entry& e : entries_) {
        if (e.refused) return false;
    }
    return true;
}

void CallQueue::WaitIdle() {
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait(l, [this] { return IdleLocked(); });
}

size_t CallQueue::Waiting() const {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const Entry& e : entries_) n += e.refused ? 1 : 0;
    return n;
}

void CallQueue::Serve() {
    std::unique_lock<std::mutex> l(lock_);
    for (;;) {
        changed_.wait(l, [&] { return ended_ || !entries_.empty(); });
        if (ended_) break;
        Entry e = std::move(entries_.front());
        entries_.pop_front();
        running_ = static_cast<bool>(e.refused);
        l.unlock();
        e.call();
        // What the call held goes before the next one runs.
        e.call = nullptr;
        e.refused = nullptr;
        l.lock();
        running_ = false;
        if (e.waiter) {
            e.waiter->finished = true;
            e.waiter->ran = true;
        }
        changed_.notify_all();
    }
    // Ended: what still waits is dropped. Requests' calls cannot be among them, as the queue
    // was closed first; they are refused all the same rather than left unanswered.
    std::deque<Entry> left = std::move(entries_);
    entries_.clear();
    for (Entry& e : left) {
        if (e.waiter) e.waiter->finished = true;
    }
    changed_.notify_all();
    l.unlock();
    for (Entry& e : left) {
        if (e.refused) e.refused();
    }
}

}  // namespace prnctrl::web
