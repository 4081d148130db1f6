// One direction of the simulator's serial line: when each byte handed over has crossed it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/uart_line.h"

namespace prnsim {
namespace {

using Clock = UartLine::Clock;
using std::chrono::nanoseconds;

const Clock::time_point kT0 = Clock::time_point() + std::chrono::hours(1);

// A byte's time at rate, exactly, in ns (10 bits a byte).
nanoseconds Bytes(double n, uint32_t rate) {
    return nanoseconds(std::llround(n * 1e10 / rate));
}

struct Handover {
    size_t bytes;
    uint32_t rate;
    nanoseconds at;  // after kT0
};

struct CrossingCase {
    const char* name;
    std::vector<Handover> handovers;
    // When each byte, in order, has crossed (after kT0).
    std::vector<nanoseconds> crossings;
};

class UartLineCrossings : public ::testing::TestWithParam<CrossingCase> {};

// Just before its time a byte has not crossed; just after it, it has, and no byte after it
// (but those of the same instant).
TEST_P(UartLineCrossings, EachByteCrossesAtItsPlaceOnTheLine) {
    UartLine line;
    for (const Handover& h : GetParam().handovers) line.Enter(h.bytes, h.rate, kT0 + h.at);
    const std::vector<nanoseconds>& crossings = GetParam().crossings;
    ASSERT_EQ(line.Size(), crossings.size());
    // Rounding may put a byte a few ns after the exact time; bytes lie microseconds apart.
    constexpr nanoseconds kRounding(3);
    for (size_t k = 0; k < crossings.size(); ++k) {
        size_t before = 0;
        size_t by = 0;
        for (nanoseconds t : crossings) {
            before += t < crossings[k] ? 1 : 0;
            by += t <= crossings[k] ? 1 : 0;
        }
        EXPECT_EQ(line.Crossed(kT0 + crossings[k] - kRounding), before) << "byte " << k;
        EXPECT_EQ(line.Crossed(kT0 + crossings[k] + kRounding), by) << "byte " << k;
    }
}

constexpr uint32_t k1200 = 1200;
constexpr uint32_t k9600 = 9600;
constexpr uint32_t k38400 = 38400;

std::vector<nanoseconds> Run(double first, size_t count, uint32_t rate, double offsetNs = 0) {
    std::vector<nanoseconds> times;
    for (size_t k = 0; k < count; ++k)
        times.push_back(nanoseconds(static_cast<int64_t>(offsetNs)) + Bytes(first + k, rate));
    return times;
}

template <typename... Parts>
std::vector<nanoseconds> Join(const Parts&... parts) {
    std::vector<nanoseconds> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UartLineCrossings,
    ::testing::Values(
        // The probe at 1200 baud: byte k crosses (k + 1) * 8.33 ms after the first started.
        CrossingCase{"IdleLine", {{10, k1200, {}}}, Run(1, 10, k1200)},
        // Handed over while the line still carries the first ones: back to back, not from
        // the time they were handed over.
        CrossingCase{"BusyLine", {{10, k9600, {}}, {5, k9600, Bytes(3, k9600)}}, Run(1, 15, k9600)},
        // Handed over after the line fell idle: they start when handed over.
        CrossingCase{"AfterAPause",
                     {{2, k9600, {}}, {2, k9600, Bytes(5, k9600)}},
                     Join(Run(1, 2, k9600), Run(6, 2, k9600))},
        // A new rate while the line is busy: the new bytes start once the old ones are gone.
        CrossingCase{"NewRateWhileBusy",
                     {{4, k9600, {}}, {4, k38400, Bytes(1, k9600)}},
                     Join(Run(1, 4, k9600),
                          Run(1, 4, k38400, static_cast<double>(Bytes(4, k9600).count())))},
        // Rate 0 moves bytes at once, but never ahead of those before them.
        CrossingCase{"InstantBehindPaced",
                     {{2, k1200, {}}, {3, 0, Bytes(0.5, k1200)}},
                     Join(Run(1, 2, k1200), std::vector<nanoseconds>(3, Bytes(2, k1200)))},
        CrossingCase{
            "Instant", {{3, 0, nanoseconds(500)}}, std::vector<nanoseconds>(3, nanoseconds(500))}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes taken off the head leave the crossing times of the rest as they were, on a run long
// enough that a careless product of its length and rate would overflow.
TEST(UartLine, TakingBytesKeepsTheTimesOfTheRest) {
    UartLine line;
    constexpr size_t kLong = 50'000'000;  // 72 minutes at 115200 baud
    line.Enter(kLong, 115200, kT0);
    const Clock::time_point last = kT0 + Bytes(kLong, 115200);
    EXPECT_EQ(line.Crossed(last - nanoseconds(2)), kLong - 1);
    EXPECT_EQ(line.Crossed(last), kLong);
    const Clock::time_point middle = kT0 + Bytes(kLong / 2.0, 115200);
    EXPECT_EQ(line.CrossedAtHead(middle + nanoseconds(1)), kLong / 2);
    for (size_t i = 0; i < 1000; ++i) line.Take(7);
    EXPECT_EQ(line.Size(), kLong - 7000);
    // Each take may move the rest later by a rounding step, never earlier.
    EXPECT_GE(line.NextCrossing(), kT0 + Bytes(7001, 115200) - nanoseconds(1));
    EXPECT_LE(line.NextCrossing(), kT0 + Bytes(7001, 115200) + nanoseconds(1001));
    EXPECT_EQ(line.Crossed(last - nanoseconds(2)), kLong - 7000 - 1);
    EXPECT_EQ(line.Crossed(last + nanoseconds(1001)), kLong - 7000);
}

// Only the bytes of the head's rate are handed over together; the rest follow at theirs.
TEST(UartLine, TheHeadIsOneRateAtATime) {
    UartLine line;
    EXPECT_EQ(line.NextCrossing(), Clock::time_point::max());
    EXPECT_EQ(line.HeadRate(), 0u);
    line.Enter(2, k9600, kT0);
    line.Enter(3, k38400, kT0);
    const Clock::time_point all = kT0 + Bytes(2, k9600) + Bytes(3, k38400) + nanoseconds(3);
    EXPECT_EQ(line.Crossed(all), 5u);
    EXPECT_EQ(line.HeadRate(), k9600);
    EXPECT_EQ(line.CrossedAtHead(all), 2u);
    EXPECT_NEAR((line.NextCrossing() - kT0).count(), Bytes(1, k9600).count(), 1);
    line.Take(2);
    EXPECT_EQ(line.HeadRate(), k38400);
    EXPECT_EQ(line.CrossedAtHead(all), 3u);
    line.Take(3);
    EXPECT_TRUE(line.Empty());
}

// The transport looks again once the head has crossed, and lets the bytes that cross within a
// slice after it wait for the last of them, so that a stream costs a wake-up per slice.
TEST(UartLine, NextLookWaitsForTheHeadAndGathersASlice) {
    constexpr auto kSlice = std::chrono::milliseconds(4);
    UartLine line;
    EXPECT_EQ(line.NextLook(kT0, kSlice), Clock::time_point::max());
    // The probe at 9600 baud: 10.4 ms, more than a slice.
    line.Enter(10, k9600, kT0);
    EXPECT_EQ(line.NextLook(kT0, kSlice), kT0 + kSlice);
    // Within a slice of its end: the last byte's own time.
    const auto late = kT0 + std::chrono::milliseconds(8);
    EXPECT_EQ(line.NextLook(late, kSlice), line.LastCrossing());
    EXPECT_NEAR((line.LastCrossing() - kT0).count(), Bytes(10, k9600).count(), 1);
    // A byte takes longer than the slice at 1200 baud: never before the head has crossed.
    UartLine slow;
    slow.Enter(2, k1200, kT0);
    EXPECT_EQ(slow.NextLook(kT0, kSlice), slow.NextCrossing());
}

// A purge: what was on the line is gone, and the line is free for what comes next.
TEST(UartLine, ClearedLineStartsAfresh) {
    UartLine line;
    line.Enter(100, k1200, kT0);
    line.Clear();
    EXPECT_TRUE(line.Empty());
    EXPECT_EQ(line.Size(), 0u);
    line.Enter(1, k1200, kT0 + Bytes(1, k1200));
    EXPECT_NEAR((line.NextCrossing() - kT0).count(), Bytes(2, k1200).count(), 1);
}

}  // namespace
}  // namespace prnsim
