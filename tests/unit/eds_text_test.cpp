#include <gtest/gtest.h>

#include <string>

#include "cli/eds_command.h"

namespace prnctrl::cli {
namespace {

// 25 bytes of "001": the smallest settings block.
std::string Smallest() {
    std::string text;
    for (int i = 0; i < 25; ++i) text += "001";
    return text;
}

TEST(CheckEdsText, KeepsTheDigitsOfABlockWithoutBlanksAndLineEnds) {
    const std::string block = Smallest();
    struct Case {
        const char* what;
        std::string contents;
    };
    // The last text splits the first 001 with a blank and puts a tab behind it; substr(3) drops
    // the original triple, so the expected digits stay the same.
    const Case cases[] = {
        {"as saved", block},
        {"with a line end", block + "\n"},
        {"with Windows line ends", block.substr(0, 36) + "\r\n" + block.substr(36) + "\r\n"},
        {"split inside a byte and indented", "00 1\t" + block.substr(3)},
    };
    for (const Case& c : cases) {
        const EdsText text = CheckEdsText(c.contents, "f");
        EXPECT_EQ(text.error, "") << c.what;
        EXPECT_EQ(text.digits, std::u16string(block.begin(), block.end())) << c.what;
    }
}

TEST(CheckEdsText, NamesWhatIsWrongAndWhere) {
    const std::string block = Smallest();
    struct Case {
        std::string contents;
        std::string error;
    };
    const Case cases[] = {
        {block.substr(0, 72),
         "f: 24 bytes is no settings block: it needs the 24-byte header and "
         "at least one data byte"},
        {"",
         "f: 0 bytes is no settings block: it needs the 24-byte header and at least one "
         "data byte"},
        {block + "0", "f: 76 digits is not a whole number of bytes: each byte is three digits"},
        {"001\n00x", "f:2:3: 'x' is not a digit: a settings text holds three digits per byte"},
        {"001\n0,1", "f:2:2: ',' is not a digit: a settings text holds three digits per byte"},
        // A character of several bytes is shown whole; controls and bytes that begin no
        // character are escaped, so that the message is text a terminal shows as it is.
        {"0\xC3\xA9",
         "f:1:2: '\xC3\xA9' is not a digit: a settings text holds three digits per byte"},
        {"\xE0\xAA\x9B",
         "f:1:1: '\xE0\xAA\x9B' is not a digit: a settings text holds three digits per byte"},
        {"00\x1B[2J", "f:1:3: '\\x1B' is not a digit: a settings text holds three digits per byte"},
        {"\xC2\x85",
         "f:1:1: '\\u0085' is not a digit: a settings text holds three digits per byte"},
        {"\xFF"
         "001",
         "f:1:1: '\\xFF' is not a digit: a settings text holds three digits per byte"},
        {"\xE0\xAA", "f:1:1: '\\xE0' is not a digit: a settings text holds three digits per byte"},
        // setEDS would take it modulo 256; in a file it is a mistake.
        {"001\n 256" + block, "f:2:2: 256 is above 255"},
        {std::string(65538, '0'),
         "f: more than 65535 digits: a settings block holds at most "
         "21845 bytes"},
    };
    for (const Case& c : cases) {
        const EdsText text = CheckEdsText(c.contents, "f");
        EXPECT_EQ(text.error, c.error);
        EXPECT_TRUE(text.digits.empty()) << c.error;
    }
}

TEST(ParseEdsForm, KnowsTheFourForms) {
    EXPECT_EQ(ParseEdsForm("decimal"), EdsForm::Decimal);
    EXPECT_EQ(ParseEdsForm("hex"), EdsForm::Hex);
    EXPECT_EQ(ParseEdsForm("text"), EdsForm::Text);
    EXPECT_EQ(ParseEdsForm("bytes"), EdsForm::Bytes);
    EXPECT_EQ(ParseEdsForm("Hex"), std::nullopt);
    EXPECT_EQ(ParseEdsForm(""), std::nullopt);
}

}  // namespace
}  // namespace prnctrl::cli
