#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "control/prn_ctrl.h"
#include "host/call_serializer.h"

namespace prnctrl::host {

// What changed on the control, as the state watcher tells it.
struct StateEvent {
    enum class Kind : uint8_t {
        Connection,  // isConnected changed: connected
        Update,      // the update's updateState, phase or ending changed: update
        Log,         // the log took a piece of text: text
    };
    Kind kind = Kind::Connection;
    uint8_t connected = 0;
    UpdateProgress update;
    // Valid during the call only; each byte one character of the log.
    std::string_view text;
};

// How often the watcher looks at the control between calls: the update thread moves the update
// on and ends the connection without a call. Often enough for progress a person follows, seldom
// enough that a look at the link (which asks the system for its USB printers) costs little.
inline constexpr std::chrono::milliseconds kStateLookInterval{100};

// Watches one control for the front ends: its connection (isConnected), the firmware update
// (updateState, phase and ending, GetUpdateProgress) and the log's text, and tells each
// subscriber what changed since it last heard. It looks after each call (AfterCall), and between
// calls at one cadence on a thread of its own, in a turn of the control's call serializer. The
// log's text comes as the log takes it. One watcher per control: it holds the control's log tap.
class StateWatcher {
public:
    StateWatcher(CPrnCtrl& control, CallSerializer& calls,
                 std::chrono::milliseconds interval = kStateLookInterval);
    // Stops, as Stop does.
    ~StateWatcher();
    StateWatcher(const StateWatcher&) = delete;
    StateWatcher& operator=(const StateWatcher&) = delete;

    struct Subscriber {
        // Told of each change: on the watcher's thread, on the thread of the call after which it
        // looked, or on the thread that writes the log, under the log's lock. It must only hand
        // the event on (to a queue of its own) and must not call the control or the watcher.
        std::function<void(const StateEvent&)> sink;
        // The update as it was when it subscribed counts as a change, told at the first look;
        // otherwise only a later change is.
        bool tellUpdateAtFirstLook = false;
        // Every look between calls asks for the link too, so that a link that goes (a cable
        // pulled) is told without a call; otherwise those looks ask for it only while an update
        // runs, and once after it ended (the update ends by closing the port).
        bool followLinkBetweenCalls = false;
        // The looks between calls are made only while some subscriber listens (always, when
        // empty); after a call the watcher looks whatever it says.
        std::function<bool()> listening;
    };
    using Id = uint64_t;

    // From now on sub hears of each change since the link as it is now. In a turn of the
    // serializer (it asks the control), never in the watcher's own sink.
    Id Subscribe(Subscriber sub);
    // After it returns, sub's sink is never called again. From any thread but a sink.
    void Unsubscribe(Id id);

    // Looks at the link and the update and tells what changed: after a call, in its turn.
    void AfterCall();

    // Ends the looks between calls and the log tap, and drops every subscriber. Not in a turn of
    // the serializer (it waits for the watcher's thread, which may wait for a turn).
    void Stop();

private:
    struct Listener {
        Subscriber sub;
        uint8_t connected = 0;
        std::optional<UpdateProgress> update;  // none: the first look tells it
    };
    // Asks the control and tells the subscribers: in a turn.
    void Look();
    void LookBetweenCalls();
    void TellLog(std::string_view text);
    void Serve();

    CPrnCtrl& control_;
    CallSerializer& calls_;
    const std::chrono::milliseconds interval_;

    // Guards the tap's setting; never held by the tap itself, which runs under the log's lock.
    std::mutex tapLock_;
    bool tapped_ = false;
    std::mutex lock_;
    std::condition_variable wake_;
    std::map<Id, Listener> listeners_;
    Id nextId_ = 1;
    bool stopping_ = false;
    // A look saw an update running: the next look between calls looks, and once it has ended,
    // one more.
    bool sawUpdate_ = false;
    std::thread thread_;
};

}  // namespace prnctrl::host
