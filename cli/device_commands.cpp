// prnctl test, restart and mac: a device test, a restart, identity records.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "cli/calls.h"
#include "cli/commands.h"
#include "cli/input_files.h"
#include "control/cmd_table.h"
#include "members/member_table.h"
#include "settings/device_tests.h"
#include "settings/identity_records.h"

namespace prnctrl::cli {

namespace {

std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

bool IsHexText(const std::string& text) {
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string Hex2(uint8_t v) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", v);
    return s;
}

// Says how a test went: passed, failed, or the printer's own answer byte. Returns the exit code.
int SayVerdict(std::ostream& out, const std::string& name, uint8_t result, uint8_t passed,
               uint8_t failed) {
    if (result == passed) {
        out << name << " passed\n";
        return 0;
    }
    if (result == failed) {
        out << name << " failed: the printer refused it or did not answer\n";
        return 1;
    }
    out << name << ": the printer answered " << Hex2(result) << "\n";
    return 0;
}

// Why the records of a text would not parse, naming the first bad one; empty when they all do.
std::string RecordsProblem(const std::u16string& text) {
    std::vector<uint8_t> scratch;
    size_t at = 0;
    for (int n = 1; at < text.size(); ++n) {
        const std::u16string_view rest = std::u16string_view(text).substr(at);
        scratch.clear();
        if (const auto parsed = ParseRecord(rest, scratch)) {
            at += parsed->consumed;
            continue;
        }
        std::ostringstream why;
        why << "record " << n << " (from character " << at + 1 << "): ";
        if (rest.size() <= 48) {
            why << "only " << rest.size() << " characters are left; a record is a 48-character "
                << "header and its data";
        } else {
            const size_t length = static_cast<size_t>(
                std::stoul(std::string(rest.begin() + 32, rest.begin() + 36), nullptr, 16));
            why << "its header announces " << length << " data bytes (" << 2 * length
                << " characters), " << rest.size() - 48 << " are left";
        }
        return why.str();
    }
    return {};
}

// The hex text of a mac argument: the file's content without blanks and line ends, or the
// argument itself. nullopt, with the reason, when it is neither.
std::optional<std::string> RecordsArgument(const std::string& arg, std::string& error) {
    // Far more than the records' hex text can be, with blanks between every two digits.
    const InputText input = ReadInputFile(arg, 4 * kMaxRecordText + 4096);
    if (input.opened && !input.problem.empty()) {
        error = arg + " " + input.problem;
        return std::nullopt;
    }
    std::string text;
    if (input.opened) {
        for (char c : input.text) {
            if (!std::isspace(static_cast<unsigned char>(c))) text.push_back(c);
        }
        if (!IsHexText(text)) {
            error = arg + " holds something else than hex digits";
            return std::nullopt;
        }
    } else {
        if (!IsHexText(arg)) {
            error = "'" + arg.substr(0, 80) + "' is neither a readable file nor hex text";
            return std::nullopt;
        }
        text = arg;
    }
    if (text.size() <= 48 || text.size() % 2 != 0 || text.size() > kMaxRecordText) {
        error = "the records are " + std::to_string(text.size()) +
                " hex digits; they must be an even number, more than 48 and at most " +
                std::to_string(kMaxRecordText);
        return std::nullopt;
    }
    return text;
}

}  // namespace

CommandRun AddTestCommand(CLI::App& app) {
    auto number = std::make_shared<std::string>();
    auto params = std::make_shared<std::string>();
    auto wide = std::make_shared<bool>(false);
    app.add_option("N", *number, "the test's command number, 0 to 52")->type_name("");
    app.add_option("HEXPARAMS", *params, "the test's parameters as hex digits")->type_name("");
    app.add_flag("--wide", *wide, "the printer answers four bytes (devTestEx4)");
    app.description(
        "Runs test N on the printer and says how it went. Without parameters it is a\n"
        "bare test (devTest), with them devTestEx, and with --wide devTestEx4, whose\n"
        "four-byte answer is shown as a number. A test with parameters may take the\n"
        "printer long: it waits up to 60 s for the answer. Exits with 1 when the printer\n"
        "refused the test or did not answer.");
    return [number, params, wide](CommandContext& ctx) {
        const Parsed<int64_t> n = ParseNumber(*number, ArgKind::U16);
        if (!n.value || *n.value >= kCommandCount) {
            throw BadArgument("test needs a command number 0 to 52, got '" + number->substr(0, 80) +
                              "'");
        }
        if (!IsHexText(*params)) {
            throw BadArgument("the test's parameters must be hex digits, got '" +
                              params->substr(0, 80) + "'");
        }
        int exitCode = 0;
        CPrnCtrl* connected = ConnectedControl(ctx, "test", exitCode);
        if (connected == nullptr) return exitCode;
        CPrnCtrl& ctrl = *connected;
        const uint16_t cmd = static_cast<uint16_t>(*n.value);
        const std::string name = "test " + std::to_string(cmd);

        if (params->empty() && !*wide) {
            uint8_t result = members::kDevTestFailed;
            ctrl.devTest(cmd, result);
            return SayVerdict(ctx.out, name, result, members::kDevTestPassed,
                              members::kDevTestFailed);
        }

        if (ctx.terminal) {
            ctx.err << "prnctl: " << name << " sent, waiting up to " << kTestAnswerLimitMs / 1000
                    << " s for the printer's answer" << std::endl;
        }
        if (*wide) {
            uint32_t result = members::kDevTestEx4NoAnswer;
            ctrl.devTestEx4(cmd, Wide(*params), result);
            if (result == members::kDevTestEx4NoAnswer) {
                ctx.out << name << " failed: no answer (or the answer 0)\n";
                return 1;
            }
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
            ctx.out << name << " answered " << result << " (" << hex << ")\n";
            return 0;
        }
        uint8_t result = members::kDevTestExFailed;
        ctrl.devTestEx(cmd, Wide(*params), result);
        // devTestEx passes the printer's byte as it came: 0x00 is its success.
        return SayVerdict(ctx.out, name, result, members::kDevTestExPassed,
                          members::kDevTestExFailed);
    };
}

CommandRun AddRestartCommand(CLI::App& app) {
    app.description(
        "Tells the printer to restart (restartDev). The connection ends with it; connect\n"
        "again once the printer is back. Exits with 1 when the command did not go out.");
    return [](CommandContext& ctx) {
        int exitCode = 0;
        CPrnCtrl* ctrl = ConnectedControl(ctx, "restart", exitCode);
        if (ctrl == nullptr) return exitCode;
        uint8_t result = members::kRestartNotSent;
        ctrl->restartDev(result);
        if (result == members::kRestartSent) {
            ctx.out << "restart sent: the connection is closed and the printer restarts\n";
            return 0;
        }
        ctx.out << "the restart command did not go out; the connection is closed\n";
        return 1;
    };
}

CommandRun AddMacCommand(CLI::App& app) {
    auto records = std::make_shared<std::string>();
    auto p = std::make_shared<std::string>("0");
    app.add_option("FILE|HEX", *records, "a file of hex digits, or the hex digits themselves")
        ->type_name("");
    app.add_option("-p", *p, "the frame's parameter byte, 0 to 255 (default 0)")->type_name("N");
    app.description(
        "Sends identity records (such as the network hardware address) to the printer in\n"
        "one frame (setMAC). Each record is a 24-byte header, whose bytes 16 and 17 give\n"
        "its data length, then the data; the checksum in bytes 18 and 19 is computed\n"
        "here. The records are hex digits, given as they are or in a file (blanks and\n"
        "line ends there are skipped). Exits with 1 when the printer refused them or did\n"
        "not answer.");
    return [records, p](CommandContext& ctx) {
        const Parsed<int64_t> parameter = ParseNumber(*p, ArgKind::U8);
        if (!parameter.value) throw BadArgument("-p: " + parameter.error);
        if (records->empty()) throw BadArgument("mac needs a file or hex text of records");
        std::string error;
        const std::optional<std::string> text = RecordsArgument(*records, error);
        if (!text) throw BadArgument(error);
        const std::u16string wide = Wide(*text);
        const std::string problem = RecordsProblem(wide);
        if (!problem.empty()) throw BadArgument(problem + "; nothing was sent");

        int exitCode = 0;
        CPrnCtrl* ctrl = ConnectedControl(ctx, "mac", exitCode);
        if (ctrl == nullptr) return exitCode;
        uint8_t result = members::kSetMacNoVerdict;
        ctrl->setMAC(wide, static_cast<int32_t>(*parameter.value), result);
        if (result == members::kSetMacTaken) {
            ctx.out << "the printer took the records\n";
            return 0;
        }
        ctx.out << (result == members::kSetMacRefused ? "the printer refused the records\n"
                                                      : "the printer did not answer\n");
        return 1;
    };
}

}  // namespace prnctrl::cli
