// Who a stop signal goes to: the claim of a program that waits for one (the bridge), else the
// handler of the run (prnctl's stop). Driven through the delivery that the system's watch calls,
// so no signal is raised in the test process.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace prnctrl::test {
namespace {

using Seen = std::vector<std::pair<int, bool>>;
Seen handled;

void Record(int code, bool ending) {
    handled.emplace_back(code, ending);
}

struct Delivery {
    int code;
    bool ending;
};

struct ClaimCase {
    const char* what;
    bool claim;
    std::vector<Delivery> deliveries;
    int claimed;  // the code the claim took, 0 for none
    Seen handler;
};

class StopSignalClaimTest : public ::testing::TestWithParam<ClaimCase> {
protected:
    void SetUp() override {
        handled.clear();
        detail::SetStopHandler(Record);
    }
    void TearDown() override { detail::SetStopHandler(nullptr); }
};

TEST_P(StopSignalClaimTest, GoesToTheClaimOnceThenToTheHandler) {
    const ClaimCase& c = GetParam();
    std::optional<StopSignalClaim> claim;
    if (c.claim) claim.emplace();
    for (const Delivery& d : c.deliveries) detail::DeliverStopSignal(d.code, d.ending);
    if (c.claimed != 0) {
        EXPECT_EQ(claim->Wait(), c.claimed) << c.what;
    }
    EXPECT_EQ(handled, c.handler) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Deliveries, StopSignalClaimTest,
    ::testing::Values(
        ClaimCase{"no claim", false, {{130, false}, {143, false}}, 0, {{130, false}, {143, false}}},
        ClaimCase{"claimed", true, {{143, false}}, 143, {}},
        ClaimCase{
            "only the first is claimed", true, {{130, false}, {130, false}}, 130, {{130, false}}},
        // The process ends anyway: the run's handler writes out what it must.
        ClaimCase{"the console closing", true, {{143, true}, {129, false}}, 129, {{143, true}}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(StopSignalClaimTest, AClaimEndedTakesNoMore) {
    { StopSignalClaim claim; }
    detail::DeliverStopSignal(130, false);
    EXPECT_EQ(handled, (Seen{{130, false}}));
}

TEST_F(StopSignalClaimTest, AWaitingThreadGetsTheSignalOfAnother) {
    StopSignalClaim claim;
    auto waiter = std::async(std::launch::async, [&] { return claim.Wait(); });
    std::thread([] { detail::DeliverStopSignal(129, false); }).join();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 129);
    EXPECT_TRUE(handled.empty());
}

}  // namespace
}  // namespace prnctrl::test
