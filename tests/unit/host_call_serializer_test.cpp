// The call serializer the front ends share: calls one at a time in the order they come, whether
// a thread runs its own call in its turn or hands one in to the serializer's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/call_serializer.h"

namespace prnctrl::host {
namespace {

using namespace std::chrono_literals;
using Worker = CallSerializer::Worker;

// A call that holds the turn until released.
struct Holder {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    // Waits, bounded, for the call to have its turn.
    bool WaitStarted() { return started.get_future().wait_for(10s) == std::future_status::ready; }
    void Hold() {
        started.set_value();
        released.wait_for(30s);
    }
};

// Calls from several threads run one at a time, each thread's in the order it handed them in,
// and the threads that run their own calls in their turn mix with them without overlapping.
TEST(CallSerializerThreads, CallsRunOneAtATimeInTheOrderTheyCame) {
    CallSerializer calls(Worker::Own);
    std::mutex lock;
    std::vector<std::vector<int>> seen(6);
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> ran{0};
    const auto work = [&](size_t t, int i) {
        if (++running > 1) ++overlaps;
        {
            std::lock_guard<std::mutex> g(lock);
            seen[t].push_back(i);
        }
        --running;
        ++ran;
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                calls.Submit([&, t, i] { work(t, i); },
                             [] { ADD_FAILURE() << "refused while open"; });
            }
        });
    }
    for (size_t t = 4; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) EXPECT_TRUE(calls.Run([&] { work(t, i); }));
        });
    }
    for (auto& t : threads) t.join();
    calls.WaitIdle();
    EXPECT_EQ(ran, 300);
    EXPECT_EQ(overlaps, 0);
    for (const auto& order : seen) {
        ASSERT_EQ(order.size(), 50u);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
}

// A call handed in runs on the serializer's thread, a call in Run on its own; the turn goes to
// whoever came first, whichever way it came.
TEST(CallSerializerThreads, TheTurnGoesInArrivalOrderAcrossBothWays) {
    CallSerializer calls(Worker::Own);
    Holder holder;
    std::thread first([&] { calls.Run([&] { holder.Hold(); }); });
    ASSERT_TRUE(holder.WaitStarted());
    std::mutex lock;
    std::vector<std::string> order;
    std::thread::id handedInOn;
    std::promise<void> handedInRan;
    calls.Submit(
        [&] {
            handedInOn = std::this_thread::get_id();
            std::lock_guard<std::mutex> g(lock);
            order.push_back("handed in");
            handedInRan.set_value();
        },
        [] { ADD_FAILURE() << "refused while open"; });
    // Comes after the call handed in, which waits behind the first.
    std::thread::id runOn;
    std::thread second([&] {
        calls.Run([&] {
            runOn = std::this_thread::get_id();
            std::lock_guard<std::mutex> g(lock);
            order.push_back("run");
        });
    });
    const std::thread::id secondId = second.get_id();
    holder.release.set_value();
    first.join();
    second.join();
    ASSERT_EQ(handedInRan.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"handed in", "run"}));
    EXPECT_EQ(runOn, secondId);
    EXPECT_NE(handedInOn, secondId);
    EXPECT_NE(handedInOn, std::this_thread::get_id());
}

// Closing answers what waits at once, on the closing thread, while the call in progress goes on;
// what comes later is refused at once; Run still takes its turn until the serializer ends.
TEST(CallSerializerThreads, CloseRefusesTheWaitingCallsAtOnceAndLetsTheOneInProgressEnd) {
    CallSerializer calls(Worker::Own);
    Holder holder;
    std::atomic<bool> firstEnded{false};
    calls.Submit(
        [&] {
            holder.Hold();
            firstEnded = true;
        },
        [] { ADD_FAILURE() << "the call in progress was refused"; });
    ASSERT_TRUE(holder.WaitStarted());
    std::atomic<int> ran{0};
    std::vector<std::thread::id> refusedOn;
    for (int i = 0; i < 5; ++i) {
        calls.Submit([&] { ++ran; }, [&] { refusedOn.push_back(std::this_thread::get_id()); });
    }
    EXPECT_EQ(calls.Waiting(), 5u);
    calls.Close();
    EXPECT_EQ(refusedOn, std::vector<std::thread::id>(5, std::this_thread::get_id()));
    EXPECT_FALSE(firstEnded) << "the refusals waited for the call in progress";
    EXPECT_EQ(calls.Waiting(), 0u);
    bool lateRefused = false;
    calls.Submit([&] { ++ran; }, [&] { lateRefused = true; });
    EXPECT_TRUE(lateRefused);

    // A look waits for the call in progress, then runs.
    std::thread releaser([&] { holder.release.set_value(); });
    bool looked = false;
    EXPECT_TRUE(calls.Run([&] { looked = firstEnded.load(); }));
    EXPECT_TRUE(looked);
    releaser.join();
    calls.WaitIdle();
    EXPECT_EQ(ran, 0);
    calls.Join();
    EXPECT_FALSE(calls.Run([] { ADD_FAILURE() << "ran after the end"; }));
}

// Join ends the waits for a turn (they run nothing) and returns once the call in progress has.
TEST(CallSerializerThreads, JoinEndsTheWaitsAndWaitsForTheCallInProgress) {
    CallSerializer calls;
    Holder holder;
    std::atomic<bool> holderEnded{false};
    std::thread first([&] {
        calls.Run([&] {
            holder.Hold();
            holderEnded = true;
        });
    });
    ASSERT_TRUE(holder.WaitStarted());
    std::promise<bool> waiterRan;
    std::shared_future<bool> waiterDone = waiterRan.get_future().share();
    std::thread waiter([&] { waiterRan.set_value(calls.Run([] {})); });
    std::thread releaser([&] {
        // The waiter is told first that it gets no turn; the holder ends after.
        EXPECT_EQ(waiterDone.wait_for(10s), std::future_status::ready);
        holder.release.set_value();
    });
    calls.Join();
    EXPECT_TRUE(holderEnded);
    releaser.join();
    waiter.join();
    first.join();
    EXPECT_FALSE(waiterDone.get());
}

// A call's exception comes out of Run, and the turn passes on; a try takes the turn only when no
// one has it or waits for it.
TEST(CallSerializerThreads, ExceptionsPassTheTurnOnAndATryNeverWaits) {
    CallSerializer calls;
    EXPECT_THROW(calls.Run([] { throw std::runtime_error("closed"); }), std::runtime_error);
    bool ran = false;
    EXPECT_TRUE(calls.TryRun([&] { ran = true; }));
    EXPECT_TRUE(ran);

    Holder holder;
    std::thread first([&] { calls.Run([&] { holder.Hold(); }); });
    ASSERT_TRUE(holder.WaitStarted());
    EXPECT_FALSE(calls.TryRun([] { ADD_FAILURE() << "ran beside the call in progress"; }));
    holder.release.set_value();
    first.join();
    EXPECT_TRUE(calls.TryRun([] {}));
}

// Without a thread of its own, a call handed in is refused at once and never runs.
TEST(CallSerializerThreads, WithoutAWorkerHandedInCallsAreRefused) {
    CallSerializer calls(Worker::None);
    bool refused = false;
    calls.Submit([] { ADD_FAILURE() << "ran without a worker"; }, [&] { refused = true; });
    EXPECT_TRUE(refused);
    EXPECT_EQ(calls.Waiting(), 0u);
}

}  // namespace
}  // namespace prnctrl::host
