// prnctl run: a script of member calls.
#include <functional>
#include <ostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/input_files.h"
#include "cli/script.h"
#include "cli/stop_signals.h"

namespace prnctrl::cli {

namespace {

// Becomes the footer of the command's help. Prnctl clears each subcommand's footer before it calls
// the add function, and that order lets this text survive. Backslashes are doubled for C++, so \\n
// here is printed as \n.
constexpr const char* kScriptHelp =
    "One call per line:\n"
    "  Member arg ...      a method, or the read of a property\n"
    "  Member = value      the write of a property\n"
    "  # comment           also after a call\n"
    "Numbers are decimal or 0x hexadecimal and must fit the argument's width.\n"
    "Strings are in double quotes, UTF-8, with the escapes \\\" \\\\ \\n \\r \\t \\xHH\n"
    "\\uXXXX; none is no string.\n"
    "\n"
    "Output, one line per call:\n"
    "  42                  a number\n"
    "  \"text\"              a string (escaped as above)\n"
    "  none                no string\n"
    "  [1,255,0]           a byte array\n"
    "  ok                  a write, or a member without a result\n"
    "  S_FALSE none        a status other than S_OK goes first\n"
    "\n"
    "Example:\n"
    "  Timeout = 2000\n"
    "  Connect 1           # 3: connected over the serial port\n"
    "  isConnected\n"
    "  openLogFile \"prnctrl.log\"";

// The whole script, from the file or from in for "-". False with the reason in error.
bool ReadScript(const std::string& path, std::istream& in, std::string& text, std::string& error) {
    const bool standard = path == "-";
    InputText input = standard ? ReadStandardInput(in) : ReadInputFile(path);
    if (!input.problem.empty()) {
        error = standard ? "cannot read the script from standard input: " + input.problem
                         : "cannot read the script '" + path + "': " + input.problem;
        return false;
    }
    text = std::move(input.text);
    return true;
}

}  // namespace

CommandRun AddRunCommand(CLI::App& app) {
    auto scripts = std::make_shared<std::vector<std::string>>();
    app.add_option("SCRIPT", *scripts, "the script file, or - for standard input")->type_name("");
    app.description(
        "Runs the member calls of SCRIPT (or of standard input) in order, in one process,\n"
        "and prints one line per call. The whole script is checked first: a script with\n"
        "an error runs nothing.");
    app.footer(kScriptHelp);
    return [scripts](CommandContext& ctx) {
        if (scripts->size() != 1) {
            throw BadArgument(scripts->empty()
                                  ? "run needs a script file, or - for standard input"
                                  : "run takes one script, got " + std::to_string(scripts->size()));
        }
        const std::string& path = scripts->front();
        std::string script;
        std::string error;
        if (!ReadScript(path, ctx.in, script, error)) {
            ctx.err << "prnctl: " << error << "\n";
            return 2;
        }
        if (path != "-") ctx.AvoidForLog(IdentityOf(path));
        ctx.inputIsScript = path == "-";
        Session* session = ctx.session();
        if (session == nullptr) return 2;
        const std::string source = path == "-" ? "<stdin>" : path;
        std::function<void(const Call&)> progress;
        if (ctx.terminal) {
            progress = [&](const Call& call) {
                const uint32_t seconds = session->ConnectBoundSeconds(call);
                if (seconds == 0) return;
                ctx.err << "prnctl: " << source << ":" << call.line << ": " << call.member->name
                        << ", waiting up to about " << seconds << " s for an answer" << std::endl;
            };
        }
        // With a log, each call's records reach the file before the next call starts, so that
        // an interrupted run keeps them.
        std::function<void(const Call&)> save;
        if (ctx.options.log) save = [&](const Call&) { session->ctrl().saveLogFile(); };
        // A stop signal ends the run before the next call.
        return RunScript(session->ctrl(), script, source, ctx.out, ctx.err, progress, save,
                         [] { return StopRequested() != 0; });
    };
}

}  // namespace prnctrl::cli
