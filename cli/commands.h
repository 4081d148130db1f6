#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/prnctl.h"
#include "cli/session.h"

namespace prnctrl::cli {

// A command line that cannot be carried out: prnctl prints "prnctl: " and the message, and exits
// with 2. Thrown by option callbacks while parsing and by a command that checks its arguments.
class BadArgument : public CLI::ParseError {
public:
    explicit BadArgument(const std::string& message) : CLI::ParseError("BadArgument", message, 2) {}
};

// What a command works with once the command line parsed.
class CommandContext {
public:
    CommandContext(const PrnctlOptions& options, std::istream& in, std::ostream& out,
                   std::ostream& err, bool terminal, const CLI::App& root)
        : options(options), in(in), out(out), err(err), terminal(terminal), root(root) {}

    const PrnctlOptions& options;
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool terminal;               // err is a terminal: long waits may show progress there
    bool inputIsScript = false;  // in holds the script: no file dialog may read an answer there
    const CLI::App& root;

    // The session of this run, made on first use with the log open and the settings of the
    // options applied. Null, with the reason on err, when an option cannot be carried out: the
    // command then exits with 2.
    Session* session();
    // The file that the log must not be: the running script. Before session().
    void AvoidForLog(const FileIdentity& script) { avoid_ = script; }
    // Closes the session and checks what the run wrote; returns the exit code of the run that
    // gave code: 1 instead of 0 when the log or the output could not be written, 128 + the
    // signal's number when a stop signal came.
    int Finish(int code);

private:
    std::unique_ptr<Session> session_;
    FileIdentity avoid_;
};

// The control object of the session, connected over the chosen transport as prnctl connect
// connects. Null when there is none to use: code is then 2 (an option cannot be carried out) or
// 1 (no printer answered; the line saying why is on err). A command run without a transport is
// a bad argument.
CPrnCtrl* ConnectedControl(CommandContext& ctx, const char* command, int& code);

// After connecting: whether a stop signal came meanwhile. The command then sends nothing more
// (what it would send may change the printer): the line saying so is on err and code is 1, which
// Finish turns into the signal's exit code.
bool StoppedBeforeSending(CommandContext& ctx, const char* command, int& code);

// A job whose result is the printer's verdict in one line: with --json that line as
// {"job": JOB, "done": BOOL, "says": LINE}, the line on err staying there.
int SayVerdict(CommandContext& ctx, const char* job,
               const std::function<int(std::ostream&, std::ostream&)>& run);

// Runs a command; returns the exit code (0 done, 1 the printer refused or did not answer, 2
// bad arguments or bad input).
using CommandRun = std::function<int(CommandContext&)>;

// A subcommand of prnctl. add gives the subcommand its positionals, options, help text and
// footer, and returns what runs it; what it binds lives in the returned function's captures.
struct Command {
    const char* name;
    const char* usage;    // what follows the name in its usage line: "SCRIPT|-"
    const char* summary;  // its line in the tool's help
    CommandRun (*add)(CLI::App& app);
};

// Every subcommand, in the order of the tool's help.
const std::vector<Command>& Commands();

CommandRun AddRunCommand(CLI::App& app);
CommandRun AddCallCommand(CLI::App& app);
CommandRun AddConnectCommand(CLI::App& app);
CommandRun AddStatusCommand(CLI::App& app);
CommandRun AddEdsCommand(CLI::App& app);
CommandRun AddTestCommand(CLI::App& app);
CommandRun AddRestartCommand(CLI::App& app);
CommandRun AddMacCommand(CLI::App& app);
CommandRun AddTablesCommand(CLI::App& app);
CommandRun AddLogCommand(CLI::App& app);
CommandRun AddDoctorCommand(CLI::App& app);
CommandRun AddPortsCommand(CLI::App& app);
CommandRun AddUpdateCommand(CLI::App& app);
CommandRun AddCompletionCommand(CLI::App& app);
CommandRun AddHelpCommand(CLI::App& app);
#if PRNCTRL_HAVE_WEB
CommandRun AddServeCommand(CLI::App& app);
#endif

}  // namespace prnctrl::cli
