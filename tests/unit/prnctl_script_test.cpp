/*
 * Checks how lines of a script and words of a command line become calls on the members of a table.
 * ParseLine and ParseWords give either a call, with its table entry and typed arguments, or an
 * error text. ParseScript applies the line rules to a whole text and sorts the results into calls
 * and errors, both with line numbers. The last test checks the table itself, which the other tests
 * rely on for names, kinds and parameters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/calls.h"
#include "cli/script.h"

namespace prnctrl::cli {
namespace {

TEST(PrnctlScriptTest, ParsesEachFormOfCall) {
    // An argument holds either an int64_t or an optional UTF-16 string, and the cases spell out
    // the type to pick the right one. The word none gives one argument without a string, which
    // differs from an empty argument list.
    struct Case {
        const char* line;
        const char* member;
        MemberKind kind;
        std::vector<Arg> args;
    };
    const Case cases[] = {
        {"Timeout", "Timeout", MemberKind::Get, {}},
        {"  Timeout   # the limit", "Timeout", MemberKind::Get, {}},
        {"Timeout = 250", "Timeout", MemberKind::Put, {int64_t{250}}},
        {"Timeout=0x10", "Timeout", MemberKind::Put, {int64_t{16}}},
        {"Connect 1", "Connect", MemberKind::Method, {int64_t{1}}},
        {"Connect\t3#usb", "Connect", MemberKind::Method, {int64_t{3}}},
        {"openLogFile \"a b#c.log\"",
         "openLogFile",
         MemberKind::Method,
         {std::optional<std::u16string>(u"a b#c.log")}},
        {"openLogFile none", "openLogFile", MemberKind::Method, {std::optional<std::u16string>()}},
        {"openLogFile \"\\u00e9\"",
         "openLogFile",
         MemberKind::Method,
         {std::optional<std::u16string>(u"\u00e9")}},
        {"openLogFile \"\xC3\xA9\"",
         "openLogFile",
         MemberKind::Method,
         {std::optional<std::u16string>(u"\u00e9")}},
        {"saveLogFile\r", "saveLogFile", MemberKind::Method, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LineParse p = ParseLine(c.line);
        // The checks below dereference the call, so a failed parse has to end the test here.
        ASSERT_TRUE(p.call) << p.error;
        EXPECT_EQ(p.call->member->name, c.member);
        // Timeout stands in the table both as a read and as a write, so the name alone does not
        // tell which entry was found; the '=' decides.
        EXPECT_EQ(p.call->member->kind, c.kind);
        EXPECT_EQ(p.call->args, c.args);
    }
}

TEST(PrnctlScriptTest, BlankAndCommentLinesAreNoCall) {
    // Such a line is a third outcome, neither call nor error. The open quote in the fourth one
    // does no harm because it lies inside a comment.
    for (const char* line : {"", "   ", "# only a comment", "\t# x = \"y", "\r"}) {
        LineParse p = ParseLine(line);
        EXPECT_FALSE(p.call) << line;
        EXPECT_EQ(p.error, "") << line;
    }
}

// The fields are std::string rather than char pointers because some cases build long lines and
// messages at run time.
struct ErrorCase {
    std::string line;
    std::string error;
};

class PrnctlScriptErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PrnctlScriptErrorTest, SaysWhatWasExpected) {
    LineParse p = ParseLine(GetParam().line);
    EXPECT_FALSE(p.call);
    // The whole text is compared, so a change of wording in the parser has to be made in the cases
    // below as well.
    EXPECT_EQ(p.error, GetParam().error);
}

// Columns count from 1: openLogFile fills 1 to 11, a blank is 12, so the opening quote is at 13
// and the closing one of "a" at 15. The upper limit in a range message follows the parameter's
// width: 255, 65535 or 4294967295. A number outside it, such as -1, gets another message than a
// word that is no number. A long token is cut to 77 bytes plus three dots, 80 in total, followed
// by its full length.
INSTANTIATE_TEST_SUITE_P(
    BadInput, PrnctlScriptErrorTest,
    ::testing::Values(
        ErrorCase{"Conect 1", "unknown member 'Conect'; 'prnctl call --help' lists the members"},
        ErrorCase{"timeout",
                  "unknown member 'timeout' (did you mean 'Timeout'?); 'prnctl call "
                  "--help' lists the members"},
        ErrorCase{"Connect", "Connect takes 1 argument (Connect portType), got 0"},
        ErrorCase{"Connect 1 2", "Connect takes 1 argument (Connect portType), got 2"},
        ErrorCase{"Disconnect 1", "Disconnect takes 0 arguments, got 1"},
        ErrorCase{"Connect x", "Connect portType: expected a number 0 to 4294967295, got 'x'"},
        ErrorCase{"Connect -1",
                  "Connect portType: -1 is out of range: expected a number 0 to "
                  "4294967295"},
        ErrorCase{"Connect \"1\"",
                  "Connect portType: expected a number 0 to 4294967295, got "
                  "the string \"1\""},
        ErrorCase{"LPTPortIdx = 256",
                  "LPTPortIdx = 256 is out of range: expected a number 0 "
                  "to 255"},
        ErrorCase{"PID = 65536", "PID = 65536 is out of range: expected a number 0 to 65535"},
        ErrorCase{"Timeout =", "Timeout = needs a value: expected a number 0 to 4294967295"},
        ErrorCase{"Timeout = 1 2", "Timeout = takes one value, got 2"},
        ErrorCase{"Timeout 5",
                  "Timeout is a property: read it as 'Timeout', write it as "
                  "'Timeout = value'"},
        ErrorCase{"isConnected = 1", "isConnected is read-only"},
        ErrorCase{"isConnected 1", "isConnected is a property: read it as 'isConnected'"},
        ErrorCase{"Connect = 1",
                  "Connect is a method, not a property: call it as 'Connect "
                  "portType'"},
        ErrorCase{"Connect 1 = 2",
                  "Connect: unexpected '='; a property is written as 'Connect "
                  "= value'"},
        ErrorCase{"openLogFile x.log",
                  "openLogFile path: expected a string in double quotes, "
                  "or none, got 'x.log'"},
        ErrorCase{"openLogFile 12",
                  "openLogFile path: expected a string in double quotes, or "
                  "none, got '12'"},
        ErrorCase{"openLogFile \"x.log",
                  "missing closing quote in the string starting at "
                  "column 13"},
        ErrorCase{"openLogFile \"a\"b", "expected a blank after the closing quote at column 15"},
        ErrorCase{"openLogFile \"\\q\"",
                  "unknown escape \\q (known: \\\" \\\\ \\n \\r \\t \\xHH "
                  "\\uXXXX) in the string starting at column 13"},
        ErrorCase{"\"Connect\" 1",
                  "expected a member name at the start of the line, got "
                  "'\"Connect\"'"},
        ErrorCase{"= 1", "expected a member name at the start of the line, got '='"},
        // A string for a file name must be able to name one.
        ErrorCase{"openLogFile \"nul\\x00x.log\"",
                  "openLogFile path: the path holds a NUL character"},
        ErrorCase{"openLogFile \"caf\\uD800.log\"",
                  "openLogFile path: the path holds a lone surrogate"},
        // A huge token is echoed cut short.
        ErrorCase{std::string(200, 'X') + " 1",
                  "unknown member '" + std::string(77, 'X') +
                      "... (200 bytes)'; 'prnctl call --help' lists the members"},
        ErrorCase{"Connect " + std::string(100, '9'),
                  "Connect portType: " + std::string(77, '9') +
                      "... (100 bytes) is out of range: expected a number 0 to 4294967295"}));

TEST(PrnctlScriptTest, ScriptCollectsEveryErrorWithItsLine) {
    const Script s = ParseScript("Timeout\n\nConect 1\n# fine\nLPTPortIdx = 300\nConnect 1");
    ASSERT_EQ(s.errors.size(), 2u);
    EXPECT_EQ(s.errors[0].line, 3);
    EXPECT_EQ(s.errors[1].line, 5);
    ASSERT_EQ(s.calls.size(), 2u);
    EXPECT_EQ(s.calls[0].line, 1);
    EXPECT_EQ(s.calls[1].line, 6);
}

TEST(PrnctlScriptTest, CrLfScriptsParse) {
    // Had the carriage return stayed on the line, "1\r" would be no number. Connect 7 passes
    // because parsing checks the number's range, not whether such a port type exists.
    const Script s = ParseScript("Timeout = 1\r\nConnect 7\r\n");
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.calls.size(), 2u);
}

// Line ends of every system count the same, and an editor's byte order mark is no text.
TEST(PrnctlScriptTest, ByteOrderMarkAndEveryLineEnd) {
    const Script s = ParseScript("\xEF\xBB\xBFTimeout = 1\rConnect 7\r\n\nTimeout\rbad\n");
    ASSERT_EQ(s.calls.size(), 3u);
    EXPECT_EQ(s.calls[0].line, 1);
    EXPECT_EQ(s.calls[1].line, 2);
    EXPECT_EQ(s.calls[2].line, 4);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0].line, 5);
    // Only at the very start: elsewhere the same bytes are an unknown member.
    EXPECT_EQ(ParseScript("Timeout\n\xEF\xBB\xBFTimeout\n").errors.size(), 1u);
}

TEST(PrnctlScriptTest, WordsOfTheCommandLine) {
    struct Case {
        std::vector<std::string> words;
        std::vector<Arg> args;
        MemberKind kind;
    };
    // A shell has already removed its own quotes, so a bare word with a blank in it serves as a
    // string here, unlike in a script line. To pass the text none rather than no string, the word
    // must carry quotes of its own. An assignment may come as one word or as three.
    const Case cases[] = {
        {{"openLogFile", "/tmp/my log.txt"},
         {std::optional<std::u16string>(u"/tmp/my log.txt")},
         MemberKind::Method},
        {{"openLogFile", "none"}, {std::optional<std::u16string>()}, MemberKind::Method},
        {{"openLogFile", "\"none\""}, {std::optional<std::u16string>(u"none")}, MemberKind::Method},
        {{"Timeout", "=", "7"}, {int64_t{7}}, MemberKind::Put},
        {{"Timeout=7"}, {int64_t{7}}, MemberKind::Put},
        {{"Timeout"}, {}, MemberKind::Get},
        {{"Connect", "0x3"}, {int64_t{3}}, MemberKind::Method},
    };
    for (const Case& c : cases) {
        LineParse p = ParseWords(c.words);
        ASSERT_TRUE(p.call) << c.words[0] << ": " << p.error;
        EXPECT_EQ(p.call->args, c.args) << c.words[0];
        EXPECT_EQ(p.call->member->kind, c.kind) << c.words[0];
    }
    EXPECT_EQ(ParseWords({"Connect"}).error, "Connect takes 1 argument (Connect portType), got 0");
    // The error names the argument by its position, where a script line would give a column.
    EXPECT_EQ(ParseWords({"openLogFile", "\"a"}).error, "argument 1: missing closing quote");
    EXPECT_EQ(ParseWords({"Connect", "three"}).error,
              "Connect portType: expected a number 0 to 4294967295, got 'three'");
}

TEST(PrnctlScriptTest, TableHoldsEachMemberOnceByKind) {
    for (const MemberCall& m : MemberCalls()) {
        size_t same = 0;
        // The comparison adds 0 or 1, and an entry also meets itself, so a count of 1 means no
        // duplicate. A read and a write of the same name differ in kind and do not clash.
        for (const MemberCall& n : MemberCalls()) same += n.name == m.name && n.kind == m.kind;
        EXPECT_EQ(same, 1u) << m.name;
        if (m.kind == MemberKind::Put) {
            EXPECT_EQ(m.params.size(), 1u) << m.name;
            // The flag true asks for the write entry and false for the read or method, so this
            // demands that whatever can be written can also be looked up without '='.
            EXPECT_NE(FindMember(m.name, false), nullptr) << m.name << " has no read";
        }
        if (m.kind == MemberKind::Get) {
            EXPECT_TRUE(m.params.empty()) << m.name;
        }
    }
    // The lookups are dereferenced at once, so these names must stay in the table. The arrow and
    // result type appear just for members that return something.
    EXPECT_EQ(Signature(*FindMember("Connect", false)), "Connect portType:u32 -> u8");
    EXPECT_EQ(Signature(*FindMember("LPTPortIdx", true)), "LPTPortIdx = u8");
    EXPECT_EQ(Signature(*FindMember("openLogFile", false)), "openLogFile path:string");
    EXPECT_EQ(Signature(*FindMember("getPrnInfo", false)), "getPrnInfo -> string");
}

}  // namespace
}  // namespace prnctrl::cli
