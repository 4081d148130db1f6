#include "control/codecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/cmd_table.h"

namespace prnctrl {
namespace {

using Bytes = std::vector<uint8_t>;

struct HexCase {
    std::u16string text;
    Bytes bytes;
};

class HexTextToBytesTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexTextToBytesTest, Converts) {
    const auto out = HexTextToBytes(GetParam().text);
    // Bad input is not an error here: "G1" and the empty text must give an empty vector, not an
    // empty optional.
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, GetParam().bytes);
}

TEST_P(HexTextToBytesTest, ConvertsInPlaceAsWell) {
    const std::u16string& text = GetParam().text;
    Bytes out(HexBytesRoom(text), 0xEE);
    const size_t n = HexTextToBytes(text, out);
    out.resize(n);
    EXPECT_EQ(out, GetParam().bytes);
}

TEST(HexTextToBytesInPlace, StopsWhereTheBufferEnds) {
    uint8_t out[3] = {0, 0, 0xEE};
    EXPECT_EQ(HexTextToBytes(u"1D030D", std::span<uint8_t>(out, 2)), 2u);
    EXPECT_EQ(Bytes(out, out + 3), Bytes({0x1D, 0x03, 0xEE}));
    EXPECT_EQ(HexTextToBytes(u"1D", std::span<uint8_t>()), 0u);
}

// In "ABC" the first two digits make 0xAB and the lone C makes 0x0C, not 0xC0. The literal with
// the NUL is split because "\034" would read as a single octal character, and its explicit length
// of 5 keeps the digits after the NUL in the text, so the case proves that the conversion stops
// there.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexTextToBytesTest,
    ::testing::Values(HexCase{u"1d0301", {0x1D, 0x03, 0x01}},  // lower case accepted
                      HexCase{u"1D0301", {0x1D, 0x03, 0x01}},
                      HexCase{u"ABC", {0xAB, 0x0C}},  // lone last digit is its value
                      HexCase{u"12G4", {0x12}},       // stops at the non-digit
                      HexCase{u"", {}}, HexCase{u"G1", {}},
                      HexCase{std::u16string(u"12\0"
                                             u"34",
                                             5),
                              {0x12}},  // stops at NUL
                      HexCase{u"fF", {0xFF}}, HexCase{u"0", {0x00}},
                      HexCase{u"1D1A1B1C1D4D4F444500",
                              {0x1D, 0x1A, 0x1B, 0x1C, 0x1D, 0x4D, 0x4F, 0x44, 0x45, 0x00}}));

struct PairCase {
    char16_t high, low;
    uint8_t value;
};

class HexPairToByteTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(HexPairToByteTest, Converts) {
    EXPECT_EQ(HexPairToByte(GetParam().high, GetParam().low), GetParam().value);
}

// The two positions fail differently: a bad low digit counts as zero ('A', '?' gives 0xA0), while
// a bad high digit makes the whole byte zero whatever the low one is ('?', 'A' gives 0x00).
INSTANTIATE_TEST_SUITE_P(Cases, HexPairToByteTest,
                         ::testing::Values(PairCase{u'A', u'?', 0xA0}, PairCase{u'?', u'A', 0x00},
                                           PairCase{u'7', u'f', 0x7F}, PairCase{u'F', u'F', 0xFF},
                                           PairCase{u'0', u'0', 0x00}, PairCase{u'g', u'1', 0x00},
                                           PairCase{u'a', u'b', 0xAB}));

TEST(BytesToHexText, UpperCaseTwoPerByte) {
    EXPECT_EQ(BytesToHexText(Bytes{0x00, 0xAB}), u"00AB");
    EXPECT_EQ(BytesToHexText(Bytes{}), u"");
    EXPECT_EQ(BytesToHexText(Bytes{0x0f, 0xf0, 0x5a}), u"0FF05A");
}

TEST(BytesToHexText, RoundTripsEveryByte) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    const auto text = BytesToHexText(all);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 512u);
    EXPECT_EQ(HexTextToBytes(*text), all);
}

// The text opens with the byte count as two triplets, high byte first, and then has one triplet
// per byte. 300 is 1 * 256 + 44, so it starts 001044, and its length is 6 + 300 * 3 = 906.
TEST(BytesToDecimalText, PrefixAndTriplets) {
    EXPECT_EQ(BytesToDecimalText(Bytes{0x01, 0xFF}), u"000002001255");
    EXPECT_EQ(BytesToDecimalText(Bytes{}), u"000000");

    const Bytes many(300, 7);
    const auto text = BytesToDecimalText(many);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 906u);
    EXPECT_EQ(text->substr(0, 9), u"001044007");

    // Only the low 16 bits of the count are represented.
    const Bytes huge(65536 + 258, 0);
    // What is left of the count is 258, or 1 * 256 + 2.
    EXPECT_EQ(BytesToDecimalText(huge)->substr(0, 6), u"001002");
}

TEST(BytesToPlainText, StopsAtTheFirstZero) {
    EXPECT_EQ(BytesToPlainText(Bytes{0x41, 0x42, 0x00, 0x43}), u"AB");
    EXPECT_EQ(BytesToPlainText(Bytes{0x00, 0x41}), u"");
    // Each byte becomes the character with the same code, with no code page applied: 0xFF is
    // U+00FF.
    EXPECT_EQ(BytesToPlainText(Bytes{0x01, 0xFF}), std::u16string({0x0001, 0x00FF}));
}

struct BlocksCase {
    Bytes bytes;
    std::u16string text;
};

class BlocksToHexTextTest : public ::testing::TestWithParam<BlocksCase> {};

TEST_P(BlocksToHexTextTest, Converts) {
    EXPECT_EQ(BlocksToHexText(GetParam().bytes, u','), GetParam().text);
}

// Each block is a two-byte length, high byte first, and its data. A block of length zero still
// takes its place between separators, so 00 00 00 01 CC gives ",CC". A length with no bytes after
// it adds neither text nor a separator.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlocksToHexTextTest,
    ::testing::Values(BlocksCase{{0x00, 0x02, 0xAA, 0xBB, 0x00, 0x01, 0xCC}, u"AABB,CC"},
                      BlocksCase{{0x00, 0x02, 0xAA, 0xBB}, u"AABB"},
                      BlocksCase{{0x00, 0x00, 0x00, 0x01, 0xCC}, u",CC"},
                      BlocksCase{{0x00, 0x03, 0xAA}, u"AA"},  // block longer than what remains
                      BlocksCase{{0x00, 0x01}, u""}, BlocksCase{{0x05}, u""}, BlocksCase{{}, u""},
                      BlocksCase{{0x00, 0x01, 0xAA, 0x00, 0x00, 0x00, 0x01, 0xBB}, u"AA,,BB"},
                      // one or two bytes left after a block are ignored
                      BlocksCase{{0x00, 0x01, 0xAA, 0x00, 0x05}, u"AA"}));

TEST(CmdTable, RowsAndSizes) {
    ASSERT_EQ(CmdTable.size(), 53u);
    EXPECT_FALSE(IsCommandNumber(53));
    EXPECT_TRUE(IsCommandNumber(52));
    EXPECT_EQ(CmdTable[kCmdProbe], u"1D1A1B1C1D4D4F444500");
    EXPECT_EQ(CmdTable[kCmdExchangeTable], u"1D030D");
    EXPECT_EQ(CmdTable[49], u"43");
    EXPECT_EQ(CmdTable[50], u"47");
    for (size_t i = 0; i < CmdTable.size(); ++i) {
        const auto bytes = HexTextToBytes(CmdTable[i]);
        ASSERT_TRUE(bytes) << i;
        // Conversion stops at a non-digit, which leaves too few bytes; an odd number of digits
        // fails too, as three digits give two bytes.
        EXPECT_EQ(bytes->size() * 2, CmdTable[i].size()) << "row " << i << " has a non-hex digit";
        // These two rows are single bytes without the 0x1D lead, so there is no second byte to
        // look at below.
        if (i == 49 || i == 50) continue;
        EXPECT_EQ((*bytes)[0], 0x1D) << i;
        // The probe is the exception, with 0x1A as its second byte and ten bytes in all.
        if (i != kCmdProbe) {
            EXPECT_TRUE((*bytes)[1] >= 1 && (*bytes)[1] <= 3) << i;
            EXPECT_LE(bytes->size(), 4u) << i;
        }
    }
}

}  // namespace
}  // namespace prnctrl
