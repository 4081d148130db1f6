// The platform's address wait, under the port's wait objects: no wake lost, every sleeper woken,
// and a deadline that ends a sleep nobody wakes.
#include "platform/address_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace prnctrl::test {
namespace {

using Clock = std::chrono::steady_clock;
// Far beyond any case: a sleep that reaches it was never woken.
constexpr auto kNever = std::chrono::hours(1);
// How long a case waits for a sleeper that should have returned before it calls it stuck.
constexpr auto kStuck = std::chrono::seconds(30);

TEST(AddressWaitThreadTest, ASleepAfterTheWordChangedReturnsAtOnce) {
    AddressWait wait;
    const uint32_t seen = wait.Value();
    wait.WakeAll();  // between the look and the sleep
    auto sleeper = std::async(std::launch::async, [&] { wait.SleepWhile(seen, kNever); });
    const bool returned = sleeper.wait_for(kStuck) == std::future_status::ready;
    if (!returned) wait.WakeAll();
    EXPECT_TRUE(returned) << "slept although the word had changed";
}

TEST(AddressWaitThreadTest, ASleepNobodyWakesEndsAtItsDeadline) {
    AddressWait wait;
    auto sleeper = std::async(
        std::launch::async, [&] { wait.SleepWhile(wait.Value(), std::chrono::milliseconds(20)); });
    const bool returned = sleeper.wait_for(kStuck) == std::future_status::ready;
    if (!returned) wait.WakeAll();
    EXPECT_TRUE(returned) << "slept past its deadline";
}

class AddressWaitSleepersTest : public ::testing::TestWithParam<int> {};

// Each sleeper waits for a flag as a port's waits do: it reads the word, looks, then sleeps.
TEST_P(AddressWaitSleepersTest, WakeAllWakesEverySleeper) {
    AddressWait wait;
    std::atomic<bool> go{false};
    std::atomic<int> awake{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < GetParam(); ++i) {
        sleepers.emplace_back([&] {
            for (;;) {
                const uint32_t seen = wait.Value();
                if (go.load()) break;
                wait.SleepWhile(seen, kNever);
            }
            awake.fetch_add(1);
        });
    }
    // Not needed for the result (a sleeper that comes late sees the flag), but it makes the
    // wake reach threads that are asleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    go.store(true);
    wait.WakeAll();
    const auto stuck = Clock::now() + kStuck;
    while (awake.load() < GetParam() && Clock::now() < stuck) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(awake.load(), GetParam()) << "a sleeper missed the wake";
    // Frees any that did not wake, so the case ends either way.
    while (awake.load() < GetParam()) wait.WakeAll();
    for (std::thread& t : sleepers) t.join();
}

INSTANTIATE_TEST_SUITE_P(Sleepers, AddressWaitSleepersTest, ::testing::Values(1, 4),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace prnctrl::test
