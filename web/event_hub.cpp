/*
 * Keeps a bounded list of numbered events under one mutex. Publish appends, drops the oldest and
 * wakes the readers; Next returns what follows the id a reader passes in, so the hub holds no
 * record of its readers.
 */
#include "web/event_hub.h"

namespace prnctrl::web {

// At least one event is kept, as Next reads events_.front() once an id has been given out.
EventHub::EventHub(size_t keep) : keep_(keep == 0 ? 1 : keep) {}

void EventHub::Publish(std::string type, std::string data) {
    {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back(Event{++lastId_, std::move(type), std::move(data)});
        while (events_.size() > keep_) events_.pop_front();
    }
    changed_.notify_all();
    Tell();
}

std::vector<Event> EventHub::Next(uint64_t after, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait_for(l, wait, [&] { return stopped_ || lastId_ > after; });
    std::vector<Event> out;
    if (stopped_ || lastId_ <= after) return out;
    const uint64_t first = events_.front().id;
    // With ids 5 to 8 kept and after = 2, lost is 5 - 2 - 1 = 2; the notice takes id 4, just
    // before the first kept event.
    if (after + 1 < first) {
        const uint64_t lost = first - after - 1;
        out.push_back(Event{first - 1, "lost", "{\"count\":" + std::to_string(lost) + "}"});
    }
    for (const Event& e : events_) {
        if (e.id > after) out.push_back(e);
    }
    return out;
}

uint64_t EventHub::LastId() const {
    std::lock_guard<std::mutex> g(lock_);
    return lastId_;
}

void EventHub::Stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopped_ = true;
    }
    changed_.notify_all();
    Tell();
}

void EventHub::SetObserver(std::function<void()> observer) {
    std::lock_guard<std::mutex> g(lock_);
    observer_ = std::move(observer);
}

void EventHub::Tell() {
    std::function<void()> observer;
    {
        std::lock_guard<std::mutex> g(lock_);
        observer = observer_;
    }
    if (observer) observer();
}

bool EventHub::stopped() const {
    std::lock_guard<std::mutex> g(lock_);
    return stopped_;
}

}  // namespace prnctrl::web
