#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace prnctrl::web {

// Runs the calls that reach the control one at a time, in the order they were handed in, on a
// thread of its own, like the control's apartment. No other thread waits for its turn: whoever
// hands a call in is told of its end by the call itself. So a route that only serves the page,
// an event stream or the key never waits behind the printer.
class CallQueue {
public:
    CallQueue();
    // Closes the queue and waits for the call in progress (see Join).
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Hands in a call of a request: it runs after every call handed in before it. When the
    // queue is closed before its turn, or is closed already, `refused` runs instead (on the
    // thread that closes it, or at once on this one) and the call never does.
    void Submit(std::function<void()> call, std::function<void()> refused);

    // Runs f on the queue between two calls and waits for it: the bridge's own looks at the
    // control. It runs also once the queue is closed to requests, so that the state of an update
    // that goes on is still told; false, running nothing, once the queue has ended (Join).
    bool Run(const std::function<void()>& f);

    // Takes no more calls of requests and refuses, at once, those still waiting. The call in
    // progress goes on to its end.
    void Close();
    // Closes the queue, waits for the call in progress (each call ends within its own time
    // limit) and ends the thread.
    void Join();

    // Waits until no call of a request runs or waits (for good once closed).
    void WaitIdle();
    // The calls of requests waiting for their turn.
    size_t Waiting() const;

private:
    // What a caller of Run waits for: its call run, or dropped once the queue has ended.
    struct Waiter {
        bool finished = false;
        bool ran = false;
    };
    struct Entry {
        std::function<void()> call;
        std::function<void()> refused;  // empty: the bridge's own, never refused
        std::shared_ptr<Waiter> waiter;
    };
    void Serve();
    bool IdleLocked() const;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Entry> entries_;
    bool closed_ = false;
    bool ended_ = false;
    bool running_ = false;  // a request's call runs now
    std::thread thread_;
};

}  // namespace prnctrl::web
