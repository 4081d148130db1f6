// prnctl eds: its arguments and outputs on the built-in simulated printers, and the verdicts in
// words against a simulated printer that refuses or stays silent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/eds_command.h"
#include "cli/prnctl.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "sim/faults.h"
#include "sim/sim_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_files.h"
#include "tests/support/run_prnctl.h"
#include "tests/support/test_directory.h"

namespace prnctrl::cli {
namespace {

namespace fs = std::filesystem;

using Outcome = prnctrl::test::PrnctlOutcome;
using prnctrl::test::RunPrnctl;

// The last line of a text, without its line end.
std::string LastLine(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    // Whatever follows the last remaining line end is the answer: "a\nb\n" gives "b". A text of
    // one line has no such line end and is returned whole, and an empty text stays empty.
    return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

// Gives each test a directory of its own for the files it hands to prnctl or gets back from it, so
// no test sees what another one wrote.
class PrnctlEdsTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // Reads in binary mode so that line ends come back untranslated and a comparison covers the
    // exact bytes. A file that cannot be opened gives an empty string.
    static std::string Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Must stay declared before dir, which refers to the path inside it: members are initialized
    // in the order of their declaration.
    prnctrl::test::TestDirectory files{"prnctl_eds_"};
    const fs::path& dir = files.path();
};

TEST_F(PrnctlEdsTest, ReadWritesTheAnswerInEachForm) {
    // The simulator's command 1 answers "PRNSIM".
    struct Case {
        // The options that choose the form; the first case has none and shows that hex is the
        // default. Decimal takes three digits per byte, so "P", which is 0x50 or 80, becomes 080.
        // The bytes form is the one without a line end, because it passes the answer on unchanged.
        std::vector<std::string> form;
        std::string out;
    };
    const Case cases[] = {
        {{}, "50524E53494D\n"},
        {{"--form", "hex"}, "50524E53494D\n"},
        {{"--form", "decimal"}, "080082078083073077\n"},
        {{"--form", "text"}, "PRNSIM\n"},
        {{"--form=bytes"}, "PRNSIM"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--sim", "eds", "read", "1"};
        args.insert(args.end(), c.form.begin(), c.form.end());
        const Outcome r = RunPrnctl(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        // The byte count goes to standard error, which leaves standard output to the answer alone
        // and fit for a pipe. Only the last line is compared, so earlier messages do not matter.
        EXPECT_EQ(LastLine(r.err), "prnctl: command 1 answered 6 bytes");
    }
}

TEST_F(PrnctlEdsTest, ReadIntoAFileHoldsExactlyTheFormsText) {
    const std::string file = Path("answer.txt");
    const Outcome r = RunPrnctl({"--sim", "eds", "read", "1", "--form", "decimal", "-o", file});
    EXPECT_EQ(r.code, 0) << r.err;
    // With -o the answer is in the file, so the report may use standard output. The file gets no
    // line end, unlike the same form written to standard output.
    EXPECT_EQ(r.out, "command 1 answered 6 bytes, saved as decimal text in " + file + "\n");
    EXPECT_EQ(Read(file), "080082078083073077");

    // A directory as the target is a bad argument and ends with 2.
    const Outcome bad = RunPrnctl({"--sim", "eds", "read", "1", "-o", dir.string()});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(LastLine(bad.err), "prnctl: cannot write '" + dir.string() + "': is a directory");
}

TEST_F(PrnctlEdsTest, ReadAndWriteBackThroughStandardInput) {
    const Outcome read = RunPrnctl({"--sim", "eds", "read", "0", "--form", "decimal"});
    // 64 bytes at three digits each make 192 characters, and the line end makes 193.
    ASSERT_EQ(read.code, 0) << read.err;
    // The simulator's block: a 24-byte header and 40 data bytes.
    EXPECT_EQ(read.out.size(), 64u * 3 + 1);
    // The text goes back just as it was read, line end included, so what eds read prints in
    // decimal form must be valid input for eds write.
    const Outcome write = RunPrnctl({"--sim", "eds", "write", "-"}, read.out);
    EXPECT_EQ(write.code, 0) << write.err;
    EXPECT_EQ(write.out, "the printer took the settings block (64 bytes)\n");
}

TEST_F(PrnctlEdsTest, ResetSaysWhichCommandItRan) {
    // The index of a reset is not its command number: index 6 runs command 9 here, and index 1
    // runs command 18 in the verdict test further down. The message names both.
    const Outcome r = RunPrnctl({"--sim", "eds", "reset", "6"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "the printer carried out reset 6 (command 9)\n");
}

// The four members through prnctl's member table, on the simulator's COM1.
TEST(PrnctlSettingsMembersTest, CallReachesEachMember) {
    // A call is the member's name followed by its arguments, and out is the line the script runner
    // prints for it. Command 53 lies past the last command, 52, and gives none instead of ending
    // the script. The index -1 of resetEDS likewise comes back as a result, 0, where the eds reset
    // command turns it down as an argument.
    struct Case {
        std::vector<std::string> call;
        std::string out;
    };
    const Case cases[] = {
        {{"getEDS", "1", "1"}, "\"50524E53494D\"\n"},
        {{"getEDS", "53", "1"}, "none\n"},
        {{"getEDSVal", "1"}, "[80,82,78,83,73,77]\n"},
        {{"getEDSVal", "53"}, "S_FALSE none\n"},
        {{"resetEDS", "0"}, "2\n"},
        {{"resetEDS", "-1"}, "0\n"},
        {{"setEDS", "001", "3"}, "0\n"},
    };
    for (const Case& c : cases) {
        // A member call needs a connection, so each script connects first. Connect prints its own
        // result, the 3 expected in front of every case's output.
        std::string script = "Connect 1\n" + c.call[0];
        for (size_t i = 1; i < c.call.size(); ++i) {
            // Only the settings text of setEDS is a string and needs quotes in the script. The
            // other arguments are numbers and go in bare: setEDS "001" 3.
            const bool text = c.call[0] == "setEDS" && i == 1;
            script += " " + (text ? "\"" + c.call[i] + "\"" : c.call[i]);
        }
        const Outcome r = RunPrnctl({"--sim=serial", "run", "-"}, script + "\n");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "3\n" + c.out) << script;
    }
}

TEST_F(PrnctlEdsTest, BadArgumentsAreNamedAndNothingIsSent) {
    const std::string badText = Path("bad.txt");
    std::ofstream(badText) << "001002\n0x3\n";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The cases go from the job to its arguments and then to the contents of the file. Numbers are
    // tried just past their range, 53 for a command and 7 and -1 for a reset, and as text that is
    // no number.
    const Case cases[] = {
        {{"--sim", "eds"},
         "prnctl: eds needs a job: read, write, reset, get or set ('prnctl eds --help')"},
        {{"--sim", "eds", "erase"},
         "prnctl: unknown eds job 'erase': expected read, write, reset, get or set"},
        {{"eds", "read", "0"},
         "prnctl: eds needs a transport: --sim, --serial PATH, --parallel PATH or --usb [VID:PID]"},
        {{"--sim", "eds", "read"}, "prnctl: eds read needs a command number CMD"},
        {{"--sim", "eds", "read", "53"},
         "prnctl: eds read: CMD is a command number 0 to 52, got '53'"},
        {{"--sim", "eds", "read", "x"},
         "prnctl: eds read: CMD is a command number 0 to 52, got 'x'"},
        {{"--sim", "eds", "read", "0", "--form", "octal"},
         "prnctl: eds read: --form is decimal, hex, text or bytes, got 'octal'"},
        {{"--sim", "eds", "read", "0", "1"}, "prnctl: eds read does not take '1'"},
        {{"--sim", "eds", "read", "0", "--bogus"}, "prnctl: unknown option '--bogus'"},
        {{"--sim", "eds", "write"}, "prnctl: eds write needs a FILE, or - for standard input"},
        {{"--sim", "eds", "write", Path("missing.txt")},
         "prnctl: cannot read '" + Path("missing.txt") + "': no such file or directory"},
        {{"--sim", "eds", "write", badText},
         "prnctl: " + badText +
             ":2:2: 'x' is not a digit: a settings text holds three digits per byte"},
        {{"--sim", "eds", "reset"}, "prnctl: eds reset needs an INDEX, 0 to 6"},
        {{"--sim", "eds", "reset", "7"}, "prnctl: eds reset: INDEX is 0 to 6, got '7'"},
        {{"--sim", "eds", "reset", "-1"}, "prnctl: eds reset: INDEX is 0 to 6, got '-1'"},
    };
    for (const Case& c : cases) {
        const Outcome r = RunPrnctl(c.args);
        EXPECT_EQ(r.code, 2) << c.error;
        EXPECT_EQ(r.out, "");
        // A bad argument shows before any connection is tried.
        EXPECT_EQ(r.err.find("connecting"), std::string::npos) << c.error;
        // The line end added to the expected error makes sure that the message stops there, while
        // other lines may stand around it.
        EXPECT_NE(r.err.find(c.error + "\n"), std::string::npos) << r.err;
    }
}

TEST_F(PrnctlEdsTest, NoPrinterAnsweringExitsWith1) {
    // The simulated serial printer runs at 9600 baud: at 19200, and then 38400, nobody answers.
    const Outcome r =
        RunPrnctl({"--sim=serial", "--baud", "19200", "--timeout", "200", "eds", "reset", "0"});
    // A printer that cannot be reached is a failure of the run, not of the arguments, hence 1 and
    // not 2. The short timeout keeps the wait for the missing answers brief.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("prnctl: no printer answered over serial"), std::string::npos) << r.err;
}

// The verdict of each job against a printer that answers, refuses or stays silent.
TEST(PrnctlEdsVerdictTest, EachJobSaysThePrintersVerdict) {
    // The texts in write and reset are the complete message of each job. With code 0 it is
    // expected on standard output, otherwise on standard error.
    struct Case {
        const char* what;
        std::vector<prnsim::Fault> faults;
        int code;
        std::string write;
        std::string reset;
    };
    const Case cases[] = {
        {"took",
         {},
         0,
         "the printer took the settings block (25 bytes)\n",
         "the printer carried out reset 1 (command 18)\n"},
        {"refused",
         {{prnsim::FaultKind::Verdict, 0x01}},
         1,
         "prnctl: the printer refused the settings block (25 bytes)\n",
         "prnctl: the printer refused reset 1 (command 18)\n"},
        {"silent",
         {{prnsim::FaultKind::Silent}},
         1,
         "prnctl: the printer did not answer the settings block (25 bytes) (or it could not be "
         "sent)\n",
         "prnctl: the printer did not answer reset 1 (command 18)\n"},
    };
    std::u16string block;
    // A header of 7s with the data length 1, and one data byte.
    for (int i = 0; i < 25; ++i) block += i == 16 ? u"000" : i == 17 ? u"001" : u"007";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds everything anew, so a fault cannot reach the next case. The order
        // matters too: clock and files are handed to the platform, the platform to the module and
        // the module to the control, and they are destroyed in reverse, so each one outlives its
        // user.
        test::FakeClock clock;
        test::MemoryFileSystem files;
        prnsim::SimPlatform sim(&clock, &files, nullptr);
        prnsim::SimPrinter& printer = sim.AttachSerialPrinter(1);
        Module module(sim);
        CPrnCtrl ctrl(module);
        ctrl.openLogFile(u"log");
        ctrl.put_Timeout(200);
        uint8_t connected = 0;
        // The port number is the one the printer was attached to above. Without a connection the
        // later checks would say nothing about the verdicts, so a failure stops the test here.
        ASSERT_EQ(ctrl.Connect(1, connected), kSOk);
        ASSERT_EQ(connected, 3);
        // The faults come only after Connect, so the connection is made with a printer that still
        // answers and the fault meets the jobs alone.
        for (const prnsim::Fault& f : c.faults) printer.AddFault(f);

        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(EdsWrite(ctrl, block, out, err), c.code) << err.str();
        EXPECT_EQ(c.code == 0 ? out.str() : err.str(), c.write);
        // Both streams are emptied between the jobs because the texts are compared whole; the
        // message of the write would otherwise stand in front of that of the reset.
        out.str("");
        err.str("");
        EXPECT_EQ(EdsReset(ctrl, 1, out, err), c.code);
        EXPECT_EQ(c.code == 0 ? out.str() : err.str(), c.reset);
        out.str("");
        err.str("");
        // Data commands get no verdict byte: a silent printer leaves the read without an answer.
        const int readCode = c.what == std::string("silent") ? 1 : 0;
        EXPECT_EQ(EdsRead(ctrl, 1, EdsForm::Text, std::nullopt, out, err), readCode);
        if (readCode != 0) {
            EXPECT_EQ(err.str(),
                      "prnctl: the printer did not answer command 1 (no reply, a wrong echo, or a "
                      "reply cut short)\n");
        }
    }
}

}  // namespace
}  // namespace prnctrl::cli

namespace prnctrl::cli {
namespace {

// The settings block by position: bytes read where they are, a change written back and read
// again; what lies in the header or past the block is refused before anything is written.
TEST(PrnctlEdsByPosition, GetAndSet) {
    // A range is OFFSET:LEN, so 1:2 means bytes 1 and 2. The block has 64 bytes, 0 to 63: 60:5
    // would need byte 64 and is refused, as is setting byte 64. Bytes 0 to 23 are the header, so
    // 24 is the first position that can be set and 17 is refused. A value must fit in a byte,
    // which 256 does not.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* out;
        const char* err;
    } cases[] = {
        // The simulator's block starts with its name, "PRNSIM EDS".
        {"OneByte", {"--sim", "eds", "get", "0"}, 0, "0  0x50  80\n", ""},
        {"ARange", {"--sim", "eds", "get", "1:2"}, 0, "1  0x52  82\n2  0x4E  78\n", ""},
        {"AsJson",
         {"--sim", "--json", "eds", "get", "0:2"},
         0,
         "{\"block_length\":64,\"bytes\":[80,82],\"command\":0,\"offset\":0}\n",
         ""},
        {"PastTheBlock", {"--sim", "eds", "get", "60:5"}, 2, "", "lie past the block"},
        {"NoOffset", {"--sim", "eds", "get", "x"}, 2, "", "OFFSET is a byte position"},
        {"ZeroLength", {"--sim", "eds", "get", "3:0"}, 2, "", "LEN is a count of bytes"},
        {"Set",
         {"--sim", "eds", "set", "30=0x55", "31=7"},
         0,
         "the printer took the settings block (64 bytes)\nbyte 30: 0x2B -> 0x55, read back\n"
         "byte 31: 0x32 -> 0x07, read back\n",
         ""},
        {"SetAsJson",
         {"--sim", "--json", "eds", "set", "24=9"},
         0,
         "{\"changes\":[{\"before\":1,\"offset\":24,\"read_back\":9,\"value\":9}],\"command\":0,"
         "\"confirmed\":true,\"written\":true}\n",
         ""},
        {"SetInTheHeader", {"--sim", "eds", "set", "17=1"}, 2, "", "bytes 0 to 23 are the block's"},
        {"SetPastTheBlock", {"--sim", "eds", "set", "64=1"}, 2, "", "nothing was written"},
        {"SetNotAByte", {"--sim", "eds", "set", "30=256"}, 2, "", "expected OFFSET=VALUE"},
        {"SetNothing", {"--sim", "eds", "set"}, 2, "", "at least one OFFSET=VALUE"},
        {"BlockCommandPastTheTable",
         {"--sim", "eds", "get", "0", "--cmd", "53"},
         2,
         "",
         "--cmd is a command number"},
    };
    for (const auto& c : cases) {
        const Outcome r = RunPrnctl(c.args);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out << r.err;
        // Standard output is compared whole, as scripts may read it, while the error text needs
        // only to contain the telling part.
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
    }
}

TEST(PrnctlEdsByPosition, ReadAsJson) {
    const Outcome r = RunPrnctl({"--sim=usb", "--json", "eds", "read", "1"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The length counts the bytes of the answer, 6, not the 12 hex digits in text.
    EXPECT_EQ(r.out, "{\"command\":1,\"form\":\"hex\",\"length\":6,\"text\":\"50524E53494D\"}\n");
    // JSON output and a file for the answer exclude each other, so both together are a bad
    // argument.
    EXPECT_EQ(RunPrnctl({"--sim", "--json", "eds", "read", "1", "-o", "x"}).code, 2);
}

}  // namespace
}  // namespace prnctrl::cli
