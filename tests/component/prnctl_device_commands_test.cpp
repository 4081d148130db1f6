/*
 * Runs prnctl's test, restart and mac commands through RunPrnctl, mostly on simulated printers,
 * and checks the exit code and the text on both outputs. A table of cases drives one parameterized
 * test; the tests after it cover what needs a file, a terminal, JSON or a loop over several rows.
 * The exit codes follow one scheme: 0 for success, 1 when the printer gave no usable answer, 2
 * when prnctl turned the arguments down. Each run gets its whole command line anew, and the record
 * text kRecord is the only data the tests share.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/prnctl.h"
#include "tests/support/run_prnctl.h"
#include "tests/support/test_directory.h"

namespace prnctrl::cli {
namespace {

using Outcome = prnctrl::test::PrnctlOutcome;
using prnctrl::test::RunPrnctl;

// A record of 6 data bytes with a wrong checksum (the control computes it).
const std::string kRecord =
    "11111111111111111111111111111111"
    "0006"
    "ABCD"
    "11111111"
    "001A2B3C4D5E";

// One run of prnctl and what it must give. The name becomes part of the test's name, so it has to
// be unique in the table and made of letters and digits.
struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* out;  // part of standard output ("" for none)
    const char* err;  // part of standard error ("" for none)
};

class PrnctlDeviceCommands : public ::testing::TestWithParam<CommandCase> {};

// The exit code must match exactly, while the two texts need only occur somewhere in their output,
// so a case can name the telling part of a message. Both outputs are printed when the code
// differs, since the reason may stand in either.
TEST_P(PrnctlDeviceCommands, SayHowItWent) {
    const CommandCase& c = GetParam();
    const Outcome r = RunPrnctl(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

// The record cases rest on the length of kRecord: 48 characters of header and 12 of data, 60 in
// all. RecordCutShort adds the first 56 characters again, so record 2 starts at character 61 and
// has 8 of its 12 data characters. BareHeader keeps the 48 header characters alone. Rows 7 and 35
// are sent only because --any-command is given, and they still warn on standard error.
// TestAsHexNumber shows that 0x0b is read as 11. The function at the end names each instance after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Commands, PrnctlDeviceCommands,
    ::testing::Values(
        CommandCase{"BareTest", {"--sim=serial", "test", "22"}, 0, "test 22 passed", ""},
        CommandCase{"TestAsHexNumber", {"--sim=usb", "test", "0x0b"}, 0, "test 11 passed", ""},
        // Command 35 restarts the printer, which then answers nothing.
        CommandCase{"UnansweredTest",
                    {"--sim=serial", "--timeout", "100", "test", "35", "--any-command"},
                    1,
                    "test 35 failed: no answer",
                    "test 35 restarts the printer (restartDev): the connection ends: sending it"},
        CommandCase{
            "TestWithParameters", {"--sim", "test", "41", "0102AB"}, 0, "test 41 passed", ""},
        // The simulated printer answers one byte where four are awaited.
        CommandCase{"WideTestAnsweredShort",
                    {"--sim=parallel", "--timeout", "100", "test", "41", "01", "--wide"},
                    1,
                    "test 41 failed: no answer",
                    ""},
        // A data command echoes its row: the echo's first byte is no verdict.
        CommandCase{"EchoIsNoVerdict",
                    {"--sim", "test", "0"},
                    1,
                    "test 0 gave no verdict: the printer echoed the command (its first byte 0x1D)",
                    ""},
        CommandCase{"ChangingRowWithAnyCommand",
                    {"--sim", "test", "7", "--any-command"},
                    0,
                    "test 7 passed",
                    "prnctl: test 7 resets the settings (resetEDS 0): sending it"},
        CommandCase{"TestPastTheTable", {"--sim", "test", "53"}, 2, "", "command number 0 to 52"},
        CommandCase{"TestNumberNotANumber", {"--sim", "test", "x1"}, 2, "", "got 'x1'"},
        CommandCase{"TestParametersNotHex", {"--sim", "test", "41", "01G2"}, 2, "", "hex digits"},
        CommandCase{"TestWithoutATransport", {"test", "22"}, 2, "", "test needs a transport"},
        CommandCase{"Restart",
                    {"--sim=serial", "--threaded", "restart"},
                    0,
                    "restart sent: the connection is closed and the printer restarts\n",
                    ""},
        CommandCase{"RecordsAsHex",
                    {"--sim=usb", "mac", kRecord, "-p", "7"},
                    0,
                    "the printer took the records\n",
                    ""},
        CommandCase{"TwoRecords",
                    {"--sim", "mac", kRecord + kRecord},
                    0,
                    "the printer took the records\n",
                    ""},
        CommandCase{"RecordCutShort",
                    {"--sim", "mac", kRecord + kRecord.substr(0, 56)},
                    2,
                    "",
                    "record 2 (from character 61): its header announces 6 data bytes (12 "
                    "characters), 8 are left; nothing was sent"},
        CommandCase{"BareHeader", {"--sim", "mac", kRecord.substr(0, 48)}, 2, "", "more than 48"},
        CommandCase{"RecordsFromADirectory", {"--sim", "mac", "."}, 2, "", ". is a directory"},
        CommandCase{"RecordsNeitherFileNorHex",
                    {"--sim", "mac", "no-such-file"},
                    2,
                    "",
                    "'no-such-file' is neither a readable file nor hex text"},
        CommandCase{"ParameterByteTooLarge",
                    {"--sim", "mac", kRecord, "-p", "256"},
                    2,
                    "",
                    "-p: 256 is out of range: expected a number 0 to 255"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrnctlDeviceCommands, RecordsFromAFileSkipBlanksAndLineEnds) {
    // The process tag in the name keeps test processes that run at the same time from writing to
    // the same file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("prnctl_mac_records_" + test::ProcessTag() + ".txt"))
                                 .string();
    // The text is broken after 30 characters, inside the record's first 32 digits, and goes on
    // after a line end and two blanks; it ends with a carriage return and a line feed. The unnamed
    // stream closes at the end of the statement, so the file is complete before prnctl reads it.
    std::ofstream(path) << kRecord.substr(0, 30) << "\n  " << kRecord.substr(30) << "\r\n";
    const Outcome r = RunPrnctl({"--sim", "mac", path});
    // The file goes before the checks, so a failed expectation does not leave it behind.
    std::remove(path.c_str());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "the printer took the records\n");
}

TEST(PrnctlDeviceCommands, ATestWithParametersSaysOnATerminalWhatItWaitsFor) {
    // The last argument says whether the run counts as being on a terminal. Only the note about
    // waiting depends on it here: the same command with false must leave the note out, so that
    // redirected output is not cluttered.
    const Outcome r = RunPrnctl({"--sim", "test", "41", "01"}, "", true);
    EXPECT_NE(r.err.find("prnctl: test 41 sent, waiting up to 60 s for the printer's answer"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(RunPrnctl({"--sim", "test", "41", "01"}, "", false).err.find("waiting up to 60 s"),
              std::string::npos);
}

// A row that changes the printer is refused, saying what it does, before anything connects.
TEST(PrnctlDeviceCommands, RowsThatChangeThePrinterNeedAnyCommand) {
    // The field does holds the words that follow "changes the printer: it " in the refusal. Row 6
    // gives "test 6 changes the printer: it writes the settings block".
    const struct {
        const char* row;
        const char* does;
    } rows[] = {
        {"6", "writes the settings block"},   {"7", "resets the settings"},
        {"10", "starts a firmware download"}, {"12", "a settings command"},
        {"35", "restarts the printer"},       {"43", "writes or deletes the exchange tables"},
    };
    for (const auto& r : rows) {
        // Each row is tried bare and with a parameter byte, since parameters must not open a way
        // past the refusal.
        for (const bool params : {false, true}) {
            std::vector<std::string> args = {"--sim", "test", r.row};
            if (params) args.push_back("01");
            const Outcome o = RunPrnctl(args);
            EXPECT_EQ(o.code, 2) << r.row << o.out << o.err;
            EXPECT_NE(
                o.err.find(std::string("test ") + r.row + " changes the printer: it " + r.does),
                std::string::npos)
                << o.err;
            EXPECT_NE(o.err.find("nothing was sent (--any-command sends it)"), std::string::npos);
            // The word "connecting" would show that prnctl had begun to open the transport, so its
            // absence proves the refusal came first.
            EXPECT_EQ(o.err.find("connecting"), std::string::npos) << o.err;
        }
    }
}

// The help may offer only rows that run without --any-command. Rows 22 and 11 must be listed with
// their descriptions, while the member names behind rows 7 and 35 must not appear at all.
TEST(PrnctlDeviceCommands, TestHelpListsTheSafeRowsAlone) {
    const Outcome r = RunPrnctl({"test", "--help"});
    EXPECT_NE(r.out.find("  22  a test (group 0x01, 01)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  11  the dot check (dotCheck)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("resetEDS"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("restartDev"), std::string::npos) << r.out;
}

TEST(PrnctlDeviceCommands, TestAsJson) {
    const Outcome r = RunPrnctl({"--sim", "--json", "test", "22"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The parser throws on any text around the JSON value, so this line also checks that standard
    // output holds nothing else. Notes for the reader belong on standard error.
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["test"], 22);
    EXPECT_EQ(j["verdict"], "passed");
    EXPECT_EQ(j["effect"], "tests");
    EXPECT_EQ(j["answer"], 1);
}

// Help must work without a transport, although a plain "test 22" without one ends with code 2. The
// usage line has to name the command itself, which tells its own help from the general one.
TEST(PrnctlDeviceCommands, EveryCommandHasHelp) {
    for (const char* command : {"test", "restart", "mac"}) {
        const Outcome r = RunPrnctl({command, "--help"});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_NE(r.out.find(std::string("Usage: prnctl [options] ") + command), std::string::npos)
            << r.out;
    }
}

}  // namespace
}  // namespace prnctrl::cli
