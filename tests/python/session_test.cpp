#include "python/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace prnctrl::python {
namespace {

using namespace std::chrono_literals;

PrinterChoice SimUsb() {
    PrinterChoice o;
    o.sim = true;
    o.transport = Transport::Usb;
    return o;
}

// The events a sink got, and the threads it got them on.
struct Heard {
    // Guards both vectors, which the sink fills while the test thread reads; entry i of one
    // belongs to entry i of the other.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> events;
    std::vector<std::thread::id> threads;

    void Add(const Event& e) {
        {
            std::lock_guard<std::mutex> g(lock);
            events.push_back(e);
            threads.push_back(std::this_thread::get_id());
        }
        changed.notify_all();
    }
    // Searches everything heard so far, so an event that arrived before the call counts too. It
    // returns false after 10 s without a match.
    bool WaitFor(Event::Kind kind, int64_t value) {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, 10s, [&] {
            for (const Event& e : events) {
                if (e.kind == kind && e.value == value) return true;
            }
            return false;
        });
    }
};

uint8_t Connect(Session& s, uint32_t portType) {
    uint8_t result = 0;
    s.Call([&](CPrnCtrl& c) { return c.Connect(portType, result); });
    return result;
}

TEST(PythonSessionThreads, EventsComeOnTheSessionsThreadWhoseSinkMayCallIn) {
    Session s(SimUsb());
    Heard heard;
    std::atomic<int> answered{0};
    s.SetEventSink([&](const Event& e) {
        uint32_t timeout = 0;
        // Calling in from the sink would deadlock if events were delivered while the session still
        // held off other calls.
        s.Call([&](CPrnCtrl& c) { return c.get_Timeout(timeout); });
        if (timeout == 5000) ++answered;
        // Recorded only after the count above, so an event that WaitFor has seen is already
        // counted.
        heard.Add(e);
    });
    EXPECT_EQ(Connect(s, 3), 1);
    ASSERT_TRUE(heard.WaitFor(Event::Kind::Connection, 1));
    s.Call([](CPrnCtrl& c) { return c.put_PID(7); });
    ASSERT_TRUE(heard.WaitFor(Event::Kind::Connection, 0));
    // Closed before comparing, as an event halfway through the sink would be counted in answered
    // but not yet be in the list.
    s.Close();
    std::lock_guard<std::mutex> g(heard.lock);
    EXPECT_EQ(answered.load(), static_cast<int>(heard.events.size()));
    for (std::thread::id id : heard.threads) {
        EXPECT_EQ(id, heard.threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(PythonSessionThreads, CallsFromSeveralThreadsRunOneAtATime) {
    Session s(SimUsb());
    ASSERT_EQ(Connect(s, 3), 1);
    s.SetEventSink([](const Event&) {});
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    auto work = [&](uint32_t timeout) {
        for (int i = 0; i < 50; ++i) {
            s.Call([&](CPrnCtrl& c) {
                // fetch_add returns the value before the addition: 0 when this call is alone, 1
                // when the other thread is inside too.
                if (inside.fetch_add(1) != 0) ++overlaps;
                c.put_Timeout(timeout);
                uint32_t read = 0;
                c.get_Timeout(read);
                std::optional<std::vector<uint8_t>> value;
                c.getEDSVal(5, value);
                // Each thread writes its own Timeout, so reading 2000 after writing 1000 betrays
                // interleaving. A missing settings value is counted here as well.
                if (read != timeout || !value) ++overlaps;
                inside.fetch_sub(1);
                return kSOk;
            });
        }
    };
    std::thread a(work, 1000);
    std::thread b(work, 2000);
    a.join();
    b.join();
    EXPECT_EQ(overlaps.load(), 0);
}

// Ending the session from its own sink: the close, or the last owner letting go there.
TEST(PythonSessionThreads, ASinkMayEndItsSession) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        auto s = std::make_unique<Session>(SimUsb());
        std::mutex lock;
        std::condition_variable changed;
        bool called = false;  // the caller is out of the session
        bool ended = false;
        s->SetEventSink([&](const Event& e) {
            if (e.kind != Event::Kind::Connection || e.value != 1) return;
            {
                // Holds the sink until the test thread has left Connect; otherwise the session
                // could be destroyed while a call is still running in it.
                std::unique_lock<std::mutex> l(lock);
                changed.wait_for(l, 10s, [&] { return called; });
            }
            if (destroy) {
                s.reset();
            } else {
                s->Close();
            }
            // Notifying under the lock keeps the test body from returning and destroying the
            // condition variable before notify_all is done.
            std::lock_guard<std::mutex> g(lock);
            ended = true;
            changed.notify_all();
        });
        EXPECT_EQ(Connect(*s, 3), 1);
        std::unique_lock<std::mutex> l(lock);
        called = true;
        changed.notify_all();
        // The wait releases the mutex, which the sink needs both to see called and to set ended.
        ASSERT_TRUE(changed.wait_for(l, 10s, [&] { return ended; }));
        // In the destroyed round s is null by now, so only the closed session can be asked.
        if (!destroy) {
            EXPECT_TRUE(s->closed());
            EXPECT_THROW(Connect(*s, 3), ClosedError);
        }
    }
}

// A sink that keeps up with nothing beside a busy log: the oldest events go, the sink hears how
// many, and what waits stays within the bound.
TEST(PythonSessionThreads, ASlowSinkLosesTheOldestEventsAndHearsHowMany) {
    PrinterChoice o = SimUsb();
    const std::string log = "/tmp/prnctrl_session_" + std::to_string(::getpid()) + ".log";
    o.log = log;
    {
        Session s(o);
        std::mutex lock;
        std::condition_variable changed;
        bool release = false;
        Heard heard;
        s.SetEventSink([&](const Event& e) {
            {
                std::unique_lock<std::mutex> l(lock);
                changed.wait_for(l, 30s, [&] { return release; });
            }
            heard.Add(e);
        });
        ASSERT_EQ(Connect(s, 3), 1);
        // Far more than the bound twice over (the batch the event thread took first is bounded
        // too), whichever event the thread blocks on.
        for (int i = 0; i < 1000; ++i) {
            std::optional<std::vector<uint8_t>> value;
            s.Call([&](CPrnCtrl& c) { return c.getEDSVal(0, value); });
        }
        // The newest event: once it is heard, every drop before it has been told.
        s.Call([](CPrnCtrl& c) { return c.put_PID(7); });
        {
            std::lock_guard<std::mutex> g(lock);
            release = true;
        }
        changed.notify_all();
        ASSERT_TRUE(heard.WaitFor(Event::Kind::Connection, 0));
        std::unique_lock<std::mutex> l(heard.lock);
        int64_t lost = 0;
        for (const Event& e : heard.events) {
            if (e.kind == Event::Kind::Lost) lost += e.value;
        }
        EXPECT_GT(lost, 1000);
        // The batch taken with the first event, then at most the queue's bound: nothing waited
        // beyond it.
        EXPECT_LE(heard.events.size(), 2 * kMaxQueuedEvents + 2);
        l.unlock();
        s.Close();
    }
    std::remove(log.c_str());
}

TEST(PythonSessionThreads, AClosedSessionRefusesCalls) {
    Session s(SimUsb());
    ASSERT_EQ(Connect(s, 3), 1);
    s.Close();
    EXPECT_TRUE(s.closed());
    EXPECT_THROW(s.SetEventSink([](const Event&) {}), ClosedError);
    uint8_t connected = 1;
    EXPECT_THROW(s.Call([&](CPrnCtrl& c) { return c.get_isConnected(connected); }), ClosedError);
}

}  // namespace
}  // namespace prnctrl::python
