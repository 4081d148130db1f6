/*
 * Checks the text forms of values in both directions: results and strings turned into printable
 * text, and numbers and string literals read back from it. FormatString and ParseStringLiteral are
 * tested as a pair, so what one writes the other must read as the same UTF-16 text. The parsers
 * return a value or an error message, and ParseStringLiteral also reports how many bytes it used.
 * Two helpers close the set: the UTF-8 check and the shortening of long text for messages.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/calls.h"

namespace prnctrl::cli {
namespace {

// The name becomes part of the test's name through the lambda at the end of the instantiation.
// GoogleTest accepts only letters, digits and underscores there, and the names must be unique
// within the suite.
struct FormatCase {
    const char* name;
    CallResult result;
    std::string line;
};

class FormatResultTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatResultTest, OneLinePerValueForm) {
    EXPECT_EQ(FormatResult(GetParam().result), GetParam().line);
}

// A status of kSOk is not printed; any other comes first, by name or as 0x and eight hex digits,
// and the value still follows it. That is why a failure without a result reads "E_OUTOFMEMORY ok".
// An empty string prints as two quotes and a missing one as none, so the two stay distinct, while
// an empty byte array prints as [].
INSTANTIATE_TEST_SUITE_P(
    Forms, FormatResultTest,
    ::testing::Values(
        FormatCase{"Ok", {kSOk, NoResult{}}, "ok"}, FormatCase{"Zero", {kSOk, int64_t{0}}, "0"},
        FormatCase{"U32Max", {kSOk, int64_t{4294967295}}, "4294967295"},
        FormatCase{"Negative", {kSOk, int64_t{-32768}}, "-32768"},
        FormatCase{"Empty", {kSOk, std::optional<std::u16string>(u"")}, "\"\""},
        FormatCase{"Text", {kSOk, std::optional<std::u16string>(u"1D0301")}, "\"1D0301\""},
        FormatCase{"NoString", {kSOk, std::optional<std::u16string>()}, "none"},
        FormatCase{"Bytes", {kSOk, std::vector<uint8_t>{1, 255, 0}}, "[1,255,0]"},
        FormatCase{"NoBytes", {kSOk, std::vector<uint8_t>{}}, "[]"},
        FormatCase{"FalseNone", {kSFalse, std::optional<std::u16string>()}, "S_FALSE none"},
        FormatCase{"OutOfMemory", {kEOutOfMemory, NoResult{}}, "E_OUTOFMEMORY ok"},
        FormatCase{"OtherStatus", {static_cast<HResult>(0x80004005u), int64_t{0}}, "0x80004005 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text is a std::u16string so that it can hold a NUL or half of a surrogate pair. A text with
// a NUL needs its length given, as u"a\0b" with 3, because construction from a bare pointer stops
// at the first NUL.
struct StringCase {
    const char* name;
    std::u16string text;
    std::string shown;
};

class FormatStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(FormatStringTest, EscapesWhatATerminalWouldNotShow) {
    EXPECT_EQ(FormatString(GetParam().text), GetParam().shown);
}

// Every shown form reads back as the same UTF-16 text.
TEST_P(FormatStringTest, ReadsBackAsTheSameText) {
    const std::string shown = FormatString(GetParam().text);
    size_t consumed = 0;
    Parsed<std::u16string> back = ParseStringLiteral(shown, consumed);
    ASSERT_TRUE(back.value) << back.error;
    EXPECT_EQ(*back.value, GetParam().text);
    // Equal text alone would not show that the closing quote was the last byte read; the count
    // proves that nothing was left over.
    EXPECT_EQ(consumed, shown.size());
}

INSTANTIATE_TEST_SUITE_P(
    Strings, FormatStringTest,
    ::testing::Values(
        StringCase{"Plain", u"abc", "\"abc\""},
        StringCase{"QuoteAndBackslash", u"a\"b\\c", "\"a\\\"b\\\\c\""},
        StringCase{"LineEnds", u"a\r\n\tb", "\"a\\r\\n\\tb\""},
        StringCase{"Controls", std::u16string(u"\x01\x1F\x7F", 3), "\"\\x01\\x1F\\x7F\""},
        StringCase{"Nul", std::u16string(u"a\0b", 3), "\"a\\x00b\""},
        StringCase{"C1Control", u"\u0085", "\"\\u0085\""},
        StringCase{"Latin", u"\u00E9\u00FF", "\"\xC3\xA9\xC3\xBF\""},
        StringCase{"Euro", u"\u20AC", "\"\xE2\x82\xAC\""},
        StringCase{"Pair", u"\U0001F600", "\"\xF0\x9F\x98\x80\""},
        StringCase{"LoneHigh", std::u16string(1, char16_t{0xD800}), "\"\\uD800\""},
        StringCase{"LoneLow", std::u16string(u"x") + char16_t{0xDC00}, "\"x\\uDC00\""}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty value means that the text must be refused; the cases write it as std::nullopt or as {}.
struct NumberCase {
    const char* text;
    ArgKind kind;
    std::optional<int64_t> value;
};

class ParseNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTest, FitsTheWidthOrSaysWhatWasExpected) {
    const NumberCase& c = GetParam();
    Parsed<int64_t> n = ParseNumber(c.text, c.kind);
    EXPECT_EQ(n.value, c.value) << c.text;
    // Malformed text and a number out of range have different messages, but both contain this
    // phrase, so one check covers the two.
    if (!c.value) {
        EXPECT_NE(n.error.find("expected a number"), std::string::npos) << n.error;
    }
}

// The cases sit on both sides of the limits: 255 fits U8 and 256 does not, and the same holds for
// 0xFF and 0x100. The 23-digit number is too large even for int64_t and must be refused, not
// wrapped into range. The whole text has to be a number, so 12abc and 1.5 fail, as do a sign or a
// 0x prefix without digits.
INSTANTIATE_TEST_SUITE_P(
    Widths, ParseNumberTest,
    ::testing::Values(
        NumberCase{"0", ArgKind::U8, 0}, NumberCase{"255", ArgKind::U8, 255},
        NumberCase{"256", ArgKind::U8, std::nullopt}, NumberCase{"-1", ArgKind::U8, std::nullopt},
        NumberCase{"0xFF", ArgKind::U8, 255}, NumberCase{"0x100", ArgKind::U8, {}},
        NumberCase{"65535", ArgKind::U16, 65535}, NumberCase{"65536", ArgKind::U16, {}},
        NumberCase{"4294967295", ArgKind::U32, 4294967295},
        NumberCase{"4294967296", ArgKind::U32, {}},
        NumberCase{"99999999999999999999999", ArgKind::U32, {}},
        NumberCase{"-32768", ArgKind::I16, -32768}, NumberCase{"32768", ArgKind::I16, {}},
        NumberCase{"-2147483648", ArgKind::I32, -2147483648LL}, NumberCase{"+7", ArgKind::I32, 7},
        NumberCase{"12abc", ArgKind::U32, {}}, NumberCase{"", ArgKind::U32, {}},
        NumberCase{"-", ArgKind::I32, {}}, NumberCase{"0x", ArgKind::U32, {}},
        NumberCase{"1.5", ArgKind::U32, {}}));

// A number that does not fit comes first in its message; text that is no number is quoted at the
// end.
TEST(ParseNumberTest, MessagesNameTheRange) {
    EXPECT_EQ(ParseNumber("256", ArgKind::U8).error,
              "256 is out of range: expected a number 0 to 255");
    EXPECT_EQ(ParseNumber("x", ArgKind::I16).error, "expected a number -32768 to 32767, got 'x'");
}

struct LiteralCase {
    const char* text;
    std::string error;  // empty: parses
};

class BadLiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(BadLiteralTest, SaysWhatIsWrong) {
    size_t consumed = 0;
    Parsed<std::u16string> s = ParseStringLiteral(GetParam().text, consumed);
    EXPECT_FALSE(s.value);
    EXPECT_EQ(s.error, GetParam().error);
}

// In the second case the backslash escapes the last quote, so the string never closes. A backslash
// at the very end also counts as a missing quote, not as an unknown escape. These messages carry
// no position; ParseLine adds the column where the string starts.
INSTANTIATE_TEST_SUITE_P(
    Literals, BadLiteralTest,
    ::testing::Values(
        LiteralCase{"\"abc", "missing closing quote"},
        LiteralCase{"\"abc\\\"", "missing closing quote"},
        LiteralCase{"\"\\", "missing closing quote"},
        LiteralCase{"\"\\q\"", "unknown escape \\q (known: \\\" \\\\ \\n \\r \\t \\xHH \\uXXXX)"},
        LiteralCase{"\"\\x4\"", "\\x needs 2 hex digits"},
        LiteralCase{"\"\\u12G4\"", "\\u needs 4 hex digits"},
        LiteralCase{"abc", "expected a string in double quotes"}));

// The text after the literal is left to the caller. Here 5 covers two quotes and the three
// characters between them, so the caller goes on at the blank before rest.
TEST(ParseStringLiteralTest, StopsAtTheClosingQuote) {
    size_t consumed = 0;
    Parsed<std::u16string> s = ParseStringLiteral("\"a b\" rest", consumed);
    ASSERT_TRUE(s.value);
    EXPECT_EQ(*s.value, u"a b");
    EXPECT_EQ(consumed, 5u);
}

TEST(IsUtf8Test, TakesWellFormedTextOnly) {
    struct Case {
        std::string text;
        bool utf8;
    };
    // E9 opens a three-byte sequence, but a full stop follows it. C0 AF would decode to 2F, a
    // slash, which must be written as one byte. ED A0 80 would give D800, the first surrogate, and
    // F4 90 80 80 would give 110000, one past the last code point.
    const Case cases[] = {
        {"", true},
        {"caf\xC3\xA9.log", true},
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"caf\xE9.log", false},       // Latin-1
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},              // a continuation byte alone
    };
    for (const Case& c : cases) EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.text;
}

TEST(EchoTest, CutsLongTextKeepingCharactersWhole) {
    // The limit is 80 bytes. Longer text keeps at most 77, which with the three dots makes 80
    // again, and then the full length is given.
    EXPECT_EQ(Echo(std::string(80, 'a')), std::string(80, 'a'));
    EXPECT_EQ(Echo(std::string(81, 'a')), std::string(77, 'a') + "... (81 bytes)");
    // A two-byte character across the cut goes whole or not at all.
    const std::string text = std::string(76, 'a') + "\xC3\xA9" + std::string(10, 'b');
    // The text has 76 + 2 + 10 = 88 bytes. A cut after 77 would fall between C3 and A9, so it
    // moves back to 76 and the echo stays valid UTF-8.
    EXPECT_EQ(Echo(text), std::string(76, 'a') + "... (88 bytes)");
}

}  // namespace
}  // namespace prnctrl::cli
