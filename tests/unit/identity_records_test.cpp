/*
 * Checks ParseRecord, which turns the hex digits of one record, a 24-byte header and its data,
 * into bytes appended to a vector, with the sum of the data bytes put into the header. A refused
 * text leaves the vector as it was.
 */
#include "settings/identity_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/record_text.h"

namespace prnctrl {
namespace {

using Bytes = std::vector<uint8_t>;

using test::RecordText;

TEST(ParseRecord, ReplacesTheChecksumAndSaysWhatItUsed) {
    Bytes out = {0xAA};
    const std::u16string text = RecordText({0xFF, 0xFF, 0x03}, 3) + u"00112233";
    const auto parsed = ParseRecord(text, out);
    ASSERT_TRUE(parsed);
    // 24 header bytes and 3 data bytes are 27, from 54 digits; the eight digits behind the record
    // are not consumed.
    EXPECT_EQ(parsed->consumed, 54u);
    EXPECT_EQ(parsed->produced, 27u);
    ASSERT_EQ(out.size(), 28u);
    EXPECT_EQ(out[0], 0xAA);  // appended after what was there
    EXPECT_EQ(out[1 + 18], 0x02);
    EXPECT_EQ(out[1 + 19], 0x01);  // 0xFF + 0xFF + 0x03 = 0x201
    EXPECT_EQ(out[1 + 24], 0xFF);
}

TEST(ParseRecord, TakesLowerCaseAndEndsAPairAtANonDigit) {
    std::u16string text = RecordText({0x00, 0x00}, 2);
    // The header fills digits 0 to 47, so 48 is the first data digit.
    text[48] = u'a';
    text[49] = u'b';
    text[50] = u'7';
    text[51] = u'?';
    Bytes out;
    ASSERT_TRUE(ParseRecord(text, out));
    EXPECT_EQ(out[24], 0xAB);
    // The question mark leaves the low digit at zero, so the lone 7 becomes 70.
    EXPECT_EQ(out[25], 0x70);
    EXPECT_EQ(out[18] << 8 | out[19], 0xAB + 0x70);
}

struct BadRecord {
    // Becomes part of the test's name, where GoogleTest allows only letters, digits and
    // underscores.
    const char* name;
    std::u16string text;
};

class ParseRecordRefuses : public ::testing::TestWithParam<BadRecord> {};

TEST_P(ParseRecordRefuses, LeavingTheOutputAlone) {
    Bytes out = {1, 2, 3};
    EXPECT_FALSE(ParseRecord(GetParam().text, out));
    EXPECT_EQ(out, Bytes({1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseRecordRefuses,
    ::testing::Values(BadRecord{"BareHeader", RecordText({}, 0)},
                      BadRecord{"ShorterThanAHeader", RecordText({}, 0).substr(0, 40)},
                      BadRecord{"OddLength", RecordText({0x01}, 1) + u"0"},
                      BadRecord{"LengthPromisesMore", RecordText({0x01, 0x02}, 3)},
                      BadRecord{"LengthFarPastTheText", RecordText({0x01}, 0xFFFF)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace prnctrl
