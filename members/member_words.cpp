#include "members/member_words.h"

#include <algorithm>
#include <cctype>

namespace prnctrl::members {

namespace {

std::string_view KindWord(Kind kind) {
    switch (kind) {
        case Kind::Method:
            return "method";
        case Kind::Get:
            return "get";
        case Kind::Put:
            return "put";
    }
    return "";
}

// The lines of a piece's codes: the values in a column as wide as the widest, then the meaning,
// wrapped under itself.
void AppendCodes(std::vector<std::string>& lines, std::span<const Code> codes, size_t width,
                 std::string_view indent) {
    size_t column = 0;
    for (const Code& c : codes) column = std::max(column, CodeValues(c).size());
    for (const Code& c : codes) {
        std::string values = CodeValues(c);
        values.resize(column + 2, ' ');
        std::string meaning(c.meaning);
        if (c.outcome != Outcome::None) meaning += " (" + std::string(OutcomeName(c.outcome)) + ")";
        const std::string hanging = std::string(indent) + std::string(values.size(), ' ');
        std::vector<std::string> wrapped = Wrap(meaning, width, hanging);
        wrapped.front() = std::string(indent) + values + wrapped.front().substr(hanging.size());
        lines.insert(lines.end(), wrapped.begin(), wrapped.end());
    }
}

void AppendPiece(std::vector<std::string>& lines, const std::string& head, std::string_view meaning,
                 std::span<const Code> codes, size_t width) {
    constexpr std::string_view kIndent = "    ";
    lines.push_back(head);
    for (std::string& l : Wrap(meaning, width, kIndent)) lines.push_back(std::move(l));
    AppendCodes(lines, codes, width, kIndent);
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        if (!text.empty()) text += '\n';
        text += l;
    }
    return text;
}

// Markdown --------------------------------------------------------------------------------------

std::string Cell(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

std::string_view FirstSentence(std::string_view text) {
    const size_t end = text.find(". ");
    return end == std::string_view::npos ? text : text.substr(0, end + 1);
}

std::string Anchor(std::string_view name) {
    std::string out;
    for (const char c : name) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void AppendCodeTable(std::string& md, std::string_view piece, std::span<const Code> codes,
                     bool outcomes) {
    if (codes.empty()) return;
    md += "\n| " + std::string(piece) + " | ";
    md += outcomes ? "Tells | " : "";
    md += "Meaning | Constant |\n|---|";
    md += outcomes ? "---|" : "";
    md += "---|---|\n";
    for (const Code& c : codes) {
        md += "| " + CodeValues(c) + " | ";
        if (outcomes) md += std::string(OutcomeName(c.outcome)) + " | ";
        md += Cell(c.meaning) + " | ";
        md += c.name.empty() ? std::string() : "`" + std::string(c.name) + "`";
        md += " |\n";
    }
}

void AppendRowMarkdown(std::string& md, const Member& row) {
    const Words& words = WordsOf(row);
    md += "\n### `" + RowSignature(row) + "`\n\n";
    md += std::string(KindWord(row.kind)) + ", DISPID " + std::to_string(row.dispid) +
          ", the type library's help string \"" + std::string(row.help) + "\"\n\n";
    md += std::string(words.does) + "\n";
    for (const std::string& flag : FlagSentences(row)) md += "\n" + flag + "\n";
    if (row.paramCount > 0) {
        md += "\n| Parameter | Type | Meaning |\n|---|---|---|\n";
        for (size_t i = 0; i < row.paramCount; ++i) {
            md += "| `" + std::string(row.params[i].name) + "` | " +
                  std::string(TypeName(row.params[i].type)) + " | " + Cell(words.params[i]) +
                  " |\n";
        }
        for (size_t i = 0; i < row.paramCount; ++i) {
            AppendCodeTable(md, "`" + std::string(row.params[i].name) + "`", ParamCodes(row, i),
                            false);
        }
    }
    if (row.result != Type::None) {
        md += "\nResult (" + std::string(TypeName(row.result)) + "): " + std::string(words.result) +
              ".\n";
        const std::span<const Code> codes = ResultCodes(row);
        const bool outcomes = std::any_of(codes.begin(), codes.end(),
                                          [](const Code& c) { return c.outcome != Outcome::None; });
        AppendCodeTable(md, "Result", codes, outcomes);
    }
}

}  // namespace

std::string RowSignature(const Member& row) {
    std::string s(row.name);
    if (row.kind == Kind::Put) return s + " = " + std::string(TypeName(row.params[0].type));
    for (const Param& p : row) s += " " + std::string(p.name) + ":" + std::string(TypeName(p.type));
    if (row.result != Type::None) s += " -> " + std::string(TypeName(row.result));
    return s;
}

std::string CodeValues(const Code& code) {
    if (code.first == code.last) return std::to_string(code.first);
    return std::to_string(code.first) + " to " + std::to_string(code.last);
}

std::vector<std::string> Wrap(std::string_view text, size_t width, std::string_view indent) {
    std::vector<std::string> lines;
    std::string line(indent);
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        at = end;
        const bool first = line.size() == indent.size();
        if (!first && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line = std::string(indent);
        }
        if (line.size() > indent.size()) line += ' ';
        line += word;
    }
    lines.push_back(line);
    return lines;
}

std::vector<std::string> FlagSentences(const Member& row) {
    std::vector<std::string> out;
    if (row.Has(kTakesPath)) out.push_back("The first argument names a file.");
    if (row.Has(kOpensDialog)) out.push_back("Opens a file dialog on the machine it runs on.");
    if (row.Has(kRefusedInUpdate)) {
        out.push_back(row.kind == Kind::Put ? "Setting it is refused while a firmware update runs."
                                            : "Refused while a firmware update runs.");
    }
    return out;
}

std::string ExplainRow(const Member& row, const TypeNamer& typeName, size_t width) {
    const Words& words = WordsOf(row);
    std::vector<std::string> lines = Wrap(words.does, width);
    if (row.paramCount > 0 || row.result != Type::None) lines.emplace_back();
    for (size_t i = 0; i < row.paramCount; ++i) {
        AppendPiece(lines, std::string(row.params[i].name) + ": " + typeName(row.params[i].type),
                    words.params[i], ParamCodes(row, i), width);
    }
    if (row.result != Type::None) {
        AppendPiece(lines, "Returns: " + typeName(row.result), words.result, ResultCodes(row),
                    width);
    }
    const std::vector<std::string> flags = FlagSentences(row);
    if (!flags.empty()) {
        lines.emplace_back();
        lines.insert(lines.end(), flags.begin(), flags.end());
    }
    return Join(lines);
}

std::string MembersMarkdown() {
    std::string md =
        "# The members of IPrnCtrl\n\n"
        "The control's interface, " +
        std::to_string(kMembers.size()) +
        " members (a property's read and its write count one each) in\n"
        "interface order: what each does, what each parameter is and what each result tells.\n"
        "prnctl, the bridge's `/api/members`, the page and the Python module show the same\n"
        "words.\n\n"
        "This page is made from the member table, `members/member_list.h`, by\n"
        "`prnctl call --markdown > docs/members.md`, and a test holds it to the table: change\n"
        "the table, then make the page again. The constants are those of\n"
        "`<prnctrl/member_table.h>` (namespace `prnctrl::members`).\n\n"
        "| DISPID | Member | Kind | What it does |\n|---:|---|---|---|\n";
    for (const Member& row : kMembers) {
        md += "| " + std::to_string(row.dispid) + " | [" + std::string(row.name) + "](#" +
              Anchor(row.name) + ") | " + std::string(KindWord(row.kind)) + " | " +
              Cell(FirstSentence(WordsOf(row).does)) + " |\n";
    }
    for (size_t i = 0; i < kMembers.size(); ++i) {
        const Member& row = kMembers[i];
        // A property's two halves stand under one heading.
        if (i == 0 || kMembers[i - 1].name != row.name)
            md += "\n## " + std::string(row.name) + "\n";
        AppendRowMarkdown(md, row);
    }
    return md;
}

}  // namespace prnctrl::members
