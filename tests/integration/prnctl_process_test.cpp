// The prnctl executable as a user runs it: stopped by signals in the middle of a call against
// prnsim on a pseudo-terminal, and given logs, scripts and standard streams that are not what
// they seem.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// What a child's standard output is: a pipe read back, closed, or /dev/full.
enum class Output : uint8_t { Captured, Closed, Full };

// One run of an executable: standard input from a pipe (or closed), standard output as asked,
// standard error captured.
class Process {
public:
    Process(const std::string& exe, const std::vector<std::string>& args,
            const std::string* input = nullptr, Output output = Output::Captured) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (input != nullptr) {
                dup2(in[0], 0);
            } else {
                close(0);
            }
            if (output == Output::Captured) dup2(out[1], 1);
            if (output == Output::Closed) close(1);
            if (output == Output::Full) {
                const int full = open("/dev/full", O_WRONLY);
                dup2(full, 1);
                close(full);
            }
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            std::vector<std::string> copy = args;
            std::vector<char*> argv;
            std::string name = exe;
            argv.push_back(name.data());
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (input != nullptr && !input->empty()) {
            const ssize_t n = write(in[1], input->data(), input->size());
            (void)n;
        }
        close(in[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Process() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_})
            if (fd >= 0) close(fd);
    }

    pid_t pid() const { return pid_; }
    void Signal(int signal) const { kill(pid_, signal); }

    // Collects the output until the process ends; its exit code, or -1 when it did not end
    // within timeoutMs (it is then killed) or ended by a signal.
    int Wait(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline && (out_ >= 0 || err_ >= 0)) {
            pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0) continue;
            Drain(fds[0], out_, out);
            Drain(fds[1], err_, err);
        }
        int status = 0;
        while (Clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Reads the first line of standard output, for a server that announces itself.
    std::string FirstLine(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline && out.find('\n') == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c = 0;
            if (read(out_, &c, 1) != 1) break;
            out.push_back(c);
        }
        return out.substr(0, out.find('\n'));
    }

    std::string out;
    std::string err;

private:
    static void Drain(const pollfd& p, int& fd, std::string& to) {
        if (fd < 0 || (p.revents & (POLLIN | POLLHUP)) == 0) return;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            to.append(buffer, static_cast<size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool reaped_ = false;
};

class PrnctlProcessTest : public ::testing::Test {
protected:
    PrnctlProcessTest() {
        char pattern[] = "/tmp/prnctl_process_XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir = pattern;
    }
    ~PrnctlProcessTest() override {
        prnsim.reset();
        if (!dir.empty()) {
            const std::string command = "rm -rf '" + dir + "'";
            const int rc = std::system(command.c_str());
            (void)rc;
        }
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    // prnsim on a pseudo-terminal at a rate prnctl never tries (9600, then 38400): every
    // Connect waits its whole time limit.
    void StartSilentPrinter() {
        prnsim = std::make_unique<Process>(
            PRNSIM_EXECUTABLE,
            std::vector<std::string>{"--link", Path("printer"), "--baud", "19200"});
        ASSERT_NE(prnsim->FirstLine(5000).find("linked at"), std::string::npos);
    }

    std::string dir;
    std::unique_ptr<Process> prnsim;
};

// Waits until the file holds what, for at most timeoutMs.
bool WaitForText(const std::string& path, const std::string& what, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (ReadFile(path).find(what) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct SignalCase {
    int signal;
    int code;
    int count;  // signals sent
};

class PrnctlSignalTest : public PrnctlProcessTest,
                         public ::testing::WithParamInterface<SignalCase> {};

// A signal in the middle of a Connect that waits for an answer: the call ends within its time
// limit (at once for a second signal), the log on disk holds its records, the line is given
// back, and the calls after it do not run.
TEST_P(PrnctlSignalTest, StopsCleanlyKeepingTheLogAndTheLine) {
    StartSilentPrinter();
    const std::string log = Path("run.log");
    const std::string script = "Timeout = 1500\nConnect 1\nTimeout\n";
    Process run(PRNCTL_EXECUTABLE, {"--serial", Path("printer"), "--log", log, "run", "-"},
                &script);
    ASSERT_TRUE(WaitForText(log, "Set Timeout1500", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < GetParam().count; ++i) {
        run.Signal(GetParam().signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(run.Wait(10000), GetParam().code) << run.err;
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("Connect device ver"), std::string::npos) << text;
    EXPECT_NE(text.find("\t1D 1A 1B 1C 1D 4D 4F 44 45 00"), std::string::npos) << text;
    if (GetParam().count == 1) {
        // The Connect finished (0: no answer) and nothing after it ran.
        EXPECT_EQ(run.out, "ok\n0\n");
        EXPECT_NE(run.err.find("stopped by a signal"), std::string::npos) << run.err;
    } else {
        // Ended in the middle of the Connect: its result line never came.
        EXPECT_EQ(run.out, "ok\n");
    }

    // The next user gets the line: no "another program holds it".
    Process next(PRNCTL_EXECUTABLE, {"--serial", Path("printer"), "--timeout", "200", "connect"});
    EXPECT_EQ(next.Wait(10000), 1);
    EXPECT_EQ(next.out.rfind("no printer answered over serial", 0), 0u) << next.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, PrnctlSignalTest,
                         ::testing::Values(SignalCase{SIGINT, 130, 1}, SignalCase{SIGTERM, 143, 1},
                                           SignalCase{SIGHUP, 129, 1}, SignalCase{SIGPIPE, 141, 1},
                                           SignalCase{SIGTERM, 143, 2},
                                           SignalCase{SIGINT, 130, 2}));

// Files and streams that are not what they seem: each refused with the reason, or its failure
// reported in the exit code.
struct FileCase {
    const char* name;
    std::function<void(const std::string& dir)> setup;
    std::vector<std::string> args;  // "@" stands for the test's folder
    const char* input;              // null: standard input closed
    Output output;
    int code;
    const char* err;  // in standard error
    std::function<void(const std::string& dir)> check;
};

class PrnctlFileTest : public PrnctlProcessTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PrnctlFileTest, RefusesOrReports) {
    const FileCase& c = GetParam();
    if (c.setup) c.setup(dir);
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        std::string s = a;
        const size_t at = s.find('@');
        if (at != std::string::npos) s.replace(at, 1, dir);
        args.push_back(s);
    }
    const std::string input = c.input != nullptr ? c.input : "";
    Process run(PRNCTL_EXECUTABLE, args, c.input != nullptr ? &input : nullptr, c.output);
    EXPECT_EQ(run.Wait(10000), c.code) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    if (c.check) c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PrnctlFileTest,
    ::testing::Values(
        FileCase{"FullLog",
                 {},
                 {"--sim", "--log", "/dev/full", "call", "Connect", "0"},
                 "",
                 Output::Captured,
                 1,
                 "prnctl: cannot write the log file '/dev/full': no space left on device",
                 {}},
        FileCase{"FifoLog",
                 [](const std::string& d) { mkfifo((d + "/fifo.log").c_str(), 0600); },
                 {"--sim", "--log", "@/fifo.log", "call", "Connect", "0"},
                 "",
                 Output::Captured,
                 2,
                 "it is not a regular file or a character device",
                 {}},
        FileCase{
            "SymlinkLog",
            [](const std::string& d) {
                WriteFile(d + "/precious.txt", "precious");
                const int rc = symlink((d + "/precious.txt").c_str(), (d + "/evil.log").c_str());
                (void)rc;
            },
            {"--sim", "--log", "@/evil.log", "call", "Connect", "0"},
            "",
            Output::Captured,
            2,
            "it is a symbolic link",
            [](const std::string& d) { EXPECT_EQ(ReadFile(d + "/precious.txt"), "precious"); }},
        FileCase{"LogIsTheScript",
                 [](const std::string& d) { WriteFile(d + "/s.txt", "Timeout\n"); },
                 {"--sim", "--log", "@/s.txt", "run", "@/s.txt"},
                 "",
                 Output::Captured,
                 2,
                 "it is the script being run",
                 [](const std::string& d) { EXPECT_EQ(ReadFile(d + "/s.txt"), "Timeout\n"); }},
        FileCase{"DirectoryAsScript",
                 {},
                 {"run", "@"},
                 "",
                 Output::Captured,
                 2,
                 "': is a directory",
                 {}},
        FileCase{"ClosedInput",
                 {},
                 {"run", "-"},
                 nullptr,
                 Output::Captured,
                 2,
                 "cannot read the script from standard input: it is closed",
                 {}},
        FileCase{"ClosedOutput",
                 {},
                 {"--sim", "call", "Timeout"},
                 "",
                 Output::Closed,
                 1,
                 "prnctl: cannot write to standard output",
                 {}},
        FileCase{"FullOutput",
                 {},
                 {"--sim", "call", "Timeout"},
                 "",
                 Output::Full,
                 1,
                 "prnctl: cannot write to standard output",
                 {}},
        FileCase{"LogNameNotUtf8",
                 {},
                 {"--sim", "--log", "@/caf\xE9.log", "call", "Timeout"},
                 "",
                 Output::Captured,
                 2,
                 "prnctl: --log: the file name is not valid UTF-8",
                 [](const std::string& d) {
                     // Not created under another name either.
                     struct stat st {};
                     EXPECT_NE(stat((d + "/caf\xEF\xBF\xBD.log").c_str(), &st), 0);
                 }}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// What the output says where the exit code alone does not tell.
TEST_F(PrnctlProcessTest, OutputOfTheOddCases) {
    WriteFile(Path("bom.txt"), "\xEF\xBB\xBFTimeout = 7\rTimeout\r");
    Process bom(PRNCTL_EXECUTABLE, {"run", Path("bom.txt")}, nullptr);
    EXPECT_EQ(bom.Wait(10000), 0) << bom.err;
    EXPECT_EQ(bom.out, "ok\n7\n");

    Process null(PRNCTL_EXECUTABLE, {"--serial", "/dev/null", "connect"}, nullptr);
    EXPECT_EQ(null.Wait(10000), 1);
    EXPECT_EQ(null.out, "no printer: serial (COM1 = /dev/null) is not a serial device\n");

    Process folder(PRNCTL_EXECUTABLE, {"--serial", dir, "connect"}, nullptr);
    EXPECT_EQ(folder.Wait(10000), 1);
    EXPECT_EQ(folder.out,
              "no printer: serial (COM1 = " + dir + ") cannot be opened: is a directory\n");
}

// With the descriptor table all but full, a terminal that opens still makes no port: the reason
// is said. A sanitizer's runtime needs descriptors of its own at that limit.
TEST_F(PrnctlProcessTest, PortShortOfDescriptorsSaysSo) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizer runtime cannot start with 5 descriptors";
#endif
#endif
    Process full("/bin/sh",
                 {"-c", std::string("ulimit -n 5; exec '") + PRNCTL_EXECUTABLE +
                            "' --serial /dev/ptmx --timeout 200 connect"},
                 nullptr);
    EXPECT_EQ(full.Wait(10000), 1) << full.err;
    EXPECT_EQ(full.out,
              "no printer: serial (COM1 = /dev/ptmx) cannot be opened: too many open files\n");
}

}  // namespace

#endif
