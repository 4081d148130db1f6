#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "control/module.h"
#include "control/prn_ctrl.h"
#include "platform/platform.h"
#include "platform/system_devices.h"

namespace prnsim {
class SimPlatform;
}

namespace prnctrl::python {

// Where the printer is, as prnctl's options say it.
enum class Transport : uint8_t {
    None,      // nothing chosen: Connect still tries whatever its port type names
    Any,       // sim=True: USB, then LPT1, as Connect(0)
    Serial,    // serial=PATH, sim="serial"
    Parallel,  // parallel=PATH, sim="parallel"
    Usb,       // usb=..., sim="usb"
};

struct SessionOptions {
    bool sim = false;
    Transport transport = Transport::None;
    std::string devicePath;  // serial=, parallel=
    std::optional<uint16_t> vid;
    std::optional<uint16_t> pid;
    std::optional<std::string> log;
};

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

// One Python Control: its platform (the system's, or the simulated printers of sim=), its
// module and its control object, and the thread that hands events to the Python side. Members
// run one at a time, whichever thread calls, as in the control's apartment.
class Session {
public:
    using EventSink = std::function<void(const Event&)>;

    // Opens the log of options.log, maps the device path and sets the USB identifiers; throws
    // std::runtime_error when one of them cannot be carried out.
    explicit Session(const SessionOptions& options);
    // Closes, as Close does.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs f(control) as the only call in progress; afterwards tells the event sink whether the
    // connection changed. Throws ClosedError after Close.
    template <typename F>
    auto Call(F&& f) {
        std::lock_guard<std::mutex> g(calls_);
        if (closed_) throw ClosedError();
        struct After {
            Session& s;
            ~After() { s.LookAtStateLocked(); }
        } after{*this};
        return f(*ctrl_);
    }

    // From now on events go to sink, on a thread of the session's own; sink is called with no
    // lock of the session held, so it may call into the session. Replaces an earlier sink.
    void SetEventSink(EventSink sink);

    // Stops the event thread (events not yet handed on are dropped), waits for a running
    // firmware update to end, closes the port and saves and closes the log of options.log. Later
    // calls throw ClosedError. Called on the event thread itself (from the sink), it only marks
    // the thread to stop: the thread ends once the sink returns.
    void Close();
    bool closed() const { return closed_; }

    // The Connect port type for the transport of the options; -1 for none.
    int PortType() const;
    const SessionOptions& options() const { return options_; }

private:
    struct Pump;

    // Hands a connection or progress change to the events. Called with calls_ held.
    void LookAtStateLocked();
    // The event thread's look between calls, while an update runs: skipped while a call is in
    // progress, which looks itself when it ends.
    void PollState();
    void StopEvents();
    void MapDevice();

    SessionOptions options_;
    std::unique_ptr<prnsim::SimPlatform> sim_;
    // The system's devices with the path of serial= or parallel=, for this session alone.
    SystemDevices devices_;
    std::unique_ptr<Platform> platform_;
    std::unique_ptr<Module> module_;
    std::unique_ptr<CPrnCtrl> ctrl_;
    std::mutex calls_;
    std::atomic<bool> closed_{false};  // set under calls_
    int64_t lastConnected_ = -1;
    // The update as last told: a change of its state, phase or ending is an event.
    UpdateProgress lastUpdate_;
    bool watchingUpdate_ = false;  // under calls_: the event thread looks between calls
    // Shared with the event thread, which may outlive the session when the session is
    // destroyed from its sink.
    std::shared_ptr<Pump> pump_;
};

}  // namespace prnctrl::python
