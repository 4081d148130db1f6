// prnctl call: one member call given as words.
#include <ostream>

#include "cli/commands.h"
#include "cli/calls.h"
#include "cli/script.h"

namespace prnctrl::cli {

CommandRun AddCallCommand(CLI::App& app) {
    // The member's name and everything after it are the call's words, options or not.
    app.prefix_command();
    app.description(
        "Runs one member call and prints its line as run does. Each ARG is one\n"
        "argument; a string argument may be given without quotes (quote it, or write\n"
        "none, as in a script, when it must be exactly that). A property is written as\n"
        "  prnctl [options] call PROPERTY = VALUE");
    std::string members = "Members:\n";
    for (const MemberCall& m : MemberCalls()) members += "  " + Signature(m) + "\n";
    members.pop_back();
    app.footer(members);
    const CLI::App* self = &app;
    return [self](CommandContext& ctx) {
        const std::vector<std::string> words = self->remaining();
        if (words.empty()) {
            throw BadArgument("call needs a member name ('prnctl call --help' lists them)");
        }
        LineParse parsed = ParseWords(words);
        if (!parsed.call) {
            ctx.err << "prnctl: call: " << parsed.error << "\n";
            return 2;
        }
        Session* session = ctx.session();
        if (session == nullptr) return 2;
        const CallResult result = Execute(session->ctrl(), *parsed.call);
        ctx.out << FormatResult(result) << "\n";
        return result.status < 0 ? 1 : 0;
    };
}

}  // namespace prnctrl::cli
