// The state watcher the front ends share, on the simulated printers: what it tells each
// subscriber, when it asks the control, and the log's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/module.h"
#include "host/call_serializer.h"
#include "host/state_watcher.h"
#include "sim/faults.h"
#include "sim/sim_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_usb_printers.h"
#include "tests/support/memory_files.h"
#include "tests/support/srecord_image.h"

namespace prnctrl::host {
namespace {

using namespace std::chrono_literals;
using Kind = StateEvent::Kind;

// What a subscriber heard, in order, with waits bounded.
class Heard {
public:
    void Add(const StateEvent& e) {
        std::lock_guard<std::mutex> g(lock_);
        switch (e.kind) {
            case Kind::Connection:
                told_.push_back("connection " + std::to_string(e.connected));
                break;
            case Kind::Update:
                told_.push_back(std::string("update ") +
                                std::string(UpdatePhaseName(e.update.phase)) + " " +
                                std::to_string(e.update.updateState));
                break;
            case Kind::Log:
                log_ += e.text;
                break;
        }
        changed_.notify_all();
    }
    std::vector<std::string> Told() {
        std::lock_guard<std::mutex> g(lock_);
        return told_;
    }
    std::string Log() {
        std::lock_guard<std::mutex> g(lock_);
        return log_;
    }
    bool WaitFor(const std::string& what, std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, limit, [&] {
            for (const std::string& t : told_) {
                if (t == what) return true;
            }
            return false;
        });
    }
    StateWatcher::Subscriber Subscriber() {
        StateWatcher::Subscriber sub;
        sub.sink = [this](const StateEvent& e) { Add(e); };
        return sub;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> told_;
    std::string log_;
};

// Counts the looks between calls (a subscriber's listening is asked at each) and lets a test
// wait for some of them.
class Ticks {
public:
    std::function<bool()> Listening(bool answer) {
        return [this, answer] {
            std::lock_guard<std::mutex> g(lock_);
            ++count_;
            changed_.notify_all();
            return answer;
        };
    }
    bool WaitForMore(int more) {
        std::unique_lock<std::mutex> l(lock_);
        const int until = count_ + more;
        return changed_.wait_for(l, 20s, [&] { return count_ >= until; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A USB printer of the simulator found through a list that counts its lookups: a look at the
// link of a USB connection is one.
class StateWatcherThreads : public ::testing::Test {
protected:
    StateWatcherThreads() { usb.Add(sim.UsbPath(0)); }
    ~StateWatcherThreads() override { watcher.Stop(); }

    uint8_t Connect() {
        uint8_t result = 0;
        calls.Run([&] {
            ctrl.Connect(3, result);
            watcher.AfterCall();
        });
        return result;
    }
    StateWatcher::Id Subscribe(StateWatcher::Subscriber sub) {
        StateWatcher::Id id = 0;
        calls.Run([&] { id = watcher.Subscribe(std::move(sub)); });
        return id;
    }
    template <typename F>
    void Call(F&& f) {
        calls.Run([&] {
            f(ctrl);
            watcher.AfterCall();
        });
    }

    test::MemoryFileSystem files;
    prnsim::SimPlatform sim{nullptr, &files, nullptr};
    prnsim::SimPrinter& printer = sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
    test::FakeUsbPrinters usb;
    Platform platform{sim.clock, sim.files, sim.devices, usb, sim.spooler};
    Module module{platform};
    CPrnCtrl ctrl{module};
    CallSerializer calls;
    StateWatcher watcher{ctrl, calls, 2ms};
};

// A link that was up before the subscriber came is no change; each later change is told once,
// whether the look after a call or the look between calls sees it first.
TEST_F(StateWatcherThreads, EachLinkChangeIsToldOnceWhoeverLooks) {
    ASSERT_EQ(Connect(), 1);
    Heard heard;
    StateWatcher::Subscriber sub = heard.Subscriber();
    sub.followLinkBetweenCalls = true;
    Subscribe(std::move(sub));
    Call([](CPrnCtrl& c) { c.put_PID(0x1234); });  // a new identifier ends the connection
    Call([](CPrnCtrl&) {});
    ASSERT_TRUE(heard.WaitFor("connection 0"));
    Call([](CPrnCtrl& c) { c.put_PID(0x0C3D); });
    ASSERT_EQ(Connect(), 1);
    ASSERT_TRUE(heard.WaitFor("connection 1"));
    // The printer goes from the list without a call: a look between calls tells it.
    usb.Clear();
    ASSERT_TRUE(heard.WaitFor("connection 0"));
    Call([](CPrnCtrl&) {});
    watcher.Stop();
    EXPECT_EQ(heard.Told(),
              (std::vector<std::string>{"connection 0", "connection 1", "connection 0"}));
}

// Between calls the watcher asks for the link only for a subscriber that follows it, and only
// while some subscriber listens; idle otherwise, it does not ask the system for its printers.
TEST_F(StateWatcherThreads, BetweenCallsTheLinkIsAskedOnlyWhenFollowedAndListenedFor) {
    ASSERT_EQ(Connect(), 1);
    struct Case {
        const char* what;
        bool follow;
        bool listening;
        bool asks;
    };
    for (const Case& c : {Case{"follows nothing", false, true, false},
                          Case{"follows, nobody listens", true, false, false},
                          Case{"follows and listens", true, true, true}}) {
        SCOPED_TRACE(c.what);
        Heard heard;
        Ticks ticks;
        StateWatcher::Subscriber sub = heard.Subscriber();
        sub.followLinkBetweenCalls = c.follow;
        sub.listening = ticks.Listening(c.listening);
        const StateWatcher::Id id = Subscribe(std::move(sub));
        const int before = usb.Listings();
        ASSERT_TRUE(ticks.WaitForMore(20));
        EXPECT_EQ(usb.Listings() > before, c.asks) << usb.Listings() - before;
        watcher.Unsubscribe(id);
    }
}

// The update as it is when a subscriber comes is told at the first look only to one that asks
// for it; a look after a call tells nothing that did not change.
TEST_F(StateWatcherThreads, TheUpdateAsItIsIsToldFirstOnlyWhenAskedFor) {
    Heard first;
    Heard later;
    StateWatcher::Subscriber sub = first.Subscriber();
    sub.tellUpdateAtFirstLook = true;
    Subscribe(std::move(sub));
    Subscribe(later.Subscriber());
    Call([](CPrnCtrl&) {});
    Call([](CPrnCtrl&) {});
    EXPECT_EQ(first.Told(), std::vector<std::string>{"update idle 0"});
    EXPECT_TRUE(later.Told().empty());
}

// The log's text reaches each subscriber as the log takes it, and no one once it let go or the
// watcher stopped.
TEST_F(StateWatcherThreads, TheLogsTextReachesTheSubscribersWhileTheyListen) {
    Heard a;
    Heard b;
    Call([](CPrnCtrl& c) { c.openLogFile(u"watched.log"); });
    Subscribe(a.Subscriber());
    const StateWatcher::Id idB = Subscribe(b.Subscriber());
    Call([](CPrnCtrl& c) { c.put_Timeout(1234); });
    watcher.Unsubscribe(idB);
    Call([](CPrnCtrl& c) { c.put_Timeout(2345); });
    watcher.Stop();
    Call([](CPrnCtrl& c) { c.put_Timeout(3456); });
    EXPECT_NE(a.Log().find("Set Timeout1234"), std::string::npos) << a.Log();
    EXPECT_NE(a.Log().find("Set Timeout2345"), std::string::npos) << a.Log();
    EXPECT_EQ(a.Log().find("Set Timeout3456"), std::string::npos) << a.Log();
    EXPECT_NE(b.Log().find("Set Timeout1234"), std::string::npos) << b.Log();
    EXPECT_EQ(b.Log().find("Set Timeout2345"), std::string::npos) << b.Log();
}

// An update on a serial printer whose pauses pass at once: its phases and the end of the link it
// closes are told between calls to a subscriber that follows nothing, and the control names the
// image's file only while the update runs.
TEST(StateWatcherUpdateThreads, AnUpdateIsToldBetweenCallsToTheEnd) {
    test::FakeClock clock;
    clock.SetManualTicks(1000);
    test::MemoryFileSystem files;
    prnsim::SimPlatform sim{&clock, &files, nullptr};
    prnsim::SimPrinter& printer = sim.AttachSerialPrinter(1, 9600);
    printer.AddFault(prnsim::Fault{prnsim::FaultKind::Firmware,
                                   int64_t(prnsim::FirmwareVerdict::Success), prnsim::kAnyRow, 1});
    Module module{sim};
    CPrnCtrl ctrl{module};
    CallSerializer calls;
    StateWatcher watcher{ctrl, calls, 2ms};
    files.Put(u"fw.mot", test::SRecordImage(20));
    uint8_t result = 0;
    calls.Run([&] { ctrl.Connect(1, result); });
    ASSERT_EQ(result, 3);
    Heard heard;
    calls.Run([&] { watcher.Subscribe(heard.Subscriber()); });
    EXPECT_FALSE(ctrl.UpdateImageFile());
    calls.Run([&] {
        ctrl.updateVersion(u"fw.mot", result);
        watcher.AfterCall();
    });
    ASSERT_EQ(result, 1);
    const std::optional<std::u16string> image = ctrl.UpdateImageFile();
    if (ctrl.GetUpdateProgress().Active()) {
        EXPECT_EQ(image, std::u16string(u"fw.mot"));
    }
    ASSERT_TRUE(heard.WaitFor("connection 0"))
        << ::testing::PrintToString(heard.Told()) << " " << UpdateWords(ctrl.GetUpdateProgress());
    ctrl.WaitForUpdate();
    EXPECT_FALSE(ctrl.UpdateImageFile());
    watcher.Stop();
    // The start is told by the look after its call, the rest by the looks between calls. An
    // update that has already closed the link by that look is told after the link's end, which
    // that look tells first.
    const std::vector<std::string> told = heard.Told();
    const auto firstUpdate = std::find_if(
        told.begin(), told.end(), [](const std::string& t) { return t.rfind("update ", 0) == 0; });
    ASSERT_NE(firstUpdate, told.end()) << ::testing::PrintToString(told);
    EXPECT_NE(*firstUpdate, "update idle 0") << ::testing::PrintToString(told);
    if (firstUpdate != told.begin()) {
        EXPECT_EQ(told.front(), "connection 0") << ::testing::PrintToString(told);
    }
    EXPECT_NE(std::find(told.begin(), told.end(), "update ended -2"), told.end())
        << ::testing::PrintToString(told);
}

}  // namespace
}  // namespace prnctrl::host
