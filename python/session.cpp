/*
 * Runs a printer session whose calls take turns through calls_, and hands the state watcher's
 * events to a sink on a separate thread. The watcher pushes into a bounded queue in Pump; the
 * thread takes the queue in batches and calls the sink with no lock held. Closing first detaches
 * and ends that thread, then closes the host session in a turn of its own.
 */
#include "python/session.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace prnctrl::python {

struct Session::Pump {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Event> queue;
    uint64_t lost = 0;  // dropped since the sink last heard of it
    bool stop = false;
    EventSink sink;
    std::thread thread;
    host::StateWatcher::Id subscription = 0;

    void Push(Event e) {
        {
            std::lock_guard<std::mutex> g(lock);
            if (stop) return;
            // With 1024 events waiting, the next push drops the oldest and counts it in lost, so
            // the queue stays at 1024.
            if (queue.size() >= kMaxQueuedEvents) {
                queue.pop_front();
                ++lost;
            }
            queue.push_back(std::move(e));
        }
        changed.notify_one();
    }
    bool Stopped() {
        std::lock_guard<std::mutex> g(lock);
        return stop;
    }
};

namespace {

Event ToEvent(const host::StateEvent& e) {
    switch (e.kind) {
        case host::StateEvent::Kind::Connection:
            return Event{Event::Kind::Connection, {}, e.connected, {}};
        case host::StateEvent::Kind::Update:
            return Event{Event::Kind::UpdateState, {}, e.update.updateState, e.update};
        case host::StateEvent::Kind::Log:
            break;
    }
    return Event{Event::Kind::Log, std::string(e.text), 0, {}};
}

}  // namespace

Session::Session(const PrinterChoice& choice) : host_(choice) {
    switch (host_.Prepare()) {
        case host::PrepareFault::None:
            break;
        case host::PrepareFault::LogNotCreated:
            throw std::runtime_error("cannot create the log file '" + *choice.log + "'");
        case host::PrepareFault::NotAPortName:
            throw std::runtime_error("not a port name: '" + choice.devicePath + "'");
    }
}

Session::~Session() {
    Close();
}

int Session::PortType() const {
    const std::optional<uint32_t> type = host_.choice().PortType();
    return type ? static_cast<int>(*type) : -1;
}

void Session::SetEventSink(EventSink sink) {
    calls_.Run([&] {
        if (closed_) throw ClosedError();
        // A later sink reuses the running thread; a batch already taken still goes to the earlier
        // sink.
        if (pump_) {
            std::lock_guard<std::mutex> p(pump_->lock);
            pump_->sink = std::move(sink);
            return;
        }
        auto pump = std::make_shared<Pump>();
        pump->sink = std::move(sink);
        if (!watcher_) watcher_ = std::make_unique<host::StateWatcher>(host_.ctrl(), calls_);
        // The sink runs under the log's lock or the watcher's: it only queues.
        host::StateWatcher::Subscriber sub;
        // The subscriber holds a bare pointer, so StopEvents must unsubscribe before it lets go of
        // the pump.
        sub.sink = [p = pump.get()](const host::StateEvent& e) { p->Push(ToEvent(e)); };
        pump->subscription = watcher_->Subscribe(std::move(sub));
        // The thread keeps the pump, and reaches nothing of the session.
        pump->thread = std::thread([p = pump] {
            for (;;) {
                std::unique_lock<std::mutex> l(p->lock);
                p->changed.wait(l, [&] { return p->stop || !p->queue.empty(); });
                if (p->stop) return;
                std::deque<Event> batch;
                batch.swap(p->queue);
                if (p->lost != 0) {
                    // Dropped events are older than those still queued, so the count goes first:
                    // 1030 pushes with none taken give Lost 6, then events 7 to 1030.
                    batch.push_front(
                        Event{Event::Kind::Lost, {}, static_cast<int64_t>(p->lost), {}});
                    p->lost = 0;
                }
                EventSink sink = p->sink;
                l.unlock();
                for (const Event& e : batch) {
                    // Asked before each event, so a stop also drops the rest of a batch already
                    // taken.
                    if (p->Stopped()) return;
                    sink(e);
                }
            }
        });
        pump_ = std::move(pump);
    });
}

void Session::StopEvents() {
    std::shared_ptr<Pump> pump;
    calls_.Run([&] {
        if (!pump_) return;
        watcher_->Unsubscribe(pump_->subscription);
        // Moving the pump out makes a second stop return early. The join waits until after this
        // turn, because the sink may itself be waiting for a turn.
        pump = std::move(pump_);
    });
    if (!pump) return;
    // No look of the watcher waits for this: the pump's sink is gone from it.
    watcher_->Stop();
    {
        // Set under the lock, so the thread cannot miss the wake-up between testing stop and going
        // to sleep.
        std::lock_guard<std::mutex> g(pump->lock);
        pump->stop = true;
        pump->queue.clear();
    }
    pump->changed.notify_all();
    if (pump->thread.get_id() == std::this_thread::get_id()) {
        // Stopped from its own sink: it ends when the sink returns, holding the pump until then.
        pump->thread.detach();
    } else {
        pump->thread.join();
    }
}

void Session::Close() {
    StopEvents();
    calls_.Run([&] {
        // The destructor closes again after an explicit Close; the host session is closed once.
        if (closed_) return;
        closed_ = true;
        host_.Close();
    });
}

}  // namespace prnctrl::python
