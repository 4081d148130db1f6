// The member table against the type library's source, com/kestrik.idl: the interface COM clients
// see. Every row, in order, must be the IDL's member with the same name, DISPID, kind, parameter
// names and types, result and help text.
#include "members/member_table.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace prnctrl {

// The IDL's text, built into the tests (tests/CMakeLists.txt).
extern const std::string_view kKestrikIdl;

namespace {

using members::Kind;
using members::Type;

std::string_view KindText(Kind kind) {
    switch (kind) {
        case Kind::Get:
            return "get";
        case Kind::Put:
            return "put";
        case Kind::Method:
            break;
    }
    return "method";
}

// One member in a form both sides can be written in: "get Port 1 () -> u32 pVal | 属性 Port".
std::string Line(Kind kind, std::string_view name, int32_t id,
                 const std::vector<std::string>& params, std::string_view result,
                 std::string_view help) {
    std::string s =
        std::string(KindText(kind)) + " " + std::string(name) + " " + std::to_string(id) + " (";
    for (size_t i = 0; i < params.size(); ++i) s += (i ? ", " : "") + params[i];
    s += ")";
    if (!result.empty()) s += " -> " + std::string(result) + " pVal";
    return s + " | " + std::string(help);
}

std::vector<std::string> TableLines() {
    std::vector<std::string> lines;
    for (const members::Member& m : members::kMembers) {
        std::vector<std::string> params;
        for (const members::Param& p : m) {
            params.push_back(std::string(members::TypeName(p.type)) + " " + std::string(p.name));
        }
        lines.push_back(
            Line(m.kind, m.name, m.dispid, params, members::TypeName(m.result), m.help));
    }
    return lines;
}

// The automation type names of the IDL as the table's type names; "?" for any other.
std::string TypeOf(const std::string& idlType) {
    static const std::pair<const char*, Type> kTypes[] = {
        {"BYTE", Type::U8},  {"USHORT", Type::U16},  {"ULONG", Type::U32},     {"SHORT", Type::I16},
        {"LONG", Type::I32}, {"BSTR", Type::String}, {"VARIANT", Type::Bytes},
    };
    for (const auto& [name, type] : kTypes) {
        if (idlType == name) return std::string(members::TypeName(type));
    }
    return "?" + idlType;
}

// The members of interface IPrnCtrl in the IDL, in order, in the same form; a line that does not
// read as a member gives "unreadable: " and the line.
std::vector<std::string> IdlLines(std::string_view idl) {
    std::vector<std::string> lines;
    const size_t start = idl.find("interface IPrnCtrl : IDispatch");
    if (start == std::string_view::npos) return {"no interface IPrnCtrl"};
    const size_t open = idl.find('{', start);
    const size_t close = idl.find("};", open);
    const std::string body(idl.substr(open + 1, close - open - 1));

    static const std::regex member(R"re(^\s*\[([^\]]*)\]\s*HRESULT\s+(\w+)\s*\((.*)\)\s*;\s*$)re");
    static const std::regex id(R"re(\bid\((\d+)\))re");
    static const std::regex help(R"re(helpstring\("([^"]*)"\))re");
    static const std::regex param(R"re(^\s*\[([^\]]*)\]\s*(\w+)\s*(\*?)\s*(\w+)\s*$)re");
    size_t from = 0;
    while (from < body.size()) {
        size_t end = body.find('\n', from);
        if (end == std::string::npos) end = body.size();
        const std::string text = body.substr(from, end - from);
        from = end + 1;
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::smatch m;
        if (!std::regex_match(text, m, member)) {
            lines.push_back("unreadable: " + text);
            continue;
        }
        const std::string attributes = m[1];
        const Kind kind = attributes.find("propget") != std::string::npos   ? Kind::Get
                          : attributes.find("propput") != std::string::npos ? Kind::Put
                                                                            : Kind::Method;
        std::smatch idMatch;
        std::smatch helpMatch;
        const int32_t dispid =
            std::regex_search(attributes, idMatch, id) ? std::stoi(idMatch[1]) : 0;
        const std::string helpText =
            std::regex_search(attributes, helpMatch, help) ? std::string(helpMatch[1]) : "";

        std::vector<std::string> params;
        std::string result;
        std::string list = m[3];
        size_t p = 0;
        while (p < list.size() && list.find_first_not_of(" \t", p) != std::string::npos) {
            // A parameter ends at the first comma outside its attribute brackets.
            size_t q = list.find(']', p);
            q = list.find(',', q == std::string::npos ? p : q);
            if (q == std::string::npos) q = list.size();
            const std::string one = list.substr(p, q - p);
            p = q + 1;
            std::smatch pm;
            if (!std::regex_match(one, pm, param)) {
                params.push_back("unreadable " + one);
                continue;
            }
            const std::string flags = pm[1];
            const bool out = flags.find("out") != std::string::npos;
            if (out) {
                const bool retval = flags.find("retval") != std::string::npos;
                result = retval && pm[3] == "*" && pm[4] == "pVal" ? TypeOf(pm[2])
                                                                   : "not [out, retval] T* pVal";
            } else {
                params.push_back(TypeOf(pm[2]) + (pm[3] == "*" ? "*" : "") + " " +
                                 std::string(pm[4]));
            }
        }
        lines.push_back(Line(kind, std::string(m[2]), dispid, params, result, helpText));
    }
    return lines;
}

TEST(MemberTable, IsTheTypeLibrarysInterfaceRowForRow) {
    EXPECT_EQ(TableLines(), IdlLines(kKestrikIdl));
    EXPECT_EQ(members::kMembers.size(), 48u);
}

// The check itself: each change of the IDL that a hand edit could make is told apart from the
// table.
TEST(MemberTable, CheckAgainstTheIdlSeesEveryKindOfDrift) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
    };
    const Case cases[] = {
        {"a DISPID", "[id(5), helpstring(\"方法Connect\")]",
         "[id(4), helpstring(\"方法Connect\")]"},
        {"a parameter's type", "devTest([in] USHORT testIdx", "devTest([in] BYTE testIdx"},
        {"a parameter's name", "getEDS([in] USHORT retLen", "getEDS([in] USHORT length"},
        {"the parameters' order", "[in] SHORT emulType, [in] SHORT itemIdx, [in] BSTR dataStr",
         "[in] SHORT itemIdx, [in] SHORT emulType, [in] BSTR dataStr"},
        {"a result type", "devTestEx4([in] USHORT cmdIdx, [in] BSTR testStr, [out, retval] ULONG*",
         "devTestEx4([in] USHORT cmdIdx, [in] BSTR testStr, [out, retval] USHORT*"},
        {"a result dropped", "HRESULT dotCheck([out, retval] BYTE* pVal)", "HRESULT dotCheck()"},
        {"a kind", "[propget, id(19)", "[id(19)"},
        {"a member's name", "HRESULT closeLogfile()", "HRESULT closeLogFile()"},
        {"a help text", "helpstring(\"属性 FileSize\")", "helpstring(\"方法FileSize\")"},
        {"a member added", "    [propget, id(50)",
         "    [id(51), helpstring(\"方法x\")] HRESULT x();\n    [propget, id(50)"},
        {"two members swapped",
         "    [id(35), helpstring(\"方法saveLogFile\")] HRESULT saveLogFile();\n"
         "    [id(36), helpstring(\"方法closeLogfile\")] HRESULT closeLogfile();\n",
         "    [id(36), helpstring(\"方法closeLogfile\")] HRESULT closeLogfile();\n"
         "    [id(35), helpstring(\"方法saveLogFile\")] HRESULT saveLogFile();\n"},
    };
    const std::vector<std::string> table = TableLines();
    for (const Case& c : cases) {
        std::string idl(kKestrikIdl);
        const size_t at = idl.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what << ": the IDL has no \"" << c.from << "\"";
        idl.replace(at, std::string_view(c.from).size(), c.to);
        EXPECT_NE(IdlLines(idl), table) << c.what;
    }
}

// The flags that front ends act on, where a wrong one would do harm: a file dialog opened on the
// bridge's machine, a path that escapes the bridge's files folder, a member that reaches the port
// under a running update.
TEST(MemberTable, FlagsMarkTheMembersThatNeedThem) {
    auto methodsWith = [](members::Flag flag) {
        std::vector<std::string_view> names;
        for (const members::Member& m : members::kMembers) {
            if (m.Has(flag)) names.push_back(m.name);
        }
        return names;
    };
    using V = std::vector<std::string_view>;
    EXPECT_EQ(methodsWith(members::kOpensDialog), (V{"Export", "Import", "GetDownLoadFile"}));
    EXPECT_EQ(methodsWith(members::kTakesPath), (V{"updateVersion", "FileSize", "openLogFile"}));
    for (const members::Member& m : members::kMembers) {
        if (m.Has(members::kTakesPath)) {
            ASSERT_GE(m.paramCount, 1u) << m.name;
            EXPECT_EQ(m.params[0].type, Type::String) << m.name;
        }
    }
}

}  // namespace
}  // namespace prnctrl
