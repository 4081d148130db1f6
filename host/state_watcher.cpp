#include "host/state_watcher.h"

#include <utility>

namespace prnctrl::host {

namespace {

// What the events tell of an update; the bytes sent move on without one.
bool SameUpdate(const UpdateProgress& a, const UpdateProgress& b) {
    return a.updateState == b.updateState && a.phase == b.phase && a.ending == b.ending;
}

}  // namespace

StateWatcher::StateWatcher(CPrnCtrl& control, CallSerializer& calls,
                           std::chrono::milliseconds interval)
    : control_(control), calls_(calls), interval_(interval) {}

StateWatcher::~StateWatcher() {
    Stop();
}

StateWatcher::Id StateWatcher::Subscribe(Subscriber sub) {
    uint8_t connected = 0;
    control_.get_isConnected(connected);
    const UpdateProgress update = control_.GetUpdateProgress();
    Id id = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        id = nextId_++;
        Listener listener{std::move(sub), connected, std::nullopt};
        if (!listener.sub.tellUpdateAtFirstLook) listener.update = update;
        listeners_.emplace(id, std::move(listener));
        if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { Serve(); });
    }
    // Set once and kept until the watcher stops; it tells no one while no one listens. Not
    // under the watcher's lock: the tap runs under the log's lock and takes the watcher's.
    std::lock_guard<std::mutex> g(tapLock_);
    if (!tapped_) {
        control_.SetLogTap([this](std::string_view text) { TellLog(text); });
        tapped_ = true;
    }
    return id;
}

void StateWatcher::Unsubscribe(Id id) {
    std::lock_guard<std::mutex> g(lock_);
    listeners_.erase(id);
}

void StateWatcher::AfterCall() {
    Look();
}

void StateWatcher::Look() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (listeners_.empty()) return;
    }
    uint8_t connected = 0;
    control_.get_isConnected(connected);
    const UpdateProgress update = control_.GetUpdateProgress();
    std::lock_guard<std::mutex> g(lock_);
    // An update started by this call runs on: the looks between calls follow it to its end.
    if (update.Active()) sawUpdate_ = true;
    for (auto& [id, l] : listeners_) {
        if (l.connected != connected) {
            l.connected = connected;
            StateEvent e;
            e.kind = StateEvent::Kind::Connection;
            e.connected = connected;
            l.sub.sink(e);
        }
        if (!l.update || !SameUpdate(*l.update, update)) {
            l.update = update;
            StateEvent e;
            e.kind = StateEvent::Kind::Update;
            e.update = update;
            l.sub.sink(e);
        }
    }
}

void StateWatcher::TellLog(std::string_view text) {
    StateEvent e;
    e.kind = StateEvent::Kind::Log;
    e.text = text;
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [id, l] : listeners_) l.sub.sink(e);
}

void StateWatcher::LookBetweenCalls() {
    {
        std::lock_guard<std::mutex> g(lock_);
        bool anyone = false;
        bool followLink = false;
        for (auto& [id, l] : listeners_) {
            if (l.sub.listening && !l.sub.listening()) continue;
            anyone = true;
            followLink = followLink || l.sub.followLinkBetweenCalls;
        }
        if (!anyone) return;
        // Between calls only the update thread changes what the events tell, unless a link
        // goes by itself: looked at while it runs, and once after it ended (it ends by closing
        // the port). Otherwise nothing is asked, so that an idle control does not ask the
        // system about its USB printers all the time.
        const bool running = control_.GetUpdateProgress().Active();
        if (!running && !sawUpdate_ && !followLink) return;
        sawUpdate_ = running;
    }
    calls_.Run([this] { Look(); });
}

void StateWatcher::Serve() {
    std::unique_lock<std::mutex> l(lock_);
    for (;;) {
        wake_.wait_for(l, interval_, [this] { return stopping_; });
        if (stopping_) return;
        l.unlock();
        LookBetweenCalls();
        l.lock();
    }
}

void StateWatcher::Stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
        wake_.notify_all();
        thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
    {
        std::lock_guard<std::mutex> g(tapLock_);
        if (tapped_) control_.SetLogTap(nullptr);
        tapped_ = false;
    }
    std::lock_guard<std::mutex> g(lock_);
    listeners_.clear();
}

}  // namespace prnctrl::host
