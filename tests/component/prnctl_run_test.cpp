/*
 * Runs prnctl as a user would: the tests hand arguments, and for scripts the text of standard
 * input, to RunPrnctl and compare the exit code, standard output and standard error. Exit code 0
 * means the command was carried out, 1 that connect found no printer, and 2 that the arguments, a
 * script or a log file were refused. Results are expected on standard output, progress and errors
 * on standard error. Simulated printers stand behind the --sim options, while settings can be read
 * and written with no transport at all. One test calls RunScript directly, because it needs the
 * callbacks that count calls and ask for a stop.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/calls.h"
#include "cli/commands.h"
#include "cli/prnctl.h"
#include "cli/script.h"
#include "control/module.h"
#include "members/member_words.h"
#include "platform/utf.h"
#include "sim/sim_platform.h"
#include "tests/support/run_prnctl.h"
#include "tests/support/test_directory.h"

namespace prnctrl::cli {
namespace {

namespace fs = std::filesystem;

using Outcome = prnctrl::test::PrnctlOutcome;
using prnctrl::test::RunPrnctl;

// A directory of its own for each test that writes files.
class PrnctlFilesTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // Binary mode keeps the carriage returns, which the log test searches for. A file that cannot
    // be opened gives an empty string, not an error.
    static std::string Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The unnamed stream is closed when the statement ends, so the file is complete on return.
    // Binary mode writes the line ends just as the test spells them, also on Windows.
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    // Must stay declared before dir, which is bound to what files.path() returns; members are
    // initialized in declaration order.
    prnctrl::test::TestDirectory files{"prnctl_test_"};
    const fs::path& dir = files.path();
};

// The script holds twelve calls and the output twelve lines: a write prints ok, a read or a method
// prints its value, and text comes in quotes. Comments and blank lines print nothing.
TEST(PrnctlRunTest, ScriptPrintsOneLinePerCallInEveryForm) {
    const Outcome r = RunPrnctl({"--sim", "run", "-"},
                                "# settings\n"
                                "Timeout\n"
                                "Timeout = 300\n"
                                "Timeout\n"
                                "\n"
                                "LPTMode = 1   # ECP\n"
                                "LPTMode\n"
                                "Connect 0     # USB first\n"
                                "isConnected\n"
                                "getPrnInfo\n"
                                "Disconnect\n"
                                "openLogFile none\n"
                                "Connect 7\n"
                                "isConnected\n");
    // The run succeeds although Connect 7 returned 0: a member's result is printed, not turned
    // into an exit code.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "5000\nok\n300\nok\n1\n1\n1\n\"\"\n1\nok\n0\n0\n");
    EXPECT_EQ(r.err, "");
}

// A stop asked for between calls (a signal) ends the run there: the calls left do not run.
TEST(PrnctlRunTest, StopEndsARunBetweenCalls) {
    // The order of these three matters: the control uses the module and the module the simulated
    // platform, and they are destroyed in reverse order.
    prnsim::SimPlatform sim;
    Module module(sim.AsPlatform());
    CPrnCtrl ctrl(module);
    std::ostringstream out;
    std::ostringstream err;
    int done = 0;
    // The first callback counts calls and the second asks for the stop once the count is 2. So the
    // write of 7 and the read run, and Timeout = 9 does not.
    const int code = RunScript(
        ctrl, "Timeout = 7\nTimeout\nTimeout = 9\n", "s", out, err, {},
        [&](const Call&) { ++done; }, [&] { return done == 2; });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.str(), "ok\n7\n");
    // Reading the property from the control itself shows that the third call had no effect, not
    // merely that its output is missing.
    uint32_t timeout = 0;
    ctrl.get_Timeout(timeout);
    EXPECT_EQ(timeout, 7u);
}

TEST(PrnctlRunTest, SerialRetryShowsInBaud) {
    // The simulated serial printer runs at 9600: at 38400 the first probe goes unanswered and the
    // retry is at 38400 again, so nothing answers; at 9600 it answers at once.
    const Outcome r = RunPrnctl({"--sim=serial", "--timeout", "300", "run", "-"},
                                "baud = 38400\nConnect 1\nbaud = 9600\nConnect 1\nbaud\n");
    EXPECT_EQ(r.code, 0) << r.err;
    // The five lines answer the five calls: the first Connect gives 0 for no printer, the second
    // gives 3 for a serial connection, and baud reads back 9600.
    EXPECT_EQ(r.out, "ok\n0\nok\n3\n9600\n");
}

// On a terminal each Connect of a script says how long it may wait; other calls say nothing.
TEST(PrnctlRunTest, ConnectCallsShowProgressOnATerminal) {
    const std::string script = "Timeout = 1500\nConnect 1\nbaud = 38400\nConnect 1\nConnect 9\n";
    // The last argument makes the run believe that it is on a terminal; the same script without
    // it, at the end of this test, must leave standard error empty.
    const Outcome r = RunPrnctl({"--sim=serial", "run", "-"}, script, true);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "ok\n3\nok\n3\n0\n");
    // Both calls name the same port under the same Timeout of 1500, yet announce 3 s and then 2 s,
    // so the estimate depends on more than the time limit. Connect 9 returns 0 and is not
    // announced. The numbers 2 and 4 are the script's line numbers.
    EXPECT_EQ(r.err,
              "prnctl: <stdin>:2: Connect, waiting up to about 3 s for an answer\n"
              "prnctl: <stdin>:4: Connect, waiting up to about 2 s for an answer\n");
    EXPECT_EQ(RunPrnctl({"--sim=serial", "run", "-"}, script).err, "");
}

TEST(PrnctlRunTest, CallRunsOneMember) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Options may stand before the command or between call and the member's name, as --baud 19200
    // does. The last two cases choose no transport, since a setting can be read without a printer.
    // Connect 0x7 shows that arguments may be hexadecimal.
    const Case cases[] = {
        {{"--sim", "call", "Timeout"}, "5000\n"},
        {{"--sim", "--timeout", "250", "call", "Timeout"}, "250\n"},
        {{"--sim", "call", "Timeout", "=", "7"}, "ok\n"},
        {{"--sim", "call", "Connect", "3"}, "1\n"},
        {{"--sim", "call", "Connect", "0x7"}, "0\n"},
        {{"--sim", "--threaded", "call", "ioMode"}, "0\n"},
        {{"--sim", "call", "getPrnInfo"}, "\"\"\n"},
        {{"call", "LPTPortIdx"}, "1\n"},
        {{"call", "--baud", "19200", "baud"}, "19200\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = RunPrnctl(c.args);
        // The exit code stays 0 even where Connect returns 0; only the connect command turns a
        // missing printer into exit code 1.
        EXPECT_EQ(r.code, 0) << c.args.back() << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
}

TEST(PrnctlRunTest, ConnectSaysHow) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Plain --sim ends up on USB, the same as --sim=usb. The last two cases differ only in where
    // the option stands, and both orders must work.
    const Case cases[] = {
        {{"--sim", "connect"}, "connected over USB (simulated)\n"},
        {{"--sim=usb", "connect"}, "connected over USB (simulated)\n"},
        {{"--sim=serial", "connect"}, "connected over serial (COM1, simulated) at 9600 baud\n"},
        {{"--sim=serial", "--threaded", "connect"},
         "connected over serial (COM1, simulated) at 9600 baud\n"},
        {{"--sim=parallel", "connect"},
         "connected over parallel (LPT1, simulated) in nibble mode\n"},
        {{"connect", "--sim=parallel"},
         "connected over parallel (LPT1, simulated) in nibble mode\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = RunPrnctl(c.args);
        EXPECT_EQ(r.code, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
        // The progress line belongs on standard error, so that standard output holds the result
        // and nothing else. Unlike the Connect calls of a script, this command shows it without
        // being on a terminal.
        EXPECT_NE(r.err.find("prnctl: connecting over "), std::string::npos) << r.err;
    }
}

TEST(PrnctlRunTest, PrinterThatDoesNotAnswerIsAResult) {
    // The simulated serial printer runs at 9600, so at 38400 it cannot answer; the limit of 200 ms
    // keeps the wait short.
    const Outcome r = RunPrnctl({"--sim=serial", "--baud", "38400", "--timeout", "200", "connect"});
    // Exit code 1 sets a printer that did not answer apart from arguments that were refused, which
    // give 2.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "no printer answered over serial (COM1, simulated) at 38400 baud\n");
}

#ifndef _WIN32
TEST(PrnctlRunTest, DeviceThatDoesNotOpenSaysWhy) {
    // This path is taken as a device only outside Windows, where the port must have a name such as
    // COM3. The message has to tell a device that did not open from one that opened and stayed
    // silent.
    const Outcome r = RunPrnctl({"--serial", "/nonexistent/tty", "--timeout", "200", "connect"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "no printer: serial (COM1 = /nonexistent/tty) cannot be opened: no such "
              "device\n");
}
#else
// On Windows the device is named by its port: the number becomes the port index.
TEST(PrnctlRunTest, SerialPortNameSetsThePortIndex) {
    // The four spellings, in either case, with the device prefix or with a closing colon, must all
    // give index 9. With --no-connect the property can be read although no printer is on that
    // port.
    for (const char* name : {"COM9", "com9", "\\\\.\\COM9", "COM9:"}) {
        const Outcome r = RunPrnctl({"--serial", name, "call", "--no-connect", "LPTPortIdx"});
        EXPECT_EQ(r.code, 0) << name << r.err;
        EXPECT_EQ(r.out, "9\n") << name;
    }
    const Outcome lpt = RunPrnctl({"--parallel", "LPT2", "call", "--no-connect", "LPTPortIdx"});
    EXPECT_EQ(lpt.out, "2\n");
    // Besides names of the wrong kind, the numbers at the edges are refused: COM0 is below the
    // first port, and 256 does not fit the port index, which ends at 255.
    for (const char* bad : {"/dev/ttyS0", "COM", "COM0", "COM256", "LPT1"}) {
        const Outcome r = RunPrnctl({"--serial", bad, "connect"});
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_EQ(r.err, std::string("prnctl: --serial: expected a port name such as COM3, got '") +
                             bad + "'\n");
    }
}
#endif

TEST(PrnctlRunTest, StatusShowsTheSettings) {
    const Outcome r = RunPrnctl({"--sim=serial", "--threaded", "status"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The whole text is compared, so a new setting, a changed default or a different column width
    // needs an edit here.
    EXPECT_EQ(r.out,
              "printer      connected over serial (COM1, simulated) at 9600 baud\n"
              "isConnected  1\n"
              "Timeout      5000 ms\n"
              "LPTPortIdx   1\n"
              "LPTMode      0 (nibble)\n"
              "baud         9600\n"
              "ioMode       0 (threaded)\n"
              "initDevice   0\n"
              "exitRestart  0\n"
              "VID          0x0000\n"
              "PID          0x0000\n");
    const Outcome bare = RunPrnctl({"status"});
    EXPECT_EQ(bare.code, 0);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(bare.out.rfind("printer      not looked for", 0), 0u) << bare.out;
}

TEST(PrnctlRunTest, HelpOnTheToolAndEachCommand) {
    // The forms with --help after a command, one of them with --sim in front, must print help and
    // not run the command. An empty standard error also shows that no connection was announced.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"-h"},
                                               {"help"},
                                               {"run", "--help"},
                                               {"call", "--help"},
                                               {"connect", "--help"},
                                               {"status", "--help"},
                                               {"help", "run"},
                                               {"--sim", "connect", "--help"}}) {
        const Outcome r = RunPrnctl(args);
        EXPECT_EQ(r.code, 0) << args[0];
        EXPECT_NE(r.out.find("Usage: prnctl"), std::string::npos) << args[0];
        EXPECT_EQ(r.err, "");
    }
    // Every command, also one added later, answers --help and help COMMAND with its own usage
    // line, and the tool's help lists it.
    const std::string tool = RunPrnctl({"--help"}).out;
    // The list comes from the program's own command table, so a command added there without help
    // makes this loop fail.
    for (const Command& command : Commands()) {
        const std::string usage = "Usage: prnctl [options] " + std::string(command.name);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {command.name, "--help"}, {"help", command.name}}) {
            const Outcome r = RunPrnctl(args);
            EXPECT_EQ(r.code, 0) << command.name;
            EXPECT_EQ(r.out.rfind(usage, 0), 0u) << command.name << "\n" << r.out;
        }
        // The line break and two spaces before the name and the space after it tie the match to an
        // entry of the list; a bare name could also be found inside another word.
        EXPECT_NE(tool.find("\n  " + std::string(command.name) + " "), std::string::npos)
            << command.name;
    }
    const Outcome members = RunPrnctl({"call", "--help"});
    EXPECT_NE(members.out.find("  Connect portType:u32 -> u8\n"), std::string::npos);
    EXPECT_NE(members.out.find("  Timeout = u32\n"), std::string::npos);
}

// prnctl call tells each member in the member table's words: its first sentence in the list,
// all of it for one member, and the reference page; none of these connects or calls anything.
TEST(PrnctlRunTest, CallTellsTheMembersInTheTablesWords) {
    const Outcome list = RunPrnctl({"call", "--help"});
    // Stops the test here on failure, as the searches that follow would only repeat the same fault
    // for each member.
    ASSERT_EQ(list.code, 0);
    EXPECT_NE(list.out.find("  Connect portType:u32 -> u8\n      Opens the transport portType "
                            "names, proves that a printer answers on it\n"),
              std::string::npos)
        << list.out;
    // Takes the signatures from the member table itself, so a row that the list leaves out is
    // caught. The signature must fill a line of its own, indented by two spaces, with its
    // description below it, indented by six.
    for (const members::Member& m : members::kMembers) {
        EXPECT_NE(list.out.find("\n  " + members::RowSignature(m) + "\n      "), std::string::npos)
            << m.name;
    }

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shows;
    };
    // The parts are fragments, not whole pages: the usage line, a few values with their meanings
    // and the closing notes. Line breaks inside them hold the layout, such as the blank line
    // between usage and signature.
    const Case cases[] = {
        {{"call", "Connect", "--help"},
         {"Usage: prnctl [options] call Connect portType\n\nConnect portType:u32 -> u8  "
          "(method, DISPID 5)\nOpens the transport",
          "\n    1                the serial port COMn\n",
          "\n    3  connected over the serial port (success)\n",
          "\n\nRefused while a firmware update runs.\n\nThe type library's help string: "
          "方法Connect\n"}},
        // A property: its read and its write.
        {{"call", "Timeout", "-h"},
         {"Usage: prnctl [options] call Timeout\n       prnctl [options] call Timeout = VALUE\n",
          "\nTimeout -> u32  (read, DISPID 2)\nReads the time limit",
          "\nTimeout = u32  (write, DISPID 2)\nSets the time limit", "\nnewVal: u32\n"}},
        // Options go with the tool, not the member: a printer chosen is not connected.
        {{"--sim", "call", "updateState", "--help"},
         {"\n    1 to 999  parts per thousand of the image sent\n",
          "\n    -2        the printer signalled success after the send (success)\n"}},
    };
    for (const Case& c : cases) {
        const Outcome r = RunPrnctl(c.args);
        // args[1] serves as the label, so a case needs at least two arguments.
        EXPECT_EQ(r.code, 0) << c.args[1];
        EXPECT_EQ(r.err, "") << c.args[1];
        for (const std::string& part : c.shows) {
            EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
        }
    }

    const Outcome page = RunPrnctl({"call", "--markdown"});
    EXPECT_EQ(page.code, 0);
    // The page must be exactly what the member table produces, with nothing added around it.
    EXPECT_EQ(page.out, members::MembersMarkdown());
}

// Only the first line is held because some messages go on, as the usage text does when no
// arguments are given.
struct BadArgsCase {
    std::vector<std::string> args;
    std::string err;  // the first line of the message
};

class PrnctlBadArgsTest : public ::testing::TestWithParam<BadArgsCase> {};

TEST_P(PrnctlBadArgsTest, ExitTwoWithAMessage) {
    const Outcome r = RunPrnctl(GetParam().args);
    EXPECT_EQ(r.code, 2);
    // An empty standard output means that nothing was run and that the complaint went to standard
    // error, where a pipe does not pick it up.
    EXPECT_EQ(r.out, "");
    // If the message has no line break, find gives npos and the whole text is compared.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), GetParam().err);
}

// Each case has one fault, and the message must name it. A word that is no number and a number out
// of range get different texts, as with --baud fast and --timeout -5. The byte E9 followed by a
// full stop is not valid UTF-8, and 12345 has five hexadecimal digits where a USB vendor number
// has at most four. With no arguments the usage text goes to standard error with code 2, while
// --help prints it to standard output with code 0.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PrnctlBadArgsTest,
    ::testing::Values(
        BadArgsCase{{"frobnicate"},
                    "prnctl: unknown command 'frobnicate'; 'prnctl --help' lists the commands"},
        BadArgsCase{{"--frob", "status"}, "prnctl: unknown option '--frob'"},
        BadArgsCase{{"status", "-x"}, "prnctl: unknown option '-x'"},
        BadArgsCase{{"call", "--frob", "Timeout"}, "prnctl: unknown option '--frob'"},
        // After the member's name every word is the call's, options or not.
        BadArgsCase{{"call", "Timeout", "--timeout", "7"},
                    "prnctl: call: Timeout is a property: read it as 'Timeout', write it as "
                    "'Timeout = value'"},
        BadArgsCase{{"run"}, "prnctl: run needs a script file, or - for standard input"},
        BadArgsCase{{"run", "a", "b"}, "prnctl: run takes one script, got 2"},
        BadArgsCase{{"call"}, "prnctl: call needs a member name ('prnctl call --help' lists them)"},
        BadArgsCase{{"connect"},
                    "prnctl: connect needs a transport: --sim, --serial PATH, "
                    "--parallel PATH or --usb [VID:PID]"},
        BadArgsCase{{"--sim", "connect", "now"}, "prnctl: connect takes no arguments, got 'now'"},
        BadArgsCase{{"--baud", "fast", "status"},
                    "prnctl: --baud: expected a number 0 to 4294967295, got 'fast'"},
        BadArgsCase{{"--timeout", "-5", "status"},
                    "prnctl: --timeout: -5 is out of range: expected a number 0 to 4294967295"},
        BadArgsCase{{"status", "--baud"}, "prnctl: --baud needs a value"},
        // An option is never taken for the value of the one before it.
        BadArgsCase{{"--log", "--sim", "connect"}, "prnctl: --log needs a value"},
        BadArgsCase{{"--log", "caf\xE9.log", "status"},
                    "prnctl: --log: the file name is not valid UTF-8"},
        BadArgsCase{{"--usb", "frob", "connect"},
                    "prnctl: --usb=frob: expected VID:PID or VID:PID:SERIAL, the identifiers in "
                    "hexadecimal, e.g. 1a2b:0c3d:A0012"},
        BadArgsCase{
            {"--sim=modem", "status"},
            "prnctl: --sim=modem: expected --sim, --sim=serial, --sim=parallel or --sim=usb"},
        BadArgsCase{{"--sim", "--serial", "/dev/ttyS0", "connect"},
                    "prnctl: --sim brings its own printers: use --sim=serial or --sim=parallel "
                    "instead of a device path"},
        BadArgsCase{{"--serial", "/dev/ttyS0", "--usb", "connect"},
                    "prnctl: choose one transport: --usb cannot go with another of --sim=..., "
                    "--serial, --parallel and --usb"},
        BadArgsCase{{"--usb=12345:1", "connect"},
                    "prnctl: --usb=12345:1: expected VID:PID or VID:PID:SERIAL, the identifiers in "
                    "hexadecimal, e.g. 1a2b:0c3d:A0012"},
        BadArgsCase{{"run", "/nonexistent/script.txt"},
                    "prnctl: cannot read the script '/nonexistent/script.txt': no such file or "
                    "directory"},
        BadArgsCase{{"call", "Conect", "1"},
                    "prnctl: call: unknown member 'Conect'; 'prnctl call --help' lists the "
                    "members"},
        BadArgsCase{{"call", "Conect", "--help"},
                    "prnctl: call: unknown member 'Conect'; 'prnctl call --help' lists the "
                    "members"},
        BadArgsCase{{"call", "--markdown", "Connect"}, "prnctl: call --markdown takes no member"},
        BadArgsCase{{"call", "LPTPortIdx", "=", "300"},
                    "prnctl: call: LPTPortIdx = 300 is out of range: expected a number 0 to 255"},
        BadArgsCase{{"help", "frob"}, "prnctl: no help for 'frob'"},
        BadArgsCase{{}, "Usage: prnctl [options] COMMAND [arguments]"}));

TEST_F(PrnctlFilesTest, BadScriptRunsNothingAndNamesEachLine) {
    const std::string log = Path("never.log");
    const std::string script = Path("bad.txt");
    // Spelled as a literal: a Windows path has backslashes to escape.
    Write(script, "openLogFile " + FormatString(Utf8ToUtf16(log)) +
                      "\nConnect\nTimeout = 1\nLPTPortIdx = 256\n");
    const Outcome r = RunPrnctl({"--sim", "run", script});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    // Both errors are listed, each with the script's name and line number, so one run shows all
    // that needs correcting.
    EXPECT_EQ(r.err, script + ":2: Connect takes 1 argument (Connect portType), got 0\n" + script +
                         ":4: LPTPortIdx = 256 is out of range: expected a number 0 to 255\n" +
                         script + ": 2 errors, nothing was run\n");
    // The first line would have created this file, so its absence proves that no call ran.
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(PrnctlFilesTest, LogOptionKeepsEverythingTheRunDid) {
    const std::string log = Path("run.log");
    // The log must be open before the other options take effect, because the record Set Timeout400
    // comes from --timeout 400 and not from the script.
    const Outcome r = RunPrnctl({"--sim=serial", "--log", log, "--timeout", "400", "run", "-"},
                                "Connect 1\nDisconnect\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "3\n1\n");
    const std::string text = Read(log);
    // Looks for each record with its carriage return and line feed, but does not check their
    // order.
    for (const char* record : {"Set Timeout400\r\n", "Connect device ver 2.0.0.7\r\n",
                               "open uart\r\n", "Read Data\r\n", "Disconnect\r\n"}) {
        EXPECT_NE(text.find(record), std::string::npos) << record;
    }
}

TEST_F(PrnctlFilesTest, LogThatCannotBeCreatedStopsBeforeAnything) {
    const Outcome r =
        RunPrnctl({"--sim", "--log", Path("no/such/dir/x.log"), "call", "Connect", "0"});
    EXPECT_EQ(r.code, 2);
    // Connect would have printed its result here, so an empty output shows that the call was never
    // made.
    EXPECT_EQ(r.out, "");
    // The system's reason follows.
    const std::string head =
        "prnctl: cannot create the log file '" + Path("no/such/dir/x.log") + "': ";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    // The 1 stands for the closing line break: the message must hold at least one character more
    // than the fixed head and that break. The reason itself differs between systems and is not
    // compared.
    EXPECT_GT(r.err.size(), head.size() + 1) << r.err;
}

TEST_F(PrnctlFilesTest, ScriptFromAFileWithWindowsLineEnds) {
    const std::string script = Path("crlf.txt");
    // The carriage return must not end up in the value 9 or in the member name Timeout, either of
    // which would make the script fail. The output uses plain line feeds whatever the script has.
    Write(script, "Timeout = 9\r\nTimeout\r\n");
    const Outcome r = RunPrnctl({"run", script});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n9\n");
}

}  // namespace
}  // namespace prnctrl::cli
