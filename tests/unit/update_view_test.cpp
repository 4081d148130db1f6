#include "cli/update_view.h"

#include <gtest/gtest.h>

namespace prnctrl::cli {
namespace {

// A line that takes 4 KiB every half second, then stalls, then takes a burst: the estimate is
// the rate over the last seconds, so the stall shows within the window, and the burst moves it
// by what it adds over the window rather than by its own rate.
TEST(RateEstimate, AveragesTheLastSeconds) {
    RateEstimate r;
    EXPECT_FALSE(r.BytesPerSecond());
    r.Add(0.0, 0);
    r.Add(0.2, 0);
    EXPECT_FALSE(r.BytesPerSecond());  // no bytes yet, and too short a span
    uint32_t sent = 0;
    for (int k = 1; k <= 20; ++k) {
        sent += 4096;
        r.Add(k * 0.5, sent);
    }
    ASSERT_TRUE(r.BytesPerSecond());
    EXPECT_NEAR(*r.BytesPerSecond(), 8192.0, 1.0);
    // A stall of 2.5 s: half the window without bytes.
    for (int k = 1; k <= 5; ++k) r.Add(10.0 + k * 0.5, sent);
    EXPECT_NEAR(*r.BytesPerSecond(), 4096.0, 500.0);
    // One quick burst moves it by that burst over the window, not by the burst's own rate.
    sent += 8192;
    r.Add(12.6, sent);
    EXPECT_LT(*r.BytesPerSecond(), 8192.0);
}

TEST(RateEstimate, TheBarShowsTheRateAndTimeLeftOnlyWithARate) {
    EXPECT_EQ(ProgressBar(0, 1000, std::nullopt),
              "[------------------------------]   0.0%  0/1000 bytes");
    EXPECT_EQ(ProgressBar(500, 1000, 100.0),
              "[###############---------------]  50.0%  500/1000 bytes  0.1 KiB/s  0:05 left");
    // More than the image never overfills the bar.
    EXPECT_EQ(ProgressBar(2000, 1000, std::nullopt).substr(0, 39),
              "[##############################] 100.0%");
    EXPECT_EQ(Duration(3725), "1:02:05");
    EXPECT_EQ(Duration(-3), "0:00");
    EXPECT_EQ(VerdictWaitSeconds(false), 10u);
    EXPECT_EQ(VerdictWaitSeconds(true), 15u);
}

}  // namespace
}  // namespace prnctrl::cli
