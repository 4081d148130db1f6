/*
 * Checks the frame that BuildDotFrame makes from a text of decimal triplets, and the number of
 * entries it reports. Each case gives a mode and a text with the exact bytes expected; short
 * frames are written out in hex, and those that reach the full 256 bytes come from a helper that
 * fills the gap.
 */
#include "settings/dot_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/hex_bytes.h"

namespace prnctrl {
namespace {

using Bytes = std::vector<uint8_t>;

// Positions in at count from the start of the frame, head included. The fill comes first, so the
// listed values replace it.
Bytes Frame(std::string_view head, size_t size,
            std::initializer_list<std::pair<size_t, uint8_t>> at) {
    Bytes b = test::HexBytes(head);
    b.resize(size, kDotUnset);
    for (const auto& [position, value] : at) b[position] = value;
    return b;
}

struct DotCase {
    const char* name;
    DotMode mode;
    std::u16string text;
    Bytes frame;  // empty: nothing to send
    uint32_t entries;
};

class DotFrameBuild : public ::testing::TestWithParam<DotCase> {};

TEST_P(DotFrameBuild, Builds) {
    const DotFrame f = BuildDotFrame(GetParam().mode, GetParam().text);
    EXPECT_EQ(f.bytes, GetParam().frame);
    // Counts the entries accepted, not the distinct indexes: two values for index 0 count as 2.
    EXPECT_EQ(f.entries, GetParam().entries);
}

// Set takes one leading parameter and Test two; index and value pairs follow. In "001002003" the
// parameter is 1 and index 2 gets 3. The value of index i goes to byte 6 + i, so indexes 0 and 1
// stay 7F, 03 lands in byte 8 and the mark 80 follows. A frame ends at byte 255 at the latest:
// index 248 fills byte 254, while the value of 249 gives way to the mark but still counts. A lone
// last index is dropped, but a text that is not whole triplets gives no frame at all.
INSTANTIATE_TEST_SUITE_P(
    Texts, DotFrameBuild,
    ::testing::Values(DotCase{"SetOneEntry", DotMode::Set, u"001002003",
                              test::HexBytes("1D0223 01 01 00 7F7F 03 80"), 1},
                      DotCase{"TestTwoParameters", DotMode::Test, u"009008002003",
                              test::HexBytes("1D0223 00 09 08 7F7F 03 80"), 1},
                      DotCase{"LaterEntryOverwritesAndCountsAgain", DotMode::Set,
                              u"000000005000006", test::HexBytes("1D0223 01 00 00 06 80"), 2},
                      DotCase{"MarkFollowsTheHighestEntryNotTheLast", DotMode::Set,
                              u"000003001000002", test::HexBytes("1D0223 01 00 00 02 7F 7F 01 80"),
                              2},
                      DotCase{"Index249EndsWithTheMarkAt255", DotMode::Set, u"000249005",
                              Frame("1D0223 01 00 00", 256, {{255, kDotEndMark}}), 1},
                      DotCase{"Index248LeavesItsValueBeforeTheMark", DotMode::Set, u"000248005",
                              Frame("1D0223 01 00 00", 256, {{254, 5}, {255, kDotEndMark}}), 1},
                      DotCase{"Index250IsIgnored", DotMode::Set, u"000250005", {}, 0},
                      DotCase{"IgnoredEntryBesideAGoodOne", DotMode::Set, u"000255001000004",
                              test::HexBytes("1D0223 01 00 00 04 80"), 1},
                      // Triplets are taken modulo 256: index "256" is 0, value "999" is 231.
                      DotCase{"TripletsModulo256", DotMode::Set, u"256000999",
                              test::HexBytes("1D0223 01 00 00 E7 80"), 1},
                      DotCase{"LastIndexWithoutItsValueIsIgnored", DotMode::Set, u"001002003004",
                              test::HexBytes("1D0223 01 01 00 7F7F 03 80"), 1},
                      DotCase{"OnlyAnIndexWithoutItsValue", DotMode::Set, u"001002", {}, 0},
                      DotCase{"TestWithoutEntries", DotMode::Test, u"001002", {}, 0},
                      DotCase{"SetWithoutEntries", DotMode::Set, u"001", {}, 0},
                      DotCase{"NotWholeTriplets", DotMode::Set, u"0010020030", {}, 0},
                      DotCase{"TooShort", DotMode::Set, u"00", {}, 0},
                      DotCase{"Empty", DotMode::Test, u"", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace prnctrl
