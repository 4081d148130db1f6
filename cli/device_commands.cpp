// prnctl test, restart and mac: a device test, a restart, identity records.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "cli/calls.h"
#include "cli/commands.h"
#include "cli/input_files.h"
#include "control/cmd_table.h"
#include "host/command_rows.h"
#include "members/member_table.h"
#include "settings/device_tests.h"
#include "settings/identity_records.h"

namespace prnctrl::cli {

namespace {

// Widens char by char without decoding, which is right for ASCII only. The callers here pass text
// that IsHexText accepted.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Empty text counts as hex. The test command relies on that for left-out parameters, while mac
// catches it by its length check.
bool IsHexText(const std::string& text) {
    for (char c : text) {
        // The cast matters: isxdigit is undefined for the negative values a signed char can hold.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string Hex2(uint8_t v) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", v);
    return s;
}

// How a test went, as prnctl tells it and as --json gives it.
struct TestVerdict {
    std::string verdict;  // "passed", "failed", "echo", "answered", "no answer"
    std::string words;    // the line after the test's name
    int code = 0;
};

// How the reads of a test ended, from the control's count of reads before it and how its last
// read ended: the value alone cannot tell a printer's 0x01 (or 0x00) from no answer at all.
enum class TestReads { None, Answered, Silent, LineFailed };

TestReads ReadsSince(const CPrnCtrl& ctrl, uint32_t readsBefore) {
    const ConnectionState state = ctrl.GetConnectionState();
    if (state.reads == readsBefore) return TestReads::None;
    switch (state.lastRead) {
        case ReadOutcome::Complete:
            return TestReads::Answered;
        case ReadOutcome::LineFailed:
        case ReadOutcome::NoPort:
            return TestReads::LineFailed;
        default:
            return TestReads::Silent;
    }
}

// A test that got no verdict byte: the request did not go out, the printer was silent, or the
// line failed.
TestVerdict NoVerdict(TestReads reads) {
    switch (reads) {
        case TestReads::None:
            return {"failed", "failed: the request did not go out", 1};
        case TestReads::LineFailed:
            return {"no answer", "failed: no answer (the line failed)", 1};
        default:
            return {"no answer", "failed: no answer", 1};
    }
}

// The verdict of a bare test or of one with parameters. A printer that echoes a data command
// sends the command's first byte first: that is no verdict, and is told as what it is.
TestVerdict BareVerdict(uint16_t cmd, uint8_t result, bool mapped, TestReads reads) {
    const uint8_t passed = mapped ? members::kDevTestPassed : members::kDevTestExPassed;
    const uint8_t failed = mapped ? members::kDevTestFailed : members::kDevTestExFailed;
    // Without an answer a test is left with its failure value, or devTestEx with the 0 its wait
    // began with.
    const uint8_t unanswered = mapped ? members::kDevTestFailed : members::kDevTestExPassed;
    if ((result == unanswered || result == failed) && reads != TestReads::Answered) {
        return NoVerdict(reads);
    }
    if (result == passed) return {"passed", "passed (the printer answered 0x00)", 0};
    if (result == failed) return {"failed", "failed: the printer answered 0x01 (failure)", 1};
    if (result == host::FirstByteOf(cmd)) {
        std::string words =
            "gave no verdict: the printer echoed the command (its first byte " + Hex2(result) + ")";
        if (host::CommandRowOf(cmd)->effect == host::RowEffect::Reads) {
            words += ", as it does for a command that answers with data; 'prnctl eds read " +
                     std::to_string(cmd) + "' reads that answer";
        }
        return {"echo", words, 1};
    }
    return {"answered", "answered " + Hex2(result) + " (neither 0x00, passed, nor 0x01, failed)",
            0};
}

// The rows a test may send without --any-command, with what each does.
std::string SafeRowsHelp() {
    std::string text = "Rows that only test or read (sent without --any-command):";
    for (const host::CommandRow& row : host::CommandRows()) {
        if (row.effect == host::RowEffect::Changes) continue;
        char number[8];
        std::snprintf(number, sizeof number, "%4u", static_cast<unsigned>(row.number));
        text += "\n" + std::string(number) + "  " + std::string(row.does);
    }
    text +=
        "\nEvery other row changes the printer (its settings, identity, tables or firmware,\n"
        "or restarts it): prnctl sends it only with --any-command, after saying what it does.";
    return text;
}

// Why the records of a text would not parse, naming the first bad one; empty when they all do.
std::string RecordsProblem(const std::u16string& text) {
    // The parsed bytes are not used; only consumed matters, which moves at to the next record. The
    // loop relies on it being above zero.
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
        // Both positions count from 1. If the first record has 2 data bytes it takes 48 + 4 = 52
        // characters, and a bad second one is reported as "record 2 (from character 53)".
        why << "record " << n << " (from character " << at + 1 << "): ";
        // A header without data is no record, so exactly 48 characters are too few as well. The
        // test also makes sure that the length field read below is there.
        if (rest.size() <= 48) {
            why << "only " << rest.size() << " characters are left; a record is a 48-character "
                << "header and its data";
        } else {
            // Characters 32 to 35 are header bytes 16 and 17, high byte first: "0010" announces 16
            // data bytes, thus 32 characters. stoul would throw on text that does not start with a
            // hex digit, so the text must have passed IsHexText before.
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

namespace {

struct TestArguments {
    std::string number;
    std::string params;
    bool wide = false;
    bool anyCommand = false;
};

// The row of a test's number, checked: a row that changes the printer needs --any-command.
uint16_t TestRow(const TestArguments& a) {
    const Parsed<int64_t> n = ParseNumber(a.number, ArgKind::U16);
    if (!n.value || *n.value >= kCommandCount) {
        throw BadArgument("test needs a command number 0 to 52, got '" + a.number.substr(0, 80) +
                          "'");
    }
    if (!IsHexText(a.params)) {
        throw BadArgument("the test's parameters must be hex digits, got '" +
                          a.params.substr(0, 80) + "'");
    }
    const uint16_t cmd = static_cast<uint16_t>(*n.value);
    if (!a.anyCommand && !host::IsSafeRow(cmd)) {
        throw BadArgument("test " + std::to_string(cmd) + " changes the printer: it " +
                          std::string(host::CommandRowOf(cmd)->does) +
                          "; nothing was sent (--any-command sends it)");
    }
    return cmd;
}

void SayTest(CommandContext& ctx, uint16_t cmd, const TestVerdict& v,
             std::optional<uint32_t> answer) {
    const std::string name = "test " + std::to_string(cmd);
    if (!ctx.options.json) {
        ctx.out << name << " " << v.words << "\n";
        return;
    }
    nlohmann::json j = {{"test", cmd},
                        {"effect", host::EffectName(host::CommandRowOf(cmd)->effect)},
                        {"does", host::CommandRowOf(cmd)->does},
                        {"verdict", v.verdict},
                        {"words", v.words}};
    j["answer"] = answer ? nlohmann::json(*answer) : nlohmann::json(nullptr);
    ctx.out << j.dump() << "\n";
}

int RunTest(CommandContext& ctx, const TestArguments& a) {
    const uint16_t cmd = TestRow(a);
    int exitCode = 0;
    CPrnCtrl* connected = ConnectedControl(ctx, "test", exitCode);
    if (connected == nullptr) return exitCode;
    CPrnCtrl& ctrl = *connected;
    const std::string name = "test " + std::to_string(cmd);
    if (!host::IsSafeRow(cmd)) {
        ctx.err << "prnctl: " << name << " " << host::CommandRowOf(cmd)->does << ": sending it"
                << std::endl;
    }
    const uint32_t readsBefore = ctrl.GetConnectionState().reads;
    if (a.params.empty() && !a.wide) {
        uint8_t result = members::kDevTestFailed;
        ctrl.devTest(cmd, result);
        const TestVerdict v = BareVerdict(cmd, result, true, ReadsSince(ctrl, readsBefore));
        SayTest(ctx, cmd, v, result);
        return v.code;
    }
    if (ctx.terminal) {
        ctx.err << "prnctl: " << name << " sent, waiting up to " << kTestAnswerLimitMs / 1000
                << " s for the printer's answer" << std::endl;
    }
    if (a.wide) {
        uint32_t result = members::kDevTestEx4NoAnswer;
        ctrl.devTestEx4(cmd, Wide(a.params), result);
        const TestReads reads = ReadsSince(ctrl, readsBefore);
        if (result == members::kDevTestEx4NoAnswer && reads != TestReads::Answered) {
            // A read of four bytes that timed out may have had some of them.
            TestVerdict v = NoVerdict(reads);
            if (reads == TestReads::Silent) v.words = "failed: no answer, or one cut short";
            SayTest(ctx, cmd, v, std::nullopt);
            return 1;
        }
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
        SayTest(ctx, cmd, {"answered", "answered " + std::to_string(result) + " (" + hex + ")", 0},
                result);
        return 0;
    }
    uint8_t result = members::kDevTestExFailed;
    ctrl.devTestEx(cmd, Wide(a.params), result);
    // devTestEx passes the printer's byte as it came: 0x00 is its success.
    const TestVerdict v = BareVerdict(cmd, result, false, ReadsSince(ctrl, readsBefore));
    SayTest(ctx, cmd, v, result);
    return v.code;
}

}  // namespace

CommandRun AddTestCommand(CLI::App& app) {
    auto a = std::make_shared<TestArguments>();
    app.add_option("N", a->number, "the row of the command table, 0 to 52 (listed below)")
        ->type_name("");
    app.add_option("HEXPARAMS", a->params, "the test's parameters as hex digits")->type_name("");
    app.add_flag("--wide", a->wide, "the printer answers four bytes (devTestEx4)");
    app.add_flag("--any-command", a->anyCommand,
                 "also send a row that changes the printer (it is named first)");
    app.description(
        "Runs test N on the printer and says how it went: the printer's verdict byte\n"
        "(0x00 passed, 0x01 failed, another byte as it came) or that none came. Without\n"
        "parameters it is a bare test (devTest), with them devTestEx, and with --wide\n"
        "devTestEx4, whose four-byte answer is shown as a number. A test with parameters\n"
        "may take the printer long: it waits up to 60 s for the answer. Exits with 1 when\n"
        "the printer refused the test, did not answer, or only echoed the command.");
    app.footer(SafeRowsHelp());
    return [a](CommandContext& ctx) { return RunTest(ctx, *a); };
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
