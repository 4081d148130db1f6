/*
 * Drives prnctl's test, restart and mac commands on simulated printers and checks the exit code
 * and the text that comes back. Rows of a table each become one run through RunPrnctl, judged by a
 * part of each output stream. Runs that need more than a row stand as tests of their own: records
 * from a file, the waiting notice and the help texts. No run depends on another, and what they
 * share is one constant record in hex.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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

// One run and what it must give. A new situation needs just a new row in the table below.
struct CommandCase {
    // GoogleTest takes this as the end of the test's name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // In the rows below, 0 means the printer did the job, 1 that it refused or did not answer, and
    // 2 that the arguments were rejected.
    int code;
    const char* out;  // part of standard output ("" for none)
    const char* err;  // part of standard error ("" for none)
};

// Holds no state of its own. The instantiated suite is named Commands/PrnctlDeviceCommands, so the
// plain TESTs below can use the bare name without a clash.
class PrnctlDeviceCommands : public ::testing::TestWithParam<CommandCase> {};

// Outputs are searched for a part, not compared whole, so progress lines around the expected words
// do not matter. An empty part is found at position 0 in whatever text there is, so such a row
// leaves that stream unchecked.
TEST_P(PrnctlDeviceCommands, SayHowItWent) {
    const CommandCase& c = GetParam();
    const Outcome r = RunPrnctl(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

// The mac rows follow from the size of kRecord: 32 + 4 + 4 + 8 = 48 header characters and 12 of
// data, 60 in all. In RecordCutShort the second record thus starts at character 61, and its 56
// characters leave 56 - 48 = 8 for data where 12 are announced. A change to kRecord must be
// carried into these numbers.
INSTANTIATE_TEST_SUITE_P(
    Commands, PrnctlDeviceCommands,
    ::testing::Values(
        CommandCase{"BareTest", {"--sim=serial", "test", "22"}, 0, "test 22 passed\n", ""},
        CommandCase{"TestAsHexNumber", {"--sim=usb", "test", "0x0b"}, 0, "test 11 passed\n", ""},
        // Command 35 restarts the printer, which then answers nothing.
        CommandCase{"UnansweredTest",
                    {"--sim=serial", "--timeout", "100", "test", "35"},
                    1,
                    "test 35 failed: the printer refused it or did not answer",
                    ""},
        CommandCase{
            "TestWithParameters", {"--sim", "test", "41", "0102AB"}, 0, "test 41 passed\n", ""},
        // The simulated printer answers one byte where four are awaited.
        CommandCase{"WideTestAnsweredShort",
                    {"--sim=parallel", "--timeout", "100", "test", "41", "01", "--wide"},
                    1,
                    "test 41 failed: no answer",
                    ""},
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
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("prnctl_mac_records_" + test::ProcessTag() + ".txt"))
                                 .string();
    // The first cut falls inside the leading 32 digits, so blanks must be skipped within a field
    // too. The unnamed stream closes at the end of the statement, which puts the text on disk
    // before prnctl opens it.
    std::ofstream(path) << kRecord.substr(0, 30) << "\n  " << kRecord.substr(30) << "\r\n";
    const Outcome r = RunPrnctl({"--sim", "mac", path});
    std::remove(path.c_str());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "the printer took the records\n");
}

TEST(PrnctlDeviceCommands, ATestWithParametersSaysOnATerminalWhatItWaitsFor) {
    const Outcome r = RunPrnctl({"--sim", "test", "41", "01"}, "", true);
    EXPECT_NE(r.err.find("prnctl: test 41 sent, waiting up to 60 s for the printer's answer"),
              std::string::npos)
        << r.err;
    // The same run with the last argument false must not show the notice, so output that goes to
    // no terminal stays free of it.
    EXPECT_EQ(RunPrnctl({"--sim", "test", "41", "01"}, "", false).err.find("waiting up to 60 s"),
              std::string::npos);
}

TEST(PrnctlDeviceCommands, EveryCommandHasHelp) {
    for (const char* command : {"test", "restart", "mac"}) {
        // No transport is given, which for a real test run is an error with code 2. Help must
        // therefore be answered before that check.
        const Outcome r = RunPrnctl({command, "--help"});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_NE(r.out.find(std::string("Usage: prnctl [options] ") + command), std::string::npos)
            << r.out;
    }
}

}  // namespace
}  // namespace prnctrl::cli
