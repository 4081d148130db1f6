#include "settings/decimal_triplets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace prnctrl {
namespace {

using Bytes = std::vector<uint8_t>;

struct TripletCase {
    std::u16string text;
    uint8_t value;
};

class DecimalTripletToByteTest : public ::testing::TestWithParam<TripletCase> {};

TEST_P(DecimalTripletToByteTest, ComputesModulo256) {
    const std::u16string& t = GetParam().text;
    EXPECT_EQ(DecimalTripletToByte(t[0], t[1], t[2]), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalTripletToByteTest,
    ::testing::Values(TripletCase{u"000", 0}, TripletCase{u"001", 1}, TripletCase{u"099", 99},
                      TripletCase{u"128", 128}, TripletCase{u"255", 255},
                      TripletCase{u"256", 0},    // wraps, not refused
                      TripletCase{u"999", 231},  // 999 - 3 * 256
                      // Non-digits count with their own code: 'A' is 65, 17 above '0'.
                      TripletCase{u"00A", 17}, TripletCase{u"0A0", 170},
                      TripletCase{u"A00", static_cast<uint8_t>(1700)},
                      // Below '0' the differences are negative and wrap the same way.
                      TripletCase{u"00 ", static_cast<uint8_t>(32 - 48)},
                      // Only the low byte of a character counts: U+0130 reads as '0'.
                      TripletCase{u"\u0130\u01315", 15}));

TEST(DecimalTripletsToBytes, EveryWholeTripletInOrder) {
    EXPECT_EQ(DecimalTripletsToBytes(u"001255000"), (Bytes{1, 255, 0}));
    EXPECT_EQ(DecimalTripletsToBytes(u""), Bytes{});
    // A trailing part of a triplet is not used.
    EXPECT_EQ(DecimalTripletsToBytes(u"00712"), Bytes{7});
    EXPECT_EQ(DecimalTripletsToBytes(u"12"), Bytes{});
}

TEST(DecimalTripletsToBytes, ReadsEmbeddedNulsAsCharacters) {
    // A NUL ends nothing: it is a character like any other (0 - 48 in the formula).
    const std::u16string text(
        u"0\0"
        u"1002",
        6);
    const uint8_t expected = static_cast<uint8_t>((0 * 10 + (0 - 48)) * 10 + 1);
    EXPECT_EQ(DecimalTripletsToBytes(text), (Bytes{expected, 2}));
}

TEST(DecimalTripletsToBytes, EveryByteRoundTripsThroughItsDigits) {
    std::u16string text;
    Bytes all;
    for (int b = 0; b < 256; ++b) {
        text += static_cast<char16_t>(u'0' + b / 100);
        text += static_cast<char16_t>(u'0' + b / 10 % 10);
        text += static_cast<char16_t>(u'0' + b % 10);
        all.push_back(static_cast<uint8_t>(b));
    }
    EXPECT_EQ(DecimalTripletsToBytes(text), all);
}

}  // namespace
}  // namespace prnctrl
