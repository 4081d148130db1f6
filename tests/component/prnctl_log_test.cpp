/*
 * Checks how prnctl turns the control's log into a readable transcript. The first tests feed text
 * straight to LogTranscript through Transcript(), using kLog as the sound sample and damaged
 * variants of it or short logs of their own. The later ones go through files in a test directory,
 * where RunPrnctl runs the log command on logs written by hand or by an earlier run on a simulated
 * printer. The last test calls ReadLogFile itself while a second thread appends to the file and
 * then replaces it, with one atomic step counter keeping the two in turn.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/log_transcript.h"
#include "cli/prnctl.h"
#include "tests/support/run_prnctl.h"
#include "tests/support/test_directory.h"

namespace prnctrl::cli {
namespace {

namespace fs = std::filesystem;

using Outcome = prnctrl::test::PrnctlOutcome;
using prnctrl::test::RunPrnctl;

// A piece of 0 feeds the log in one call; other values feed it in slices of that many bytes, the
// last one shorter when the length does not divide evenly. Zero needs its own branch, since a step
// of 0 would never end the loop.
std::string Transcript(std::string_view log, size_t piece = 0) {
    std::ostringstream out;
    LogTranscript t(out, {});
    if (piece == 0) {
        t.Feed(log);
    } else {
        for (size_t i = 0; i < log.size(); i += piece) t.Feed(log.substr(i, piece));
    }
    // Only here does the transcript learn that no more bytes come, so the cases below that cut the
    // log off depend on this call.
    t.Finish();
    return out.str();
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One probe exchange and a command whose echo carries a reply length, as the control writes
// them, with a 2.5 s pause before the command.
const std::string kLog =
    "10-00-00+0000 : Connect device ver 2.0.0.7\r\n"
    "10-00-00+0001 : open usb\r\n"
    "10-00-00+0002 : ~~10-00-00+0003 : Write Data\r\n"
    "\t1D 1A 1B 1C 1D 4D 4F 44 45 00                      .....MODE.\r\n"
    "10-00-00+0004 : ~~10-00-00+0020 : Read Data\r\n"
    "\t1D 1A 1B 1C 1D 4D 4F 44 45 00                      .....MODE.\r\n"
    "10-00-02+0520 : ~~10-00-02+0520 : Write Data\r\n"
    "\t1D 03 02                                           ...\r\n"
    "10-00-02+0521 : ~~10-00-02+0530 : Read Data\r\n"
    "\t1D 03 02 00 06                                     .....\r\n"
    "10-00-02+0531 : ~~10-00-02+0540 : Read Data\r\n"
    "\t50 52 4E                                           PRN\r\n";

// Where the log above has its first exchange.
const size_t kCut = kLog.find("10-00-00+0002");

// The expected times follow from the stamps in kLog: a read begun at +0004 with its data record at
// +0020 took 16 ms, and 10-00-00+0020 to 10-00-02+0520 is a pause of 2.500 s. The second answer
// repeats 1D 03 02 as the echo, its next bytes 00 06 give a length of 6, and the last read brings
// 3 bytes, hence 3 of 6.
TEST(LogTranscript, ShowsEachExchangeWithItsCommandEchoAndReply) {
    const std::string out = Transcript(kLog);
    for (const char* part : {
             "10:00:00.000            Connect device ver 2.0.0.7\n",
             "10:00:00.001  +1 ms     open usb\n",
             "10:00:00.002  +1 ms     write 10 bytes in 1 ms, command 15 (probe)\n",
             "                        1D 1A 1B 1C 1D 4D 4F 44 45 00\n",
             "read  10 bytes in 16 ms, echo ok\n",
             "-- 2.500 s without records\n",
             "write 3 bytes in 0 ms, command 1\n",
             "read  5 bytes in 9 ms, echo ok, reply length 6\n",
             "read  3 bytes in 9 ms, the reply cut short (3 of 6 bytes)\n",
         }) {
        // The parts are looked up one by one, so their order in the transcript is not checked
        // here.
        EXPECT_TRUE(Has(out, part)) << part << "\nin\n" << out;
    }
    EXPECT_FALSE(Has(out, "!!")) << out;
}

TEST(LogTranscript, GivesTheSameTranscriptWhateverPiecesTheBytesComeIn) {
    const std::string whole = Transcript(kLog);
    // Pieces of 1 part each carriage return from its line feed and split stamps and hex pairs, so
    // an unfinished line has to survive from one Feed to the next.
    for (size_t piece : {1, 2, 7, 17, 64}) {
        EXPECT_EQ(Transcript(kLog, piece), whole) << "pieces of " << piece;
    }
}

// The name becomes part of the test's name, so it must be unique in the list and keep to letters,
// digits and underscores, as GoogleTest requires.
struct DamageCase {
    const char* name;
    std::string log;
    std::vector<std::string> shown;  // parts of the transcript
};

class LogTranscriptDamage : public ::testing::TestWithParam<DamageCase> {};

// Every damaged line is named and the records after it are still read.
TEST_P(LogTranscriptDamage, ReportsTheLineAndReadsOn) {
    const DamageCase& c = GetParam();
    const std::string out = Transcript(c.log);
    for (const std::string& part : c.shown) EXPECT_TRUE(Has(out, part)) << part << "\nin\n" << out;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, LogTranscriptDamage,
    ::testing::Values(
        DamageCase{"GarbageLineInTheMiddle",
                   kLog.substr(0, kCut) + "\x01\xFFgarbage\r\n" + kLog.substr(kCut),
                   {"!! line 3: not a record: \\x01\\xFFgarbage\n", "command 15 (probe)",
                    "reply length 6"}},
        DamageCase{"BadHexLine",
                   "10-00-00+0002 : ~~10-00-00+0003 : Write Data\r\n"
                   "\t1D 0Z 02                                           ...\r\n"
                   "10-00-00+0004 : Disconnect\r\n",
                   {"!! line 2: not a hex dump line", "write 0 bytes", "Disconnect"}},
        DamageCase{"CharactersDisagreeWithTheHex",
                   "10-00-00+0002 : ~~10-00-00+0003 : Write Data\r\n"
                   "\t1D 03 02                                           .X.\r\n",
                   {"!! line 2: not a hex dump line"}},
        DamageCase{"HexLineWithNoRecord",
                   "\t1D 03 02                                           ...\r\n"
                   "10-00-00+0004 : Disconnect\r\n",
                   {"!! line 1: hex dump line with no data record before it", "Disconnect"}},
        DamageCase{"StampOutOfRange",
                   "10-61-00+0000 : x\r\n10-00-00+0004 : Disconnect\r\n",
                   {"!! line 1: not a record", "Disconnect"}},
        DamageCase{"CutInsideAHexLine",
                   kLog.substr(0, kLog.size() - 20),
                   {"the file ends inside this line", "reply length 6"}},
        DamageCase{"CutAfterAnExchangeBegan",
                   kLog + "10-00-03+0000 : ~~",
                   {"exchange begun, the file ends before its data record"}},
        DamageCase{"CutInsideAStamp",
                   kLog + "10-00-0",
                   {"!! line 13: not a record: 10-00-0", "the reply cut short"}},
        DamageCase{"ExchangeWithNoDataRecord",
                   "10-00-00+0002 : ~~10-00-00+0003 : Disconnect\r\n",
                   {"exchange begun, no data record followed", "Disconnect"}},
        DamageCase{
            "LineLongerThanAnyRecord",
            std::string(300000, 'A') + "\r\n10-00-00+0004 : Disconnect\r\n" + "xyz\r\n",
            {"!! line 1: longer than any record", "Disconnect", "!! line 3: not a record: xyz"}},
        DamageCase{"PastMidnight",
                   "23-59-59+0900 : Disconnect\r\n00-00-00+0100 : Disconnect\r\n",
                   {"00:00:00.100  +200 ms"}}),
    [](const auto& info) { return std::string(info.param.name); });

class PrnctlLogFiles : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // Must stay declared before dir: members are initialized in declaration order, and dir binds
    // to what files.path() returns.
    prnctrl::test::TestDirectory files{"prnctl_log_"};
    const fs::path& dir = files.path();
};

struct WrittenCase {
    const char* name;
    std::vector<std::string> args;  // a prnctl run that writes the log
    std::vector<std::string> shown;
};

// The parameter comes through WithParamInterface because PrnctlLogFiles already derives from
// ::testing::Test; TestWithParam would add a second Test base.
class PrnctlLogOfARun : public PrnctlLogFiles, public ::testing::WithParamInterface<WrittenCase> {};

// The logs the control writes on the simulated printers read without a malformed line.
TEST_P(PrnctlLogOfARun, ReadsWhatTheControlWrote) {
    const WrittenCase& c = GetParam();
    const std::string log = Path("run.log");
    std::vector<std::string> args = {"--log", log, "--timeout", "200"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The outcome of this run is not checked, as a printer that stays silent also leaves a log to
    // read.
    RunPrnctl(args);
    const Outcome r = RunPrnctl({"log", log});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The space before the 0 matters: without it, 10 malformed lines would match too.
    EXPECT_TRUE(Has(r.out, " 0 malformed lines\n")) << r.out;
    for (const std::string& part : c.shown) EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
}

// UnansweredRestart and DeviceTestVerdict expect findings about the printer's answer, not damage
// to the log, so they too must give exit code 0 and no malformed lines.
INSTANTIATE_TEST_SUITE_P(
    Runs, PrnctlLogOfARun,
    ::testing::Values(
        WrittenCase{"ConnectSerial",
                    {"--sim=serial", "connect"},
                    {"open uart", "command 15 (probe)", "echo ok"}},
        WrittenCase{"EdsReadUsb",
                    {"--sim=usb", "eds", "read", "1"},
                    {"open usb", "Get EDS Val", "reply length 6", "the reply\n"}},
        WrittenCase{"UnansweredRestart",
                    {"--sim=parallel", "test", "35", "--any-command"},
                    {"command 35 (restart)", "no echo: nothing came back"}},
        WrittenCase{"DeviceTestVerdict", {"--sim=serial", "test", "22"}, {"not an echo of it"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrnctlLogFiles, NamesAFileItCannotRead) {
    const Outcome r = RunPrnctl({"log", Path("missing.log")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "prnctl: cannot read the log file '" + Path("missing.log") + "'\n");
}

TEST_F(PrnctlLogFiles, MalformedLinesGiveExitCodeOne) {
    const std::string log = Path("bad.log");
    // The unnamed stream closes at the end of the statement, so the file is complete before prnctl
    // opens it.
    std::ofstream(log, std::ios::binary) << "junk\r\n" << kLog;
    // With --bytes 2 the 10-byte transfers show 1D 1A and leave 8 bytes to be counted.
    const Outcome r = RunPrnctl({"log", log, "--bytes", "2"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.out, "1D 1A\n                        ... 8 more bytes\n")) << r.out;
    // The sample's 2 plain records and 5 transfers make 7 records; the junk line counts only as
    // malformed.
    EXPECT_TRUE(Has(r.out, "-- 7 records, 5 transfers, 1 malformed lines\n")) << r.out;
}

// --bytes and --gap are counts: what is no count is refused alike, before the file is read.
TEST_F(PrnctlLogFiles, RefusesCountsThatAreNoCounts) {
    const std::string log = Path("run.log");
    std::ofstream(log, std::ios::binary) << kLog;
    for (const char* option : {"--bytes", "--gap"}) {
        // 4294967296 is one more than a 32-bit count can hold.
        for (const char* value : {"-1", "-5", "x", "4294967296"}) {
            const Outcome r = RunPrnctl({"log", log, option, value});
            EXPECT_EQ(r.code, 2) << option << " " << value;
            EXPECT_TRUE(Has(r.err, std::string("prnctl: log ") + option + ": "))
                << option << " " << value << ": " << r.err;
            EXPECT_EQ(r.out, "") << option << " " << value;
        }
    }
    // Zero is a valid count, and hexadecimal is accepted.
    EXPECT_EQ(RunPrnctl({"log", log, "--bytes", "0", "--gap", "0x10"}).code, 0);
}

// A follower shows records as they are appended, and starts again when the file is made anew.
TEST_F(PrnctlLogFiles, FollowsAGrowingFile) {
    const std::string log = Path("live.log");
    std::ofstream(log, std::ios::binary) << kLog.substr(0, kCut);
    std::ostringstream out;
    LogTranscript transcript(out, {});
    std::atomic<int> step{0};
    // The writer waits for step 1 before it appends and for step 2 before it truncates, so the old
    // contents are not wiped until the reader has shown them.
    std::thread writer([&] {
        while (step.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ofstream(log, std::ios::binary | std::ios::app) << kLog.substr(kCut);
        while (step.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ofstream(log, std::ios::binary | std::ios::trunc) << "11-00-00+0000 : Disconnect\r\n";
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::ostringstream err;
    const bool read = ReadLogFile(
        log, transcript, true,
        [&] {
            const std::string text = out.str();
            if (step.load() == 0 && Has(text, "open usb")) step = 1;
            if (step.load() == 1 && Has(text, "the reply cut short")) step = 2;
            // Disconnect does not occur in kLog, so seeing it proves that the new file was read.
            // The deadline ends a run in which the text never comes.
            return Has(text, "Disconnect") || std::chrono::steady_clock::now() > deadline;
        },
        err);
    // Releases the writer from whichever loop it is still in; after a missed deadline join() would
    // otherwise wait forever.
    step = 3;
    writer.join();
    EXPECT_TRUE(read);
    const std::string text = out.str();
    EXPECT_TRUE(Has(text, "the reply cut short")) << text;
    // The first record of the new file carries no elapsed time, so the stamps of the old file no
    // longer count.
    EXPECT_TRUE(Has(text,
                    "-- the file was started again; reading from its beginning\n"
                    "11:00:00.000            Disconnect\n"))
        << text;
}

}  // namespace
}  // namespace prnctrl::cli
