// prnctl call: one member call given as words.
#include <memory>
#include <ostream>

#include "cli/calls.h"
#include "cli/commands.h"
#include "cli/script.h"
#include "members/member_words.h"

namespace prnctrl::cli {

namespace {

constexpr size_t kHelpWidth = 78;

std::string TypeWord(members::Type type) {
    return std::string(members::TypeName(type));
}

// The first sentence of a member's words, for the list of members.
std::string_view FirstSentence(std::string_view text) {
    const size_t end = text.find(". ");
    return end == std::string_view::npos ? text : text.substr(0, end + 1);
}

std::string MemberList() {
    std::string list = "Members (prnctl call MEMBER --help tells one in full):";
    for (const MemberCall& m : MemberCalls()) {
        list += "\n  " + Signature(m);
        for (const std::string& line :
             members::Wrap(FirstSentence(members::WordsOf(*m.row).does), kHelpWidth, "      ")) {
            list += "\n" + line;
        }
    }
    return list;
}

// prnctl call MEMBER --help: every row of that name (a property's read and its write), with the
// words of the member table.
void ExplainMember(std::string_view name, std::ostream& out) {
    std::string usage;
    std::string rows;
    for (const members::Member& row : members::kMembers) {
        if (row.name != name) continue;
        std::string call = "prnctl [options] call " + std::string(name);
        if (row.kind == members::Kind::Put) call += " = VALUE";
        for (const members::Param& p : row) {
            if (row.kind != members::Kind::Put) call += " " + std::string(p.name);
        }
        usage += (usage.empty() ? "Usage: " : "\n       ") + call;
        const char* kind = row.kind == members::Kind::Method ? "method"
                           : row.kind == members::Kind::Get  ? "read"
                                                             : "write";
        rows += "\n\n" + members::RowSignature(row) + "  (" + kind + ", DISPID " +
                std::to_string(row.dispid) + ")\n" +
                members::ExplainRow(row, TypeWord, kHelpWidth) +
                "\n\nThe type library's help string: " + std::string(row.help);
    }
    out << usage << rows << "\n";
}

}  // namespace

CommandRun AddCallCommand(CLI::App& app) {
    // The member's name and everything after it are the call's words, options or not.
    app.prefix_command();
    app.description(
        "Runs one member call and prints its line as run does. Each ARG is one\n"
        "argument; a string argument may be given without quotes (quote it, or write\n"
        "none, as in a script, when it must be exactly that). A property is written as\n"
        "  prnctl [options] call PROPERTY = VALUE\n"
        "prnctl call MEMBER --help tells what a member does, what its parameters are\n"
        "and what its results mean. With a transport chosen, call connects first as\n"
        "connect does (not for Connect itself, nor with --no-connect), so that a member\n"
        "that talks to the printer finds it.");
    auto markdown = std::make_shared<bool>(false);
    auto noConnect = std::make_shared<bool>(false);
    app.add_flag("--no-connect", *noConnect,
                 "call without connecting first (before MEMBER): the member sees\n"
                 "the control as a fresh one does");
    app.add_flag("--markdown", *markdown,
                 "print the reference page of all members (docs/members.md)");
    app.footer(MemberList());
    const CLI::App* self = &app;
    return [self, markdown, noConnect](CommandContext& ctx) {
        const std::vector<std::string> words = self->remaining();
        if (*markdown) {
            if (!words.empty()) throw BadArgument("call --markdown takes no member");
            ctx.out << members::MembersMarkdown();
            return 0;
        }
        if (words.empty()) {
            throw BadArgument("call needs a member name ('prnctl call --help' lists them)");
        }
        const bool help = words.size() == 2 && (words[1] == "--help" || words[1] == "-h");
        if (help && IsMemberName(words[0])) {
            ExplainMember(words[0], ctx.out);
            return 0;
        }
        // A name that is no member gets the same message as its call would.
        LineParse parsed = ParseWords(help ? std::vector<std::string>{words[0]} : words);
        if (!parsed.call) {
            ctx.err << "prnctl: call: " << parsed.error << "\n";
            return 2;
        }
        const bool connect = !*noConnect && ctx.options.transport != Transport::None &&
                             parsed.call->member->name != "Connect";
        int code = 0;
        if (connect && ConnectedControl(ctx, "call", code) == nullptr) return code;
        Session* session = ctx.session();
        if (session == nullptr) return 2;
        const CallResult result = Execute(session->ctrl(), *parsed.call);
        ctx.out << FormatResult(result) << "\n";
        return result.status < 0 ? 1 : 0;
    };
}

}  // namespace prnctrl::cli
