#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace prnctrl::host {

// Runs the calls that reach a control one at a time, in the order they come, as the control's
// apartment does. A call comes in one of two ways: a thread waits for its turn and runs the call
// itself (Run: the Python module's calls, the state watcher's looks), or a call is handed in to
// run in its turn on the serializer's own thread (Submit: the bridge's requests), so that whoever
// hands it in never waits for the printer.
class CallSerializer {
public:
    // Whether the serializer has a thread of its own for the calls handed in.
    enum class Worker : uint8_t { None, Own };
    explicit CallSerializer(Worker worker = Worker::None);
    // Ends, as Join does.
    ~CallSerializer();
    CallSerializer(const CallSerializer&) = delete;
    CallSerializer& operator=(const CallSerializer&) = delete;

    // Waits for the turn, after every call handed in or waiting before it, and runs f on this
    // thread. Also once the serializer is closed to calls handed in; false, running nothing, once
    // it has ended (Join). What f throws comes out of Run, and the turn passes on all the same.
    template <typename F>
    bool Run(F&& f) {
        if (!Acquire()) return false;
        Held held{*this};
        f();
        return true;
    }
    // Runs f at once when no call runs or waits; false, running nothing, otherwise or once ended.
    template <typename F>
    bool TryRun(F&& f) {
        if (!TryAcquire()) return false;
        Held held{*this};
        f();
        return true;
    }

    // Hands in a call to run in its turn on the serializer's thread. When the serializer is
    // closed before its turn, or is closed already, or has no thread of its own, refused runs
    // instead (on the thread that closes it, or at once on this one) and call never does.
    void Submit(std::function<void()> call, std::function<void()> refused);

    // Takes no more calls handed in and refuses, at once, those still waiting for their turn. The
    // call in progress goes on to its end; Run goes on taking turns.
    void Close();
    // Closes, ends every wait for a turn (Run gives false from now on), waits for the call in
    // progress (each call ends within its own time limit) and ends the own thread. Not from
    // inside a call.
    void Join();

    // Waits until no call handed in runs or waits for its turn (for good once closed).
    void WaitIdle();
    // The calls handed in that wait for their turn.
    size_t Waiting() const;

private:
    struct Entry {
        // A call handed in, and what answers it when it is refused.
        std::function<void()> call;
        std::function<void()> refused;
        // A thread waiting in Run: its turn came.
        bool handedIn = false;
        bool granted = false;
        std::condition_variable turn;
    };
    struct Held {
        CallSerializer& s;
        ~Held() { s.Release(); }
    };

    bool Acquire();
    bool TryAcquire();
    void Release();
    // Gives the turn to the first entry waiting, when no one holds it.
    void GrantLocked();
    void Serve();

    mutable std::mutex lock_;
    std::condition_variable changed_;  // the turn moved: for WaitIdle, Join and the worker
    std::deque<std::shared_ptr<Entry>> entries_;
    std::shared_ptr<Entry> forWorker_;  // a call handed in whose turn came, not yet taken
    bool held_ = false;                 // someone has the turn
    bool handedInRuns_ = false;         // the worker runs a call handed in
    bool closed_ = false;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace prnctrl::host
