#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace prnctrl::web {

struct Event {
    uint64_t id = 0;
    std::string type;
    std::string data;  // JSON text
};

// What the bridge tells its event streams: a numbered list of the latest events that each
// stream reads from where it left off. A stream that falls behind by more than the list holds
// gets a "lost" event with the count instead of waiting or growing the list.
class EventHub {
public:
    explicit EventHub(size_t keep = 1024);

    void Publish(std::string type, std::string data);
    // The events after `after`, waiting up to `wait` for one; empty on time-out or once stopped.
    std::vector<Event> Next(uint64_t after, std::chrono::milliseconds wait);
    uint64_t LastId() const;
    // Ends every wait at once and for good.
    void Stop();
    bool stopped() const;
    // Told after each event and after the stop, outside the hub's lock; nullptr for none.
    void SetObserver(std::function<void()> observer);

private:
    void Tell();

    const size_t keep_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Event> events_;
    uint64_t lastId_ = 0;
    bool stopped_ = false;
    std::function<void()> observer_;
};

}  // namespace prnctrl::web
