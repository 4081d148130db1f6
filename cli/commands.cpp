#include "cli/commands.h"

#include <ostream>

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
        {"eds", "read|write|reset ...", "read a data command, write or reset the settings block",
         AddEdsCommand},
        {"test", "N [HEXPARAMS] [--wide]", "run a device test and say how it went", AddTestCommand},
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
        {"help", "[COMMAND]", "this text, or the help of a command", AddHelpCommand},
    };
    return commands;
}

Session* CommandContext::session() {
    if (!session_) {
        auto session = std::make_unique<Session>(options, err, in, terminal && !inputIsScript);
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
    const bool logWritten = !session_ || session_->Close();
    out.flush();
    const bool outWritten = !out.fail();
    if (!outWritten) err << "prnctl: cannot write to standard output\n";
    if (code == 0 && (!logWritten || !outWritten)) code = 1;
    const int stop = StopRequested();
    if (stop != 0) {
        err << "prnctl: stopped by a signal\n";
        code = stop;
    }
    return code;
}

CommandRun AddHelpCommand(CLI::App& app) {
    auto topic = std::make_shared<std::string>();
    app.add_option("COMMAND", *topic, "the command to tell about")->type_name("");
    app.description("Prints the help of the tool, or of COMMAND (as COMMAND --help does).");
    return [topic](CommandContext& ctx) {
        const CLI::App& root = ctx.root;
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
