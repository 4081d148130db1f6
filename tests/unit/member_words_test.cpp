// The member table's words: every member explained, every code told in words, the codes
// consistent with their pieces and with the protocol tables they name, and the text forms that
// front ends show (prnctl's help, the Python docstrings, docs/members.md) made from them.
#include "members/member_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "control/cmd_table.h"
#include "members/member_table.h"
#include "settings/reset_table.h"

namespace prnctrl {

// The type library's source and the committed reference page, built into the tests
// (tests/CMakeLists.txt).
extern const std::string_view kKestrikIdl;
extern const std::string_view kMembersPage;

namespace {

using members::Code;
using members::Kind;
using members::Member;
using members::Outcome;
using members::Type;

struct Range {
    int64_t min;
    int64_t max;
};

Range RangeOf(Type type) {
    switch (type) {
        case Type::U8:
            return {0, std::numeric_limits<uint8_t>::max()};
        case Type::U16:
            return {0, std::numeric_limits<uint16_t>::max()};
        case Type::U32:
            return {0, std::numeric_limits<uint32_t>::max()};
        case Type::I16:
            return {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
        case Type::I32:
            return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
        case Type::None:
        case Type::String:
        case Type::Bytes:
            break;
    }
    return {1, 0};  // no value fits: a text or a byte array has no codes
}

std::string RowName(const Member& m) {
    const char* kind = m.kind == Kind::Get ? " (get)" : m.kind == Kind::Put ? " (put)" : "";
    return std::string(m.name) + kind;
}

// The rules of one piece's codes: each fits the piece's type, none overlaps another, a named
// code is one value, a range has no name, and only a result tells of success or failure.
void CheckCodes(const Member& m, std::string_view piece, Type type, std::span<const Code> codes,
                bool result) {
    SCOPED_TRACE(RowName(m) + " " + std::string(piece));
    const Range range = RangeOf(type);
    for (size_t i = 0; i < codes.size(); ++i) {
        const Code& c = codes[i];
        SCOPED_TRACE(members::CodeValues(c));
        EXPECT_FALSE(c.meaning.empty());
        EXPECT_LE(c.first, c.last);
        EXPECT_GE(c.first, range.min);
        EXPECT_LE(c.last, range.max);
        if (!c.name.empty()) {
            EXPECT_EQ(c.first, c.last);
            EXPECT_EQ(c.name.substr(0, 1), "k");
        }
        if (!result) {
            EXPECT_EQ(c.outcome, Outcome::None);
        }
        for (size_t k = 0; k < i; ++k) {
            EXPECT_TRUE(c.last < codes[k].first || c.first > codes[k].last)
                << "overlaps " << members::CodeValues(codes[k]);
        }
    }
}

TEST(MemberWords, EveryMemberIsExplainedAndEveryCodeTold) {
    std::set<std::string_view> names;
    size_t codes = 0;
    for (const Member& m : members::kMembers) {
        SCOPED_TRACE(RowName(m));
        const members::Words& w = members::WordsOf(m);
        EXPECT_FALSE(w.does.empty());
        const bool sentence = w.does.ends_with(".") || w.does.ends_with(".)");
        EXPECT_TRUE(sentence) << "not a sentence: " << w.does;
        for (size_t i = 0; i < m.paramCount; ++i) {
            EXPECT_FALSE(w.params[i].empty()) << m.params[i].name;
            CheckCodes(m, m.params[i].name, m.params[i].type, members::ParamCodes(m, i), false);
            codes += members::ParamCodes(m, i).size();
        }
        for (size_t i = m.paramCount; i < members::kMaxParams; ++i)
            EXPECT_TRUE(w.params[i].empty());
        EXPECT_EQ(w.result.empty(), m.result == Type::None) << w.result;
        CheckCodes(m, members::kResultPiece, m.result, members::ResultCodes(m), true);
        codes += members::ResultCodes(m).size();
    }
    // Every code belongs to a piece of its row: none is lost to a misspelt name.
    EXPECT_EQ(codes, members::kCodes.size());
    for (const Code& c : members::kCodes) {
        if (!c.name.empty()) {
            EXPECT_TRUE(names.insert(c.name).second) << c.name;
        }
    }
}

// The values a caller checks for, as the table tells them: the ones a front end turns into
// "it worked".
TEST(MemberWords, EachResultTellsItsSuccessValues) {
    struct Case {
        std::string_view member;
        Kind kind;
        std::vector<int64_t> success;
    };
    const Case cases[] = {
        {"Connect", Kind::Method, {1, 2, 3}}, {"Disconnect", Kind::Method, {1}},
        {"setEDS", Kind::Method, {2}},        {"resetEDS", Kind::Method, {2}},
        {"updateVersion", Kind::Method, {1}}, {"updateState", Kind::Get, {-2}},
        {"dotTest", Kind::Method, {1}},       {"dotCheck", Kind::Method, {1}},
        {"dotSet", Kind::Method, {1}},        {"Export", Kind::Method, {2}},
        {"restartDev", Kind::Method, {1}},    {"devTest", Kind::Method, {1}},
        {"setMAC", Kind::Method, {2}},        {"setDevVal", Kind::Method, {1}},
        {"devTestEx", Kind::Method, {0}},     {"setExchgTblInfo", Kind::Method, {2}},
    };
    std::set<std::string_view> told;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        const Member* m = members::Find(c.member, c.kind);
        ASSERT_NE(m, nullptr);
        std::vector<int64_t> success;
        for (const Code& code : members::ResultCodes(*m)) {
            if (code.outcome == Outcome::Success) success.push_back(code.first);
        }
        EXPECT_EQ(success, c.success);
        told.insert(c.member);
    }
    // No other result tells of success.
    for (const Code& code : members::kCodes) {
        if (code.outcome == Outcome::Success) {
            EXPECT_TRUE(told.count(code.member)) << code.member;
        }
    }
    // Connect numbers its argument and its result differently: 1 asks for the serial port, 1
    // answers USB.
    const Member& connect = *members::Find("Connect", Kind::Method);
    EXPECT_EQ(members::FindCode(members::ParamCodes(connect, 0), 1)->name, "kConnectSerial");
    EXPECT_EQ(members::FindCode(members::ResultCodes(connect), 1)->name, "kConnectResultUsb");
    EXPECT_EQ(members::FindCode(members::ResultCodes(connect), 3)->name, "kConnectResultSerial");
    EXPECT_EQ(members::FindCode(members::ParamCodes(connect, 0), 7)->name, "");
    EXPECT_EQ(members::FindCode(members::ResultCodes(connect), 4), nullptr);
}

// Words that name a protocol table's entries say what that table holds.
TEST(MemberWords, CodesThatNameCommandsAgreeWithTheCommandTables) {
    const Member& reset = *members::Find("resetEDS", Kind::Method);
    for (size_t i = 0; i < kResetTable.size(); ++i) {
        const Code* c = members::FindCode(members::ParamCodes(reset, 0), static_cast<int64_t>(i));
        ASSERT_NE(c, nullptr) << i;
        std::string bytes;
        for (size_t k = 0; k < CmdTable[kResetTable[i]].size(); k += 2) {
            if (k > 0) bytes += ' ';
            for (size_t d = k; d < k + 2; ++d)
                bytes += static_cast<char>(CmdTable[kResetTable[i]][d]);
        }
        EXPECT_EQ(c->meaning, "command " + std::to_string(kResetTable[i]) + " (" + bytes + ")");
    }
    EXPECT_EQ(members::FindCode(members::ParamCodes(reset, 0), 7)->outcome, Outcome::None);
    const Member& getEds = *members::Find("getEDS", Kind::Method);
    const Code* image = members::FindCode(members::ParamCodes(getEds, 0), kCmdExchangeTable);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->first, image->last);
    EXPECT_NE(image->meaning.find("exchange-table image"), std::string_view::npos);
}

TEST(MemberWords, WrapKeepsLinesWithinTheWidth) {
    struct Case {
        std::string_view text;
        size_t width;
        std::string_view indent;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one two three", 7, "", {"one two", "three"}},
        {"one two three", 13, "", {"one two three"}},
        {"a verylongword b", 5, "", {"a", "verylongword", "b"}},
        {"  spaced   out  ", 20, "", {"spaced out"}},
        {"one two", 6, "  ", {"  one", "  two"}},
        {"", 10, "> ", {"> "}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(members::Wrap(c.text, c.width, c.indent), c.lines) << c.text;
    }
}

TEST(MemberWords, ExplainedRowsTellEveryPieceWithinTheWidth) {
    const auto type = [](Type t) { return std::string(members::TypeName(t)); };
    for (const Member& m : members::kMembers) {
        SCOPED_TRACE(RowName(m));
        const std::string text = members::ExplainRow(m, type, 60);
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            // Only a word longer than the width stands past it.
            if (line.size() > 60) {
                EXPECT_EQ(line.find(' ', line.find_first_not_of(' ')), std::string::npos) << line;
            }
            start = end + 1;
        }
        for (const members::Param& p : m) {
            EXPECT_NE(text.find(std::string(p.name) + ": " + type(p.type) + "\n"),
                      std::string::npos);
        }
        if (m.result != Type::None) {
            EXPECT_NE(text.find("Returns: " + type(m.result)), std::string::npos);
        }
    }
    const std::string connect =
        members::ExplainRow(*members::Find("Connect", Kind::Method), type, 78);
    EXPECT_NE(connect.find("\n    1                the serial port COMn\n"), std::string::npos)
        << connect;
    EXPECT_NE(connect.find("\n    3  connected over the serial port (success)\n"),
              std::string::npos)
        << connect;
    EXPECT_NE(connect.find("\n    4 to 4294967295  none: an open port is closed"),
              std::string::npos);
    EXPECT_NE(connect.find("\n\nRefused while a firmware update runs."), std::string::npos);
}

// The first line where two texts part, numbered from 1; empty when they are the same.
std::string FirstDifference(std::string_view a, std::string_view b) {
    size_t line = 1;
    size_t start = 0;
    for (;;) {
        const size_t endA = std::min(a.find('\n', start), a.size());
        const size_t endB = std::min(b.find('\n', start), b.size());
        const std::string_view x = a.substr(start, endA - start);
        const std::string_view y = b.substr(start, endB - start);
        if (x != y || (endA == a.size()) != (endB == b.size())) {
            return "line " + std::to_string(line) + ":\n  committed: " + std::string(x) +
                   "\n  made now:  " + std::string(y);
        }
        if (endA == a.size()) return "";
        start = endA + 1;
        ++line;
    }
}

// The reference page in the tree is the one the table makes today.
TEST(MemberWords, TheReferencePageIsTheTablesOwn) {
    EXPECT_EQ(FirstDifference(kMembersPage, members::MembersMarkdown()), "")
        << "docs/members.md is not the member table's: make it again with\n"
           "  prnctl call --markdown > docs/members.md";
    const std::string page = members::MembersMarkdown();
    for (const Member& m : members::kMembers) {
        EXPECT_NE(page.find("`" + members::RowSignature(m) + "`"), std::string::npos) << m.name;
    }
    EXPECT_NE(
        page.find("| 3 | success | connected over the serial port | `kConnectResultSerial` |"),
        std::string::npos);
}

// The words live beside the type library, not in it: its source stays as the COM clients were
// built against. (FNV-1a over the file's bytes.)
TEST(MemberWords, TheTypeLibrarysSourceIsUnchanged) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : kKestrikIdl) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ull;
    }
    EXPECT_EQ(kKestrikIdl.size(), 6118u);
    EXPECT_EQ(hash, 0xbc5f3533054cc782ull)
        << "com/kestrik.idl has changed: COM clients are built against it";
}

}  // namespace
}  // namespace prnctrl
