#include "control/read_deadline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>

namespace prnctrl {
namespace {

constexpr std::nullopt_t kNone = std::nullopt;

struct DeadlineCase {
    const char* name;
    uint32_t start;
    uint32_t busyAt;  // LineBusy is told at this tick (with busyMs), unless busyMs is 0
    uint32_t busyMs;
    std::optional<uint32_t> byteAt;  // a byte came at this tick
    uint32_t now;
    uint32_t timeoutMs;
    std::optional<uint32_t> left;  // none: the limit has passed
};

void PrintTo(const DeadlineCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadDeadlineTest : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(ReadDeadlineTest, LeavesWhatTheTimeoutAllows) {
    const DeadlineCase& c = GetParam();
    ReadDeadline deadline(c.start);
    if (c.byteAt) deadline.ByteAt(*c.byteAt);
    deadline.LineBusy(c.busyAt, c.busyMs);
    EXPECT_EQ(deadline.Left(c.now, c.timeoutMs), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDeadlineTest,
    ::testing::Values(
        DeadlineCase{"AtTheStart", 1000, 0, 0, kNone, 1000, 500, 500},
        DeadlineCase{"PartWay", 1000, 0, 0, kNone, 1200, 500, 300},
        DeadlineCase{"OneBeforeTheLimit", 1000, 0, 0, kNone, 1499, 500, 1},
        DeadlineCase{"AtTheLimit", 1000, 0, 0, kNone, 1500, 500, kNone},
        DeadlineCase{"PastTheLimit", 1000, 0, 0, kNone, 9000, 500, kNone},
        DeadlineCase{"NoTimeoutPassesAtOnce", 1000, 0, 0, kNone, 1000, 0, kNone},
        // The tick count wraps between the start and now.
        DeadlineCase{"AcrossTheWrap", 0xFFFFFF00u, 0, 0, kNone, 0x40, 500, 180},
        DeadlineCase{"PastTheLimitAcrossTheWrap", 0xFFFFFF00u, 0, 0, kNone, 0x100, 500, kNone},
        // A byte starts the count again.
        DeadlineCase{"FromTheLastByte", 1000, 0, 0, 1400, 1600, 500, 300},
        DeadlineCase{"ByteAcrossTheWrap", 1000, 0, 0, 0xFFFFFFF0u, 0x10, 100, 68},
        // While the line sends what it holds, the count starts once that is out.
        DeadlineCase{"LineBusy", 1000, 1200, 300, kNone, 1200, 500, 800},
        DeadlineCase{"LineBusyOverALaterByte", 1000, 1200, 300, 1100, 1600, 500, 400},
        DeadlineCase{"LineBusyAcrossTheWrap", 1000, 0xFFFFFF00u, 0x200, kNone, 0x10, 100, 340},
        DeadlineCase{"LineIdleKeepsTheByte", 1000, 1300, 0, 1100, 1300, 500, 300},
        // A limit far beyond what the clock can tell, with the count ahead of now.
        DeadlineCase{"LargestTimeoutWhileBusy", 1000, 1000, 10, kNone, 1000, UINT32_MAX - 1,
                     UINT32_MAX}),
    [](const ::testing::TestParamInfo<DeadlineCase>& info) { return info.param.name; });

}  // namespace
}  // namespace prnctrl
