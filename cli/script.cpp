#include "cli/script.h"

#include <ostream>

#include "platform/utf.h"

namespace prnctrl::cli {

namespace {

// Equals is a kind of its own so that BuildCall can tell a write from a read or a method call by
// the second token alone.
enum class TokenKind : uint8_t { Word, String, Equals };

struct Token {
    TokenKind kind = TokenKind::Word;
    std::string text;       // the word, or the literal as written
    // Filled for String tokens only. ConvertArg takes the value from here, while messages echo
    // text.
    std::u16string string;  // the value of a string literal
    // Set by ParseWords and never by Tokenize, so on a script line a string argument needs its
    // quotes, while a command line word does without them.
    bool bare = false;      // a command line word: may stand for a string as it is
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Splits a script line into tokens; false with error set on a malformed string literal.
bool Tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error) {
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (IsBlank(c)) {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '=') {
            tokens.push_back({TokenKind::Equals, "=", {}, false});
            ++i;
        } else if (c == '"') {
            size_t consumed = 0;
            Parsed<std::u16string> literal = ParseStringLiteral(line.substr(i), consumed);
            if (!literal.value) {
                error =
                    literal.error + " in the string starting at column " + std::to_string(i + 1);
                return false;
            }
            const size_t next = i + consumed;
            // A literal must be followed by a blank, a comment or the end of the line. The message
            // gives the closing quote's column: in Print "ab"x the literal starts at index 6 and
            // takes 4 characters, so next is 10, which is also the quote's column counted from 1.
            if (next < line.size() && !IsBlank(line[next]) && line[next] != '#') {
                error =
                    "expected a blank after the closing quote at column " + std::to_string(next);
                return false;
            }
            tokens.push_back(
                {TokenKind::String, std::string(line.substr(i, consumed)), *literal.value, false});
            i = next;
        } else {
            const size_t start = i;
            // These characters end a word without a blank before them, so Timeout=5 gives three
            // tokens, and a # right after a word starts a comment.
            while (i < line.size() && !IsBlank(line[i]) && line[i] != '#' && line[i] != '=' &&
                   line[i] != '"') {
                ++i;
            }
            tokens.push_back(
                {TokenKind::Word, std::string(line.substr(start, i - start)), {}, false});
        }
    }
    return true;
}

std::string Quoted(std::string_view text) {
    return "'" + Echo(text) + "'";
}

std::string Usage(const MemberCall& m) {
    if (m.kind == MemberKind::Put) return std::string(m.name) + " = value";
    std::string s(m.name);
    for (const CallParam& p : m.params) {
        s += ' ';
        s += p.name;
    }
    return s;
}

// Only adds an s, so it fits regular nouns: "1 error", "0 errors", "2 errors".
std::string Plural(size_t n, std::string_view word) {
    return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

std::string UnknownMember(std::string_view name) {
    std::string message = "unknown member " + Quoted(name);
    const std::string_view similar = SimilarMemberName(name);
    if (!similar.empty()) message += " (did you mean " + Quoted(similar) + "?)";
    return message + "; 'prnctl call --help' lists the members";
}

// Converts one token into argument i of the member.
bool ConvertArg(const Token& token, const MemberCall& member, size_t i, Arg& arg,
                std::string& error) {
    const CallParam& param = member.params[i];
    // A property's value needs no name in the message: "Timeout = x" says which it is.
    const std::string what =
        member.kind == MemberKind::Put ? std::string() : std::string(param.name) + ": ";
    if (param.kind == ArgKind::String) {
        if (token.kind == TokenKind::String) {
            // The first argument of a member that takes a path is a file name.
            const bool isPath = i == 0 && member.row->Has(members::kTakesPath);
            const std::string problem(isPath ? members::PathProblem(token.string) : "");
            if (!problem.empty()) {
                error = what + problem;
                return false;
            }
            arg = std::optional<std::u16string>(token.string);
            return true;
        }
        if (token.kind == TokenKind::Word && token.text == "none") {
            arg = std::optional<std::u16string>();
            return true;
        }
        if (token.kind == TokenKind::Word && token.bare) {
            arg = std::optional<std::u16string>(Utf8ToUtf16(token.text));
            return true;
        }
        error = what + "expected " + DescribeKind(param.kind) + ", got " + Quoted(token.text);
        return false;
    }
    if (token.kind != TokenKind::Word) {
        error =
            what + "expected " + DescribeKind(param.kind) + ", got the string " + Echo(token.text);
        return false;
    }
    Parsed<int64_t> number = ParseNumber(token.text, param.kind);
    if (!number.value) {
        error = what + number.error;
        return false;
    }
    arg = *number.value;
    return true;
}

// Builds a call from its tokens, the first of which is the member name.
LineParse BuildCall(const std::vector<Token>& tokens) {
    LineParse out;
    if (tokens.empty()) return out;
    const Token& head = tokens[0];
    if (head.kind != TokenKind::Word) {
        out.error = "expected a member name at the start of the line, got " + Quoted(head.text);
        return out;
    }
    const std::string& name = head.text;
    if (!IsMemberName(name)) {
        out.error = UnknownMember(name);
        return out;
    }

    const bool write = tokens.size() > 1 && tokens[1].kind == TokenKind::Equals;
    const MemberCall* member = FindMember(name, write);
    if (member == nullptr) {
        const MemberCall* other = FindMember(name, !write);
        if (write && other != nullptr && other->kind == MemberKind::Method) {
            out.error = name + " is a method, not a property: call it as " + Quoted(Usage(*other));
        } else if (write) {
            out.error = name + " is read-only";
        } else {
            out.error = name + " is write-only: write it as " + Quoted(name + " = value");
        }
        return out;
    }

    const size_t first = write ? 2 : 1;
    std::vector<Token> args(tokens.begin() + static_cast<std::ptrdiff_t>(first), tokens.end());
    for (const Token& t : args) {
        if (t.kind == TokenKind::Equals) {
            out.error =
                name + ": unexpected '='; a property is written as " + Quoted(name + " = value");
            return out;
        }
    }
    if (member->kind == MemberKind::Get && !args.empty()) {
        const bool writable = FindMember(name, true) != nullptr;
        out.error = name + " is a property: read it as " + Quoted(name) +
                    (writable ? ", write it as " + Quoted(name + " = value") : std::string());
        return out;
    }
    if (write && args.empty()) {
        out.error = name + " = needs a value: expected " + DescribeKind(member->params[0].kind);
        return out;
    }
    if (args.size() != member->params.size()) {
        if (write) {
            out.error = name + " = takes one value, got " + std::to_string(args.size());
        } else {
            out.error = name + " takes " + Plural(member->params.size(), "argument") +
                        (member->params.empty() ? "" : " (" + Usage(*member) + ")") + ", got " +
                        std::to_string(args.size());
        }
        return out;
    }

    Call call;
    call.member = member;
    for (size_t i = 0; i < args.size(); ++i) {
        Arg arg;
        std::string error;
        if (!ConvertArg(args[i], *member, i, arg, error)) {
            out.error = name + (write ? " = " : " ") + error;
            return out;
        }
        call.args.push_back(std::move(arg));
    }
    out.call = std::move(call);
    return out;
}

}  // namespace

LineParse ParseLine(std::string_view line) {
    std::vector<Token> tokens;
    LineParse out;
    if (!Tokenize(line, tokens, out.error)) return out;
    return BuildCall(tokens);
}

LineParse ParseWords(const std::vector<std::string>& words) {
    std::vector<Token> tokens;
    LineParse out;
    if (words.empty()) {
        out.error = "expected a member name";
        return out;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (i == 0) {
            // "Timeout=5" as one word is a write too.
            const size_t eq = w.find('=');
            // An '=' at the very start is not split off: "=5" stays one word and is reported as an
            // unknown member.
            if (eq != std::string::npos && eq > 0) {
                tokens.push_back({TokenKind::Word, w.substr(0, eq), {}, false});
                tokens.push_back({TokenKind::Equals, "=", {}, false});
                // "Timeout=" yields no value token, which lets "Timeout= 5" work with the next
                // word and leaves a missing value for BuildCall to report.
                if (eq + 1 < w.size())
                    tokens.push_back({TokenKind::Word, w.substr(eq + 1), {}, true});
                continue;
            }
            tokens.push_back({TokenKind::Word, w, {}, false});
        } else if (w == "=" && i == 1) {
            tokens.push_back({TokenKind::Equals, "=", {}, false});
        } else if (!w.empty() && w[0] == '"') {
            size_t consumed = 0;
            Parsed<std::u16string> literal = ParseStringLiteral(w, consumed);
            // The literal must take up the whole word, since the shell has already separated the
            // arguments. Words are counted from the member name as 0, so the first one after it is
            // argument 1.
            if (!literal.value || consumed != w.size()) {
                out.error = "argument " + std::to_string(i) + ": " +
                            (literal.value ? "text after the closing quote" : literal.error);
                return out;
            }
            tokens.push_back({TokenKind::String, w, *literal.value, false});
        } else {
            tokens.push_back({TokenKind::Word, w, {}, true});
        }
    }
    return BuildCall(tokens);
}

Script ParseScript(std::string_view text) {
    Script script;
    // A byte order mark that an editor put in front of UTF-8 text is not part of the first line.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    int lineNo = 0;
    size_t start = 0;
    // The test includes start == size, so text that ends in a line break gets one more, empty
    // line, which yields nothing.
    while (start <= text.size()) {
        // Lines end in LF, CR LF or a lone CR.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Steps onto the LF of a CR LF pair, or the pair would count as two lines and later line
        // numbers would be off. The line itself was cut before this, so it holds no CR.
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
        ++lineNo;
        LineParse parsed = ParseLine(line);
        if (!parsed.error.empty()) {
            script.errors.push_back({lineNo, parsed.error});
        } else if (parsed.call) {
            parsed.call->line = lineNo;
            script.calls.push_back(std::move(*parsed.call));
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return script;
}

CallResult Execute(CPrnCtrl& ctrl, const Call& call) {
    // Turns an exception from the member into a status, so a script can go on with its next call.
    try {
        return call.member->invoke(ctrl, call.args);
    } catch (const std::bad_alloc&) {
        return {kEOutOfMemory, NoResult{}};
    } catch (...) {
        return {kEUnexpected, NoResult{}};
    }
}

int RunScript(CPrnCtrl& ctrl, std::string_view text, std::string_view source, std::ostream& out,
              std::ostream& err, const std::function<void(const Call&)>& before,
              const std::function<void(const Call&)>& after, const std::function<bool()>& stop) {
    const Script script = ParseScript(text);
    if (!script.errors.empty()) {
        for (const ScriptError& e : script.errors) {
            err << source << ":" << e.line << ": " << e.message << "\n";
        }
        err << source << ": " << Plural(script.errors.size(), "error") << ", nothing was run\n";
        return 2;
    }
    int code = 0;
    for (const Call& call : script.calls) {
        // Asked between calls only: a call that is already running is not interrupted from here,
        // and the code gathered so far is returned.
        if (stop && stop()) break;
        if (before) before(call);
        const CallResult result = Execute(ctrl, call);
        // std::endl flushes, so the result is out before after is told and before the next call,
        // which may take long.
        out << FormatResult(result) << std::endl;
        if (after) after(call);
        // A failed call does not end the script; the calls after it still run, and the code stays
        // 1.
        if (result.status < 0) code = 1;
    }
    return code;
}

}  // namespace prnctrl::cli
