#include "python/session.h"

#include <chrono>
#include <vector>

#include "members/member_table.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "sim/front_end_printers.h"
#include "sim/sim_platform.h"

namespace prnctrl::python {

namespace {

// How often the event thread looks at the connection and the update's progress between calls:
// the update thread changes both without a call.
constexpr auto kStatePoll = std::chrono::milliseconds(50);

}  // namespace

struct Session::Pump {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Event> queue;
    uint64_t lost = 0;  // dropped since the sink last heard of it
    bool stop = false;
    EventSink sink;
    std::thread thread;

    void Push(Event e) {
        {
            std::lock_guard<std::mutex> g(lock);
            if (stop) return;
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

Session::Session(const SessionOptions& options) : options_(options) {
    if (options_.sim) {
        sim_ = std::make_unique<prnsim::SimPlatform>();
        prnsim::AttachFrontEndPrinters(*sim_);
    }
    if (!options_.sim && !options_.devicePath.empty()) MapDevice();
    Platform& base = sim_ ? sim_->AsPlatform() : SystemPlatform();
    IDeviceProvider& devices = sim_ ? base.devices : static_cast<IDeviceProvider&>(devices_);
    platform_ = std::make_unique<Platform>(
        Platform{base.clock, base.files, devices, base.usb, base.spooler, base.dialogs});
    module_ = std::make_unique<Module>(*platform_);
    ctrl_ = std::make_unique<CPrnCtrl>(*module_);
    if (options_.log) {
        ctrl_->openLogFile(Utf8ToUtf16(*options_.log));
        if (!module_->TheLogFile.HasFile()) {
            throw std::runtime_error("cannot create the log file '" + *options_.log + "'");
        }
    }
    if (options_.vid) ctrl_->put_VID(*options_.vid);
    if (options_.pid) ctrl_->put_PID(*options_.pid);
}

Session::~Session() {
    Close();
}

void Session::MapDevice() {
    const bool serial = options_.transport == Transport::Serial;
    if (!serial && options_.transport != Transport::Parallel) return;
    // COMn and LPTn of the initial port index, which the module is about to take.
    devices_.MapPort(serial ? DeviceKind::Serial : DeviceKind::Parallel,
                     ControlProperties{}.portIndex.load(), options_.devicePath);
}

int Session::PortType() const {
    switch (options_.transport) {
        case Transport::Any:
            return members::kConnectUsbThenLpt1;
        case Transport::Serial:
            return members::kConnectSerial;
        case Transport::Parallel:
            return members::kConnectParallel;
        case Transport::Usb:
            return members::kConnectUsb;
        case Transport::None:
            break;
    }
    return -1;
}

void Session::LookAtStateLocked() {
    if (!pump_ || closed_) return;
    const UpdateProgress update = ctrl_->GetUpdateProgress();
    if (update.Active()) watchingUpdate_ = true;
    uint8_t connected = 0;
    ctrl_->get_isConnected(connected);
    if (connected != lastConnected_) {
        lastConnected_ = connected;
        pump_->Push(Event{Event::Kind::Connection, {}, connected, {}});
    }
    if (update.updateState != lastUpdate_.updateState || update.phase != lastUpdate_.phase ||
        update.ending != lastUpdate_.ending) {
        lastUpdate_ = update;
        pump_->Push(Event{Event::Kind::UpdateState, {}, update.updateState, update});
    }
}

void Session::PollState() {
    std::unique_lock<std::mutex> l(calls_, std::try_to_lock);
    if (!l.owns_lock()) return;
    // Between calls only the update thread changes what the events tell: looked at while it
    // runs, and once after it ended (it ends by closing the port). Otherwise nothing is asked,
    // so that an idle control does not ask the system about its USB devices all the time.
    const bool running = ctrl_->GetUpdateProgress().Active();
    if (!running && !watchingUpdate_) return;
    LookAtStateLocked();
    watchingUpdate_ = running;
}

void Session::SetEventSink(EventSink sink) {
    std::lock_guard<std::mutex> g(calls_);
    if (closed_) throw ClosedError();
    if (pump_) {
        std::lock_guard<std::mutex> p(pump_->lock);
        pump_->sink = std::move(sink);
        return;
    }
    auto pump = std::make_shared<Pump>();
    pump->sink = std::move(sink);
    uint8_t connected = 0;
    ctrl_->get_isConnected(connected);
    lastConnected_ = connected;
    lastUpdate_ = ctrl_->GetUpdateProgress();
    // Runs under the log's lock: only queues.
    module_->TheLogFile.SetObserver([p = pump.get()](std::string_view text) {
        p->Push(Event{Event::Kind::Log, std::string(text), 0, {}});
    });
    // The thread keeps the pump; it reaches the session only while the pump is not stopped,
    // and whoever stops it from another thread joins it first.
    pump->thread = std::thread([this, p = pump] {
        for (;;) {
            std::unique_lock<std::mutex> l(p->lock);
            p->changed.wait_for(l, kStatePoll, [&] { return p->stop || !p->queue.empty(); });
            if (p->stop) return;
            std::deque<Event> batch;
            batch.swap(p->queue);
            if (p->lost != 0) {
                batch.push_front(Event{Event::Kind::Lost, {}, static_cast<int64_t>(p->lost), {}});
                p->lost = 0;
            }
            EventSink sink = p->sink;
            l.unlock();
            for (const Event& e : batch) {
                if (p->Stopped()) return;
                sink(e);
            }
            if (p->Stopped()) return;
            PollState();
        }
    });
    pump_ = std::move(pump);
}

void Session::StopEvents() {
    std::shared_ptr<Pump> pump;
    {
        std::lock_guard<std::mutex> g(calls_);
        if (!pump_) return;
        module_->TheLogFile.SetObserver(nullptr);
        pump = std::move(pump_);
    }
    {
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
    std::lock_guard<std::mutex> g(calls_);
    if (closed_) return;
    closed_ = true;
    // An update goes on to its end: stopping it half way could leave the printer without working
    // firmware. Each of its steps is bounded, so is this.
    if (module_->firmware.Running()) module_->firmware.Wait();
    module_->CloseActivePort();
    if (options_.log) {
        ctrl_->saveLogFile();
        ctrl_->closeLogfile();
    }
}

}  // namespace prnctrl::python
