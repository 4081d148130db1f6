// Connect on the real POSIX platform: prnsim serves a pseudo-terminal, the serial port opens it
// through the COMn naming of the device layer.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/prnctl.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "platform/platform.h"
#include "tests/support/prnsim_process.h"

namespace prnctrl {
namespace {

// The COM number these tests map to the simulator's link; none of the other suites uses it.
constexpr uint8_t kComNumber = 7;
// Enough for an answer on a pseudo-terminal; a probe without one fails after this.
constexpr uint32_t kTimeoutMs = 600;

// prnsim on a pseudo-terminal at a baud rate, linked at a path of its own, stopped at the end.
class Prnsim {
public:
    explicit Prnsim(uint32_t baud) {
        char pattern[] = "/tmp/prnctl_connect_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        process_ = std::make_unique<test::PrnsimProcess>(
            PRNSIM_EXECUTABLE, dir_ + "/printer",
            std::vector<std::string>{"--baud", std::to_string(baud)});
    }
    ~Prnsim() {
        process_.reset();  // stopped, its link gone, before the folder goes
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    bool Ready() const { return process_ && process_->Ready(); }
    const std::string& Link() const { return process_->Link(); }

private:
    std::string dir_;
    std::unique_ptr<test::PrnsimProcess> process_;
};

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A module on the system platform whose COM7 is the simulator's link, in the I/O mode of the
// parameter (true: direct), logging to a file.
class ConnectPtyTest : public ::testing::TestWithParam<bool> {
protected:
    void Start(uint32_t printerBaud) {
        prnsim_ = std::make_unique<Prnsim>(printerBaud);
        ASSERT_TRUE(prnsim_->Ready()) << "prnsim did not start";
        setenv(("PRNCTRL_COM" + std::to_string(kComNumber)).c_str(), prnsim_->Link().c_str(), 1);
        log_ = prnsim_->Link() + ".log";
        ctrl_.openLogFile(std::u16string(log_.begin(), log_.end()));
        ctrl_.put_LPTPortIdx(kComNumber);
        ctrl_.put_Timeout(kTimeoutMs);
        ctrl_.put_ioMode(GetParam() ? 1 : 0);
    }
    void TearDown() override {
        module_.CloseActivePort();
        ctrl_.closeLogfile();
        if (!log_.empty()) unlink(log_.c_str());
    }
    uint8_t Connect(uint32_t type) {
        uint8_t result = 0xEE;
        EXPECT_EQ(ctrl_.Connect(type, result), kSOk);
        return result;
    }
    std::string Log() {
        ctrl_.saveLogFile();
        FILE* f = std::fopen(log_.c_str(), "rb");
        std::string text;
        if (f == nullptr) return text;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
        return text;
    }
    uint32_t Baud() {
        uint32_t baud = 0;
        ctrl_.get_baud(baud);
        return baud;
    }

    std::unique_ptr<Prnsim> prnsim_;
    Module module_{SystemPlatform()};
    CPrnCtrl ctrl_{module_};
    std::string log_;
};

INSTANTIATE_TEST_SUITE_P(IoModes, ConnectPtyTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Threaded"; });

TEST_P(ConnectPtyTest, ConnectsAndKeepsTheAnsweringPort) {
    Start(9600);
    ASSERT_EQ(Connect(1), 3);
    EXPECT_EQ(module_.ActivePort.load(), &module_.serialPort);
    EXPECT_EQ((module_.serialPort.Mode() & PM_DIRECT) != 0, GetParam());
    uint8_t connected = 0;
    ctrl_.get_isConnected(connected);
    EXPECT_EQ(connected, 1);
    // Kept: probed again, not reopened; port type 0 keeps it too.
    EXPECT_EQ(Connect(1), 3);
    EXPECT_EQ(Connect(0), 3);
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "Connect device ver 2.0.0.7\r\n"), 3u);
    EXPECT_EQ(Occurrences(log, "open uart\r\n"), 1u);
    EXPECT_EQ(Occurrences(log, "Write Data\r\n"), 3u);
    EXPECT_EQ(Baud(), 9600u);
}

TEST_P(ConnectPtyTest, RetriesAt38400AndKeepsThatRate) {
    Start(38400);
    EXPECT_EQ(Baud(), 9600u);
    ASSERT_EQ(Connect(1), 3);
    EXPECT_EQ(Baud(), 38400u);
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "open uart\r\n"), 1u);
    EXPECT_EQ(Occurrences(log, "Write Data\r\n"), 2u);
    // The next connect keeps the port at its new rate.
    EXPECT_EQ(Connect(1), 3);
    EXPECT_EQ(Occurrences(Log(), "open uart\r\n"), 1u);
}

TEST_P(ConnectPtyTest, NoAnswerAtEitherRateClosesThePort) {
    Start(19200);
    EXPECT_EQ(Connect(1), 0);
    EXPECT_EQ(module_.ActivePort.load(), nullptr);
    EXPECT_FALSE(module_.serialPort.IsOpen());
    EXPECT_EQ(Baud(), 9600u);
    EXPECT_EQ(Occurrences(Log(), "Write Data\r\n"), 2u);
    // Already at 38400: one probe only.
    ctrl_.put_baud(38400);
    EXPECT_EQ(Connect(1), 0);
    EXPECT_EQ(Occurrences(Log(), "Write Data\r\n"), 3u);
}

// The tool's connect over the pseudo-terminal, with the retry it shows.
TEST(ConnectPtyPrnctlTest, ConnectSaysHowAfterTheRetry) {
    Prnsim prnsim(38400);
    ASSERT_TRUE(prnsim.Ready());
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const int code =
        cli::Prnctl({"--serial", prnsim.Link(), "--timeout", "600", "connect"}, in, out, err);
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_EQ(out.str(), "connected over serial (COM1 = " + prnsim.Link() + ") at 38400 baud\n");
    EXPECT_EQ(err.str(), "prnctl: connecting over serial (COM1 = " + prnsim.Link() +
                             ") at 9600 baud, waiting up to about 2 s for an answer\n");
}

// The tool's device commands through the real serial stack: a test whose parameters the
// simulator cannot count in advance, then a restart that ends the connection.
TEST(ConnectPtyPrnctlTest, DeviceTestAndRestart) {
    Prnsim prnsim(9600);
    ASSERT_TRUE(prnsim.Ready());
    struct Case {
        std::vector<std::string> command;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {{"test", "22"}, 0, "test 22 passed (the printer answered 0x00)\n"},
        {{"test", "41", "0102030405060708090A0B0C"},
         0,
         "test 41 passed (the printer answered 0x00)\n"},
        {{"test", "41", "01"}, 0, "test 41 passed (the printer answered 0x00)\n"},
        {{"restart"}, 0, "restart sent: the connection is closed and the printer restarts\n"},
    };
    for (const bool threaded : {false, true}) {
        for (const Case& c : cases) {
            std::vector<std::string> args = {"--serial", prnsim.Link(), "--timeout", "600"};
            if (threaded) args.push_back("--threaded");
            args.insert(args.end(), c.command.begin(), c.command.end());
            std::istringstream in;
            std::ostringstream out;
            std::ostringstream err;
            EXPECT_EQ(cli::Prnctl(args, in, out, err), c.code) << err.str();
            EXPECT_EQ(out.str(), c.out) << c.command[0] << (threaded ? " threaded" : " direct");
        }
    }
}

// prnctl --log keeps the log on disk current call by call: killed in the middle of a Connect
// that waits for an answer, the records of the calls before it are in the file.
TEST(ConnectPtyPrnctlTest, LogSurvivesAKilledRun) {
    Prnsim prnsim(19200);  // never answers at 9600 or 38400
    ASSERT_TRUE(prnsim.Ready());
    const std::string log = prnsim.Link() + ".prnctl.log";
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        close(input[0]);
        close(input[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::string exe = PRNCTL_EXECUTABLE;
        std::string serial = "--serial";
        std::string link = prnsim.Link();
        std::string logArg = "--log";
        std::string logPath = log;
        std::string run = "run";
        std::string dash = "-";
        char* argv[] = {exe.data(),     serial.data(), link.data(), logArg.data(),
                        logPath.data(), run.data(),    dash.data(), nullptr};
        execv(exe.c_str(), argv);
        _exit(127);
    }
    close(input[0]);
    const std::string script = "Timeout = 4000\nConnect 1\n";
    ASSERT_EQ(write(input[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(input[1]);
    // The Connect waits up to 8 s; the first call's record is on disk while it waits.
    std::string text;
    for (int waited = 0; waited < 5000 && text.find("Set Timeout4000") == std::string::npos;
         waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream f(log, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::ifstream f(log, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    unlink(log.c_str());
    EXPECT_NE(text.find("Set Timeout4000\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace prnctrl

#endif  // _WIN32
