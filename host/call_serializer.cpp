/*
 * Passes a single turn, held_, along a first-come queue shared by waiting threads and handed-in
 * calls. A waiting thread is woken through its own entry and runs its call itself; a handed-in
 * call goes through forWorker_ to the thread in Serve. Whoever finishes gives the turn back, and
 * GrantLocked passes it on under lock_. Calls and refusals run with lock_ released. Ending goes in
 * two steps: Close refuses the handed-in calls, then Join turns away the waiting threads and waits
 * for the turn to come free.
 */
#include "host/call_serializer.h"

#include <utility>
#include <vector>

namespace prnctrl::host {

CallSerializer::CallSerializer(Worker worker) {
    if (worker == Worker::Own) thread_ = std::thread([this] { Serve(); });
}

CallSerializer::~CallSerializer() {
    Join();
}

bool CallSerializer::Acquire() {
    std::unique_lock<std::mutex> l(lock_);
    if (ended_) return false;
    if (!held_ && entries_.empty()) {
        held_ = true;
        return true;
    }
    auto entry = std::make_shared<Entry>();
    entries_.push_back(entry);
    entry->turn.wait(l, [&] { return entry->granted || ended_; });
    // A turn granted just before Join set ended_ still counts: held_ is already set for this
    // thread, and Join waits for its Release.
    if (entry->granted) return true;
    // Ended before its turn came: Join took it off the list.
    return false;
}

bool CallSerializer::TryAcquire() {
    std::lock_guard<std::mutex> g(lock_);
    if (ended_ || held_ || !entries_.empty()) return false;
    held_ = true;
    return true;
}

void CallSerializer::Release() {
    std::lock_guard<std::mutex> g(lock_);
    held_ = false;
    GrantLocked();
    changed_.notify_all();
}

void CallSerializer::GrantLocked() {
    if (held_ || entries_.empty()) return;
    std::shared_ptr<Entry> next = std::move(entries_.front());
    entries_.pop_front();
    // The turn is taken on behalf of the next caller before it wakes, so a newcomer to Acquire or
    // TryAcquire cannot slip in ahead.
    held_ = true;
    if (next->handedIn) {
        forWorker_ = std::move(next);
    } else {
        next->granted = true;
        next->turn.notify_one();
    }
}

void CallSerializer::Submit(std::function<void()> call, std::function<void()> refused) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // Without an own thread nothing would ever take the entry from forWorker_, and the turn
        // would stay held.
        if (!closed_ && thread_.joinable()) {
            auto entry = std::make_shared<Entry>();
            entry->call = std::move(call);
            entry->refused = std::move(refused);
            entry->handedIn = true;
            entries_.push_back(std::move(entry));
            GrantLocked();
            changed_.notify_all();
            return;
        }
    }
    // Reached only when nothing was queued, so refused has not been moved from.
    if (refused) refused();
}

void CallSerializer::Close() {
    std::vector<std::function<void()>> refusals;
    {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = true;
        // The calls handed in are answered now, not run; the threads waiting in Run stay.
        std::deque<std::shared_ptr<Entry>> kept;
        // With B handed in, thread C waiting and D handed in, B and D are refused and C keeps its
        // place.
        for (std::shared_ptr<Entry>& e : entries_) {
            if (e->handedIn) {
                refusals.push_back(std::move(e->refused));
            } else {
                kept.push_back(std::move(e));
            }
        }
        entries_ = std::move(kept);
        // Its turn came, but it has not started: it never reaches the control either.
        if (forWorker_) {
            refusals.push_back(std::move(forWorker_->refused));
            forWorker_.reset();
            // GrantLocked had set held_ for this call, so the turn must be given back before a
            // waiting thread can get it.
            held_ = false;
            GrantLocked();
        }
        changed_.notify_all();
    }
    for (auto& refuse : refusals) {
        if (refuse) refuse();
    }
}

void CallSerializer::Join() {
    Close();
    const bool worker = thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
    {
        std::unique_lock<std::mutex> l(lock_);
        ended_ = true;
        // The threads still waiting for a turn get none.
        for (std::shared_ptr<Entry>& e : entries_) e->turn.notify_one();
        // Each waiting thread shares ownership of its entry, so the condition variable it sleeps
        // on outlives the list.
        entries_.clear();
        changed_.notify_all();
        // The worker's own call is the one in progress: it cannot wait for itself.
        if (!worker) changed_.wait(l, [this] { return !held_; });
    }
    if (thread_.joinable() && !worker) thread_.join();
}

void CallSerializer::WaitIdle() {
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait(l, [this] {
        // Calls made through Run do not count here, even while one holds the turn.
        if (handedInRuns_ || forWorker_) return false;
        for (const std::shared_ptr<Entry>& e : entries_) {
            if (e->handedIn) return false;
        }
        return true;
    });
}

size_t CallSerializer::Waiting() const {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    // A call already moved to forWorker_ has its turn and is not counted.
    for (const std::shared_ptr<Entry>& e : entries_) n += e->handedIn ? 1 : 0;
    return n;
}

void CallSerializer::Serve() {
    std::unique_lock<std::mutex> l(lock_);
    for (;;) {
        changed_.wait(l, [this] { return forWorker_ != nullptr || ended_; });
        if (!forWorker_) break;
        std::shared_ptr<Entry> entry = std::move(forWorker_);
        // Set under the same lock that emptied forWorker_, so WaitIdle sees no gap between the
        // call being taken and being run.
        handedInRuns_ = true;
        l.unlock();
        entry->call();
        // What the call held goes before the next one runs.
        entry->call = nullptr;
        entry->refused = nullptr;
        l.lock();
        handedInRuns_ = false;
        held_ = false;
        GrantLocked();
        changed_.notify_all();
    }
}

}  // namespace prnctrl::host
