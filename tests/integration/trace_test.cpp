/*
 * Runs the prnctl executable as a child process with different trace settings in its environment
 * and checks the trace it leaves. The fixture makes a fresh folder for each test, and its helper
 * starts prnctl through env, returning the exit code and captured output. The parameterised test
 * connects over a pseudo-terminal to a running simulator and matches the trace file against
 * patterns for levels 0 to 3. The remaining tests cover a failed open, the simulated printers and
 * malformed level values.
 */
#ifndef _WIN32

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/prnsim_process.h"

namespace prnctrl {
namespace {

using test::ChildProcess;

// A file that cannot be opened yields an empty string, just like an empty one, so callers cannot
// tell a trace that was never created from one without lines.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder with the simulator's link and the trace file.
class TraceRun : public ::testing::Test {
protected:
    TraceRun() {
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // array.
        char name[] = "/tmp/prnctrl_trace_XXXXXX";
        if (mkdtemp(name) != nullptr) dir = name;
        link = dir + "/printer";
        traceFile = dir + "/trace.txt";
    }
    ~TraceRun() override {
        // rmdir removes only an empty folder, so the link and the trace file have to go first.
        unlink(link.c_str());
        unlink(traceFile.c_str());
        rmdir(dir.c_str());
    }
    // prnctl with the trace variables set, through env(1); its output and exit code.
    int Prnctl(const std::vector<std::string>& env, const std::vector<std::string>& args,
               std::string& output) {
        // The -u options drop values inherited from the shell that runs the tests. The order
        // matters to env: options, then NAME=value pairs, then the command, then the command's own
        // arguments.
        std::vector<std::string> all = {"-u", "PRNCTRL_DEBUG", "-u", "PRNCTRL_DEBUG_FILE"};
        all.insert(all.end(), env.begin(), env.end());
        all.push_back(PRNCTL_EXECUTABLE);
        all.insert(all.end(), args.begin(), args.end());
        ChildProcess prnctl("/usr/bin/env", all);
        const int code = prnctl.WaitExit(20000);
        output = prnctl.ReadAll(1000);
        return code;
    }

    std::string dir;
    std::string link;
    std::string traceFile;
};

struct LevelCase {
    const char* level;
    std::vector<std::string> present;  // regular expressions a line must match
    std::vector<std::string> absent;
};

// TraceRun already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TraceLevels : public TraceRun, public ::testing::WithParamInterface<LevelCase> {};

// A connect over a pseudo-terminal to the simulator at each level.
TEST_P(TraceLevels, ConnectOverAPseudoTerminalTracesWhatTheLevelAsks) {
    const LevelCase& c = GetParam();
    // As a local, the simulator is destroyed before the fixture's destructor removes the link and
    // folder.
    test::PrnsimProcess prnsim(PRNSIM_EXECUTABLE, link);
    ASSERT_TRUE(prnsim.Ready()) << prnsim.Banner();
    std::string output;
    const int code =
        Prnctl({std::string("PRNCTRL_DEBUG=") + c.level, "PRNCTRL_DEBUG_FILE=" + traceFile},
               {"--serial", link, "connect"}, output);
    ASSERT_EQ(code, 0) << output;
    const std::string trace = ReadFile(traceFile);
    // Every line: time in ms, thread, call.
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // regex_match must cover the whole line, as in "12:34:56.789 [4711] close(...) = ok".
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[\d+\] \S.*)")))
            << line;
    }
    for (const std::string& p : c.present) {
        // The search runs over the whole trace, not line by line, so a pattern that must reach the
        // end of its line carries its own \n.
        EXPECT_TRUE(std::regex_search(trace, std::regex(p))) << p << "\nin\n" << trace;
    }
    for (const std::string& a : c.absent) {
        EXPECT_FALSE(std::regex_search(trace, std::regex(a))) << a << "\nin\n" << trace;
    }
    // Each trace line has "] " after its thread number, so finding none shows that no trace line
    // reached the output.
    EXPECT_EQ(output.find("] "), std::string::npos) << "the trace went to its file: " << output;
}

// \w+ stands for the six characters mkdtemp filled in.
const std::string kOpen = R"(\] open\(/tmp/prnctrl_trace_\w+/printer\) = ok\n)";
const std::string kConfig = R"(\] tcsetattr\(\S+/printer, 9600 8N1 dtr-hold dsr-flow\) = ok\n)";
const std::string kClose = R"(\] close\(\S+/printer\) = ok\n)";
// The count 10 agrees with the ten hex bytes listed; the echo is then matched by a one-byte read
// of the first, 1D.
const std::string kProbeWrite =
    R"(\] write\(\S+/printer, 10\) = 10 in \d+ ms: 1D 1A 1B 1C 1D 4D 4F 44 45 00\n)";
const std::string kEchoRead = R"(\] read\(\S+/printer, 1\) = 1 in \d+ ms: 1D\n)";

// At levels 0 and 1, "^$" matches an empty trace and the forbidden "." rejects any character, so
// together they demand an empty one.
INSTANTIATE_TEST_SUITE_P(
    Levels, TraceLevels,
    ::testing::Values(LevelCase{"0", {"^$"}, {"."}},
                      // Nothing failed: nothing to say.
                      LevelCase{"1", {"^$"}, {"."}},
                      LevelCase{
                          "2", {kOpen, kConfig, R"(tcflush)", kClose}, {"write\\(", "read\\("}},
                      LevelCase{"3", {kOpen, kConfig, kProbeWrite, kEchoRead, kClose}, {}}),
    [](const auto& info) { return std::string("Level") + info.param.level; });

TEST_F(TraceRun, ErrorsShowAtLevelOneOnStandardError) {
    std::string output;
    // No trace file is named and Prnctl clears any inherited one, so the line must appear in the
    // captured output. Nothing creates "none" in the fresh folder, so the open fails.
    EXPECT_EQ(Prnctl({"PRNCTRL_DEBUG=1"}, {"--serial", dir + "/none", "connect"}, output), 1);
    EXPECT_TRUE(std::regex_search(
        output, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[\d+\] open\(\S+/none\) = No such file)")))
        << output;
}

// The simulated printers make no system calls: nothing to trace even at the top level.
TEST_F(TraceRun, SimulatedPrintersLeaveNoTrace) {
    std::string output;
    EXPECT_EQ(Prnctl({"PRNCTRL_DEBUG=3", "PRNCTRL_DEBUG_FILE=" + traceFile}, {"--sim", "connect"},
                     output),
              0)
        << output;
    EXPECT_EQ(ReadFile(traceFile), "");
}

TEST_F(TraceRun, AnythingButALevelDigitLeavesTheTraceOff) {
    // "12" begins with a valid digit, so it shows that the whole value counts, not just its first
    // character.
    for (const char* value : {"", "x", "12", "-1"}) {
        std::string output;
        Prnctl({std::string("PRNCTRL_DEBUG=") + value}, {"--serial", dir + "/none", "connect"},
               output);
        // The open is attempted and fails, which level 1 would trace, so the missing entry shows
        // that tracing is off.
        EXPECT_EQ(output.find("] open("), std::string::npos) << value << ": " << output;
    }
}

}  // namespace
}  // namespace prnctrl

#endif
