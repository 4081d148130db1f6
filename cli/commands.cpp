#include "cli/commands.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "cli/calls.h"
#include "cli/completion.h"
#include "cli/stop_signals.h"
#include "members/member_table.h"
#include "platform/utf.h"

namespace prnctrl::cli {

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"run", "SCRIPT|-", "run a script of member calls (- reads standard input)", AddRunCommand},
        {"call", "MEMBER [ARG...]", "run one member call", AddCallCommand},
        {"connect", "", "connect over the chosen transport and say how", AddConnectCommand},
        {"status", "", "the settings, and whether a printer answers", AddStatusCommand},
        {"eds", "read|write|reset|get|set ...",
         "read a data command; write, reset, read or change the settings block", AddEdsCommand},
        {"test", "N [HEXPARAMS] [--wide] [--any-command]",
         "run a device test (a row that only tests or reads) and say how it went", AddTestCommand},
        {"restart", "", "restart the printer (the connection ends)", AddRestartCommand},
        {"mac", "FILE|HEX [-p N]", "send identity records (setMAC)", AddMacCommand},
#if PRNCTRL_HAVE_WEB
        {"serve", "", "serve the control to browser pages on this machine (HTTP on loopback)",
         AddServeCommand},
#endif
        {"tables", "[--raw] | load FILE | delete",
         "list the printer's exchange tables, load them from a file, delete them",
         AddTablesCommand},
        {"log", "FILE [--follow]", "a log file of the control as a readable transcript",
         AddLogCommand},
        {"doctor", "[--probe] [--json]", "why a printer does not connect, and what to do",
         AddDoctorCommand},
        {"ports", "[--json]", "every printer prnctl could reach, and the option that picks it",
         AddPortsCommand},
        {"update", "FILE", "update the printer's firmware, with progress", AddUpdateCommand},
        {"completion", "bash|zsh|fish", "the shell completion script for prnctl",
         AddCompletionCommand},
        {"help", "[COMMAND|environment]", "this text, the help of a command, or the environment",
         AddHelpCommand},
    };
    return commands;
}

// session_ is set only once Prepare succeeded. After a failure the half-made session is destroyed
// and a later call starts afresh, so callers must stop on null.
Session* CommandContext::session() {
    if (!session_) {
        // Questions may be asked only with a terminal on err and an input that is not the script;
        // otherwise an answer would be read out of the script's own lines.
        auto session = std::make_unique<Session>(options, err, in, terminal && !inputIsScript);
        // Has to precede Prepare, so that the script's file is known before the log is opened.
        session->AvoidForLog(avoid_);
        if (!session->Prepare()) return nullptr;
        session_ = std::move(session);
    }
    return session_.get();
}

CPrnCtrl* ConnectedControl(CommandContext& ctx, const char* command, int& code) {
    if (ctx.options.transport == Transport::None) {
        throw BadArgument(std::string(command) +
                          " needs a transport: --sim, --serial PATH, --parallel PATH or --usb "
                          "[VID:PID]");
    }
    Session* session = ctx.session();
    if (session == nullptr) {
        code = 2;
        return nullptr;
    }
    std::string line;
    if (session->Connect(line) == members::kConnectResultNone) {
        ctx.err << "prnctl: " << line << "\n";
        code = 1;
        return nullptr;
    }
    if (StoppedBeforeSending(ctx, command, code)) return nullptr;
    return &session->ctrl();
}

bool StoppedBeforeSending(CommandContext& ctx, const char* command, int& code) {
    if (StopRequested() == 0) return false;
    ctx.err << "prnctl: stopped while connecting: " << command << " sent nothing to the printer\n";
    code = 1;
    return true;
}

int CommandContext::Finish(int code) {
    // A run that never made a session has no log to lose and counts as written.
    const bool logWritten = !session_ || session_->Close();
    // Buffered output may fail only when it is flushed, for instance on a full disk, so the state
    // is read after the flush.
    out.flush();
    const bool outWritten = !out.fail();
    if (!outWritten) err << "prnctl: cannot write to standard output\n";
    // Only a 0 is replaced; a command's own 1 or 2 says more and stays.
    if (code == 0 && (!logWritten || !outWritten)) code = 1;
    // Comes last because a signal outranks the other codes: a run that gave 0 but lost its log has
    // 1 by now, and after an interrupt (signal 2) ends with 130.
    const int stop = StopRequested();
    if (stop != 0) {
        err << "prnctl: stopped by a signal\n";
        code = stop;
    }
    return code;
}

namespace {

constexpr const char* kEnvironmentHelp =
    "Usage: prnctl help environment\n"
    "\n"
    "Where prnctl finds the printer when the command line names none, and the files it\n"
    "reads. The command line wins over the environment, the environment over the file.\n"
    "\n"
    "Environment:\n"
    "  PRNCTRL_COMn=PATH     the serial port COMn (n 1 to 255) is the device PATH; the\n"
    "                        first one set is the printer of every command\n"
    "  PRNCTRL_LPTn=PATH     the parallel port LPTn is PATH (when no PRNCTRL_COMn is set)\n"
    "  XDG_CONFIG_HOME, HOME where the config file lives (APPDATA on Windows)\n"
    "\n"
    "Config file: $XDG_CONFIG_HOME/prnctrl/prnctl.conf, else\n"
    "~/.config/prnctrl/prnctl.conf (%APPDATA%\\prnctrl\\prnctl.conf on Windows), one\n"
    "KEY = VALUE a line, # starts a comment:\n"
    "  transport = serial    serial, parallel, usb or sim\n"
    "  path = /dev/ttyUSB0   the device of a serial or parallel transport\n"
    "  usb = 1a2b:0c3d:A01   VID:PID[:SERIAL] of a USB transport\n"
    "  baud = 9600           the serial rate\n"
    "  timeout = 5000        the reads' timeout in ms\n"
    "A mistake in the file stops every command with its line number, so that no\n"
    "command reaches a device it was not meant for. prnctl --show-config tells what\n"
    "each value is and where it came from.\n";

}  // namespace

CommandRun AddHelpCommand(CLI::App& app) {
    auto topic = std::make_shared<std::string>();
    auto list = std::make_shared<bool>(false);
    app.add_option("COMMAND", *topic, "the command to tell about, or environment")->type_name("");
    app.add_flag("--list", *list, "the commands, one a line: its name, a tab, its summary");
    app.description(
        "Prints the help of the tool, or of COMMAND (as COMMAND --help does), or what the\n"
        "environment and the config file choose (help environment).");
    return [topic, list](CommandContext& ctx) {
        const CLI::App& root = ctx.root;
        if (*list) {
            for (const Command& command : Commands()) {
                ctx.out << command.name << "\t" << command.summary << "\n";
            }
            return 0;
        }
        if (*topic == "environment") {
            ctx.out << kEnvironmentHelp;
            return 0;
        }
        if (topic->empty()) {
            ctx.out << root.get_formatter()->make_help(&root, root.get_name(),
                                                       CLI::AppFormatMode::Normal);
            return 0;
        }
        for (const CLI::App* sub : root.get_subcommands({})) {
            if (sub->get_name() == *topic) {
                ctx.out << sub->help(root.get_name());
                return 0;
            }
        }
        ctx.err << "prnctl: no help for '" << *topic << "'\n";
        return 2;
    };
}

}  // namespace prnctrl::cli

namespace prnctrl::cli {

CommandRun AddCompletionCommand(CLI::App& app) {
    auto shell = std::make_shared<std::string>();
    app.add_option("SHELL", *shell, "bash, zsh or fish")->type_name("");
    app.description(
        "Prints the completion script of SHELL, made from prnctl's own commands and\n"
        "options. The package installs them; by hand:\n"
        "  source <(prnctl completion bash)\n"
        "  prnctl completion zsh > ~/.zfunc/_prnctl\n"
        "  prnctl completion fish > ~/.config/fish/completions/prnctl.fish");
    return [shell](CommandContext& ctx) {
        std::vector<CompletionExtras> extras = {{"call", {}}, {"help", {"environment"}}};
        for (const MemberCall& m : MemberCalls()) {
            std::vector<std::string>& words = extras.front().words;
            const std::string name(m.row->name);
            if (words.empty() || words.back() != name) words.push_back(name);
        }
        for (const CLI::App* sub : ctx.root.get_subcommands({})) {
            extras.back().words.push_back(sub->get_name());
        }
        const std::string script = CompletionScript(ctx.root, *shell, extras);
        if (script.empty()) {
            throw BadArgument("completion needs a shell: bash, zsh or fish, got '" + *shell + "'");
        }
        ctx.out << script;
        return 0;
    };
}

// A job whose result is the printer's verdict in one line: with --json that line as
// {"job": JOB, "done": BOOL, "says": LINE}, the line on err staying there.
int SayVerdict(CommandContext& ctx, const char* job,
               const std::function<int(std::ostream&, std::ostream&)>& run) {
    if (!ctx.options.json) return run(ctx.out, ctx.err);
    std::ostringstream out;
    std::ostringstream err;
    const int code = run(out, err);
    ctx.err << err.str();
    std::string says = out.str().empty() ? err.str() : out.str();
    if (says.rfind("prnctl: ", 0) == 0) says.erase(0, 8);
    if (!says.empty() && says.back() == '\n') says.pop_back();
    ctx.out << nlohmann::json{{"job", job}, {"done", code == 0}, {"says", says}}.dump() << "\n";
    return code;
}

}  // namespace prnctrl::cli
