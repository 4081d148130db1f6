#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "control/prn_ctrl.h"
#include "host/call_serializer.h"
#include "host/printer_choice.h"
#include "host/session.h"
#include "host/state_watcher.h"

namespace prnctrl::python {

using host::PrinterChoice;
using host::Transport;

// What a callback of on_event hears about.
struct Event {
    enum class Kind : uint8_t { Log, Connection, UpdateState, Lost };
    Kind kind = Kind::Log;
    std::string text;   // Log: the piece of text the log took, one character per byte
    int64_t value = 0;  // Connection: isConnected; UpdateState: updateState; Lost: the count
    // UpdateState: the update in one look, updateState among it.
    UpdateProgress update;
};

// The most events waiting for the sink: past it the oldest are dropped, and the sink hears how
// many before the next one (a Lost event), so that a slow sink beside a busy log does not grow
// the process without bound.
constexpr size_t kMaxQueuedEvents = 1024;

// A call on a session that was closed.
class ClosedError : public std::logic_error {
public:
    ClosedError() : std::logic_error("the control is closed") {}
};

// One Python Control: the host's session on the printer of its choice, its calls one at a time
// whichever thread calls (as in the control's apartment), and the thread that hands the state
// watcher's events to the Python side.
class Session {
public:
    using EventSink = std::function<void(const Event&)>;

    // Opens the log of choice.log, maps the device path and sets the USB identifiers; throws
    // std::runtime_error when one of them cannot be carried out.
    explicit Session(const PrinterChoice& choice);
    // Closes, as Close does.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs f(control) as the only call in progress, on this thread; afterwards tells the event
    // sink what changed. Throws ClosedError after Close.
    template <typename F>
    auto Call(F&& f) {
        using R = std::invoke_result_t<F&, CPrnCtrl&>;
        std::optional<R> result;
        const bool ran = calls_.Run([&] {
            if (closed_) throw ClosedError();
            struct After {
                Session& s;
                ~After() {
                    if (s.watcher_) s.watcher_->AfterCall();
                }
            } after{*this};
            result.emplace(f(host_.ctrl()));
        });
        if (!ran) throw ClosedError();
        return std::move(*result);
    }

    // From now on events go to sink, on a thread of the session's own; sink is called with no
    // lock of the session held, so it may call into the session. Replaces an earlier sink.
    void SetEventSink(EventSink sink);

    // Stops the event thread (events not yet handed on are dropped), waits for a running
    // firmware update to end, closes the port and saves and closes the log of choice.log. Later
    // calls throw ClosedError. Called on the event thread itself (from the sink), it only marks
    // the thread to stop: the thread ends once the sink returns.
    void Close();
    bool closed() const { return closed_; }

    // The Connect port type for the transport of the choice; -1 for none.
    int PortType() const;
    const PrinterChoice& choice() const { return host_.choice(); }

private:
    struct Pump;

    void StopEvents();

    host::Session host_;
    host::CallSerializer calls_;
    // Made with the first sink; watches until the session closes.
    std::unique_ptr<host::StateWatcher> watcher_;
    std::atomic<bool> closed_{false};  // set in a turn of calls_
    // Shared with the event thread, which may outlive the session when the session is
    // destroyed from its sink.
    std::shared_ptr<Pump> pump_;
};

}  // namespace prnctrl::python
