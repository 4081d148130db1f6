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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "sim/faults.h"
#include "sim/printer_model.h"
#include "sim/pty_transport.h"
#include "tests/support/prnsim_process.h"
#include "tests/support/srecord_image.h"
#ifdef PRNCTRL_HAVE_WEB
#include "tests/support/http_client.h"
#endif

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
    // With errTerminal, standard error is a pseudo-terminal (read back as err), as on a
    // user's console.
    Process(const std::string& exe, const std::vector<std::string>& args,
            const std::string* input = nullptr, Output output = Output::Captured,
            bool errTerminal = false) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (pipe(in) != 0 || pipe(out) != 0) return;
        if (!errTerminal) {
            if (pipe(err) != 0) return;
        } else {
            err[0] = posix_openpt(O_RDWR | O_NOCTTY);
            if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) return;
            err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY);
            if (err[1] < 0) return;
        }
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

    // Reads standard output until it holds what; false when timeoutMs passes first.
    bool OutputHolds(const std::string& what, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.find(what) == std::string::npos) {
            if (Clock::now() >= deadline || out_ < 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            Drain(p, out_, out);
        }
        return true;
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
        prnsim = std::make_unique<prnctrl::test::PrnsimProcess>(
            PRNSIM_EXECUTABLE, Path("printer"), std::vector<std::string>{"--baud", "19200"});
        ASSERT_TRUE(prnsim->Ready()) << prnsim->Banner();
    }

    std::string dir;
    std::unique_ptr<prnctrl::test::PrnsimProcess> prnsim;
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

// What runs when the signals come.
enum class Scene : uint8_t {
    ScriptConnect,  // a script's Connect waiting for a printer that never answers
    Update,         // a firmware update on the built-in simulated USB printer, on a terminal
    DelayedProbe,   // a command whose Connect waits for a probe answer that comes late
    DripRead,       // a read of a printer that drips its answer, a byte every 400 ms
    SilentTest,     // a device test (41 bare, 42 with parameters) that the printer never answers
    FollowLog,      // log --follow into a pipe
    SilentConnect,  // connect over a serial line whose printer never answers the probe
    WaitForInput,   // a command whose input (args "<" stdin, "(" a shell's <(...)) never ends
    AskForAFile,    // a file dialog asked on the terminal, whose answer never comes
    ServeUpdate,    // prnctl serve sending an update a page started, over a pseudo-terminal
};

struct SignalCase {
    const char* name;
    Scene scene;
    int signal;
    int code;
    int count;                      // signals sent
    std::vector<std::string> args;  // the command of DelayedProbe and DripRead; "@" the folder
};

class PrnctlSignalTest : public PrnctlProcessTest,
                         public ::testing::WithParamInterface<SignalCase> {
protected:
    void SendSignals(Process& run) const {
        for (int i = 0; i < GetParam().count; ++i) {
            run.Signal(GetParam().signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::vector<std::string> Args(std::vector<std::string> args) const {
        for (std::string& a : args) {
            const size_t at = a.find('@');
            if (at != std::string::npos) a.replace(at, 1, dir);
        }
        return args;
    }

    // The printer of the test in this process, with its record of the requests.
    // paced: at the line's rate, as a real line moves bytes.
    void ServePrinter(const std::optional<prnsim::Fault>& fault, bool paced = false) {
        model = std::make_unique<prnsim::PrinterModel>(prnsim::LineKind::Serial, 9600, clock);
        if (fault) model->AddFault(*fault);
        pty = std::make_unique<prnsim::PtyTransport>(*model);
        pty->SetPaced(paced);
        std::string error;
        ASSERT_TRUE(pty->Open(Path("printer"), error)) << error;
        server = std::thread([this] { pty->Serve(); });
    }

    void TearDown() override {
        if (pty) pty->Stop();
        if (server.joinable()) server.join();
    }

    void ScriptConnect();
    void Update();
    void DelayedProbe();
    void DripRead();
    void SilentTest();
    void FollowLog();
    void SilentConnect();
    void WaitForInput();
    void AskForAFile();
    void ServeUpdate();

    prnctrl::SystemClock clock;
    std::unique_ptr<prnsim::PrinterModel> model;
    std::unique_ptr<prnsim::PtyTransport> pty;
    std::thread server;
};

// A signal in the middle of a Connect that waits for an answer: the call ends at once, the log
// on disk holds its records, the line is given back, and the calls after it do not run.
void PrnctlSignalTest::ScriptConnect() {
    StartSilentPrinter();
    const std::string log = Path("run.log");
    const std::string script = "Timeout = 1500\nConnect 1\nTimeout\n";
    Process run(PRNCTL_EXECUTABLE, {"--serial", Path("printer"), "--log", log, "run", "-"},
                &script);
    ASSERT_TRUE(WaitForText(log, "Set Timeout1500", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SendSignals(run);
    EXPECT_EQ(run.Wait(10000), GetParam().code) << run.err;
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("Connect device ver"), std::string::npos) << text;
    EXPECT_NE(text.find("\t1D 1A 1B 1C 1D 4D 4F 44 45 00"), std::string::npos) << text;
    if (GetParam().count == 1) {
        // The Connect finished (0: no answer) and nothing after it ran.
        EXPECT_EQ(run.out, "ok\n0\n");
        EXPECT_NE(run.err.find("stopped by a signal"), std::string::npos) << run.err;
    } else {
        // The first signal ends the Connect's wait at once, so the second may come in the
        // middle of the Connect (its result line never came) or after it: nothing after it ran.
        EXPECT_TRUE(run.out == "ok\n" || run.out == "ok\n0\n") << run.out;
    }

    // The next user gets the line: no "another program holds it".
    Process next(PRNCTL_EXECUTABLE, {"--serial", Path("printer"), "--timeout", "200", "connect"});
    EXPECT_EQ(next.Wait(10000), 1);
    EXPECT_EQ(next.out.rfind("no printer answered over serial", 0), 0u) << next.out;
}

// Ctrl-C during an update (here while it waits the 5 s for the printer's verdict, its longest
// step on the simulated printer): the first only warns and the update goes on to its end; a
// second (or another signal) stops it in order and says where it stopped.
void PrnctlSignalTest::Update() {
    WriteFile(Path("fw.mot"), prnctrl::test::SRecordImageOfSize(200000));
    Process run(PRNCTL_EXECUTABLE, {"--sim=usb", "update", Path("fw.mot")}, nullptr,
                Output::Captured, true);
    ASSERT_TRUE(run.OutputHolds("waiting for the printer's verdict", 20000)) << run.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SendSignals(run);
    EXPECT_EQ(run.Wait(30000), GetParam().code) << run.out << run.err;
    if (GetParam().signal == SIGINT) {
        EXPECT_NE(run.err.find("stopping now can leave the printer without working firmware"),
                  std::string::npos)
            << run.err;
    }
    if (GetParam().code == 0) {
        EXPECT_NE(run.out.find("updated: the printer took the image"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.err.find("stopped by a signal"), std::string::npos) << run.err;
        return;
    }
    EXPECT_NE(run.err.find("prnctl: stopping the update"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("stopped while waiting for the printer's verdict"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("updated:"), std::string::npos) << run.out;
}

// The probe's answer comes 2 s late and the stop comes while Connect waits for it: the command
// ends with the signal's code, and the printer heard nothing but probes.
void PrnctlSignalTest::DelayedProbe() {
    ServePrinter(prnsim::Fault{prnsim::FaultKind::Delay, 2000, 15, 0});
    const std::string tables = "table 1\nitem key=41 value=42\n";
    WriteFile(Path("tables.txt"), tables);
    std::string settings;
    for (uint8_t b : model->Settings()) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%03u", b);
        settings += digits;
    }
    WriteFile(Path("settings.txt"), settings);
    WriteFile(Path("fw.mot"), prnctrl::test::SRecordImageOfSize(2000));
    std::vector<std::string> args = {"--serial", Path("printer")};
    for (const std::string& a : Args(GetParam().args)) args.push_back(a);
    Process run(PRNCTL_EXECUTABLE, args);
    ASSERT_TRUE(model->WaitForRequests(1, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    SendSignals(run);
    EXPECT_EQ(run.Wait(20000), GetParam().code) << run.out << run.err;
    // Whatever answer was still on its way: a command sent after it would have come by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    for (const prnsim::Request& r : model->Requests()) {
        EXPECT_EQ(r.row, 15) << prnsim::RequestKindName(r.kind) << " sent after the stop";
    }
    EXPECT_EQ(run.out.find("the printer took"), std::string::npos) << run.out;
}

// A printer that drips its answer keeps a read alive far longer than Timeout: a stop ends the
// read, and prnctl, at once.
void PrnctlSignalTest::DripRead() {
    ServePrinter(prnsim::Fault{prnsim::FaultKind::Drip, 400, 44, 0});
    std::vector<std::string> args = {"--serial", Path("printer")};
    for (const std::string& a : Args(GetParam().args)) args.push_back(a);
    Process run(PRNCTL_EXECUTABLE, args);
    const auto asked = Clock::now() + std::chrono::seconds(10);
    bool reading = false;
    while (!reading && Clock::now() < asked) {
        for (const prnsim::Request& r : model->Requests()) reading = reading || r.row == 44;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(reading) << "the exchange-table read never came";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    SendSignals(run);
    // The answer would take more than 10 s to drip out.
    EXPECT_EQ(run.Wait(4000), GetParam().code) << run.out << run.err;
}

// A test's answer that never comes, with a time limit of 30 s: a stop ends the wait, and
// prnctl, at once, whether the read waits on the device (direct) or on the reader thread.
void PrnctlSignalTest::SilentTest() {
    ServePrinter(prnsim::Fault{prnsim::FaultKind::Silent, -1, 41, 0});
    model->AddFault({prnsim::FaultKind::Silent, -1, 42, 0});
    std::vector<std::string> args = {"--serial", Path("printer"), "--timeout", "30000"};
    for (const std::string& a : Args(GetParam().args)) args.push_back(a);
    Process run(PRNCTL_EXECUTABLE, args);
    const auto asked = Clock::now() + std::chrono::seconds(10);
    bool waiting = false;
    while (!waiting && Clock::now() < asked) {
        for (const prnsim::Request& r : model->Requests())
            waiting = waiting || r.row == 41 || r.row == 42;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(waiting) << "the test request never came";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stopped = Clock::now();
    SendSignals(run);
    EXPECT_EQ(run.Wait(3000), GetParam().code) << run.out << run.err;
    EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(1500));
}

// Following a log into a pipe: each record is passed on as it comes, and the first stop
// signal ends the follow.
void PrnctlSignalTest::FollowLog() {
    const std::string log = Path("control.log");
    WriteFile(log, "10-00-00+0000 : Connect device ver\r\n");
    Process run(PRNCTL_EXECUTABLE, {"log", log, "--follow"});
    EXPECT_TRUE(run.OutputHolds("Connect device ver", 5000)) << run.out;
    FILE* f = std::fopen(log.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("10-00-01+0000 : Disconnect\r\n", f);
    std::fclose(f);
    EXPECT_TRUE(run.OutputHolds("Disconnect", 5000)) << run.out;
    SendSignals(run);
    EXPECT_EQ(run.Wait(5000), GetParam().code) << run.out << run.err;
    EXPECT_NE(run.out.find("-- 2 records"), std::string::npos) << run.out;
}

// A stop while the first probe waits for its answer: Connect sends no second probe at 38400
// baud, and prnctl says it was stopped, not that no printer answered.
void PrnctlSignalTest::SilentConnect() {
    ServePrinter(prnsim::Fault{prnsim::FaultKind::Silent, -1, 15, 0});
    Process run(PRNCTL_EXECUTABLE, {"--serial", Path("printer"), "--timeout", "3000", "connect"});
    ASSERT_TRUE(model->WaitForRequests(1, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SendSignals(run);
    EXPECT_EQ(run.Wait(10000), GetParam().code) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("stopped while connecting over serial", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find("no printer answered"), std::string::npos) << run.out;
    // The retry would have come by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(model->RequestCount(), 1u);
}

// Input that never ends, from a pipe whose writer lives on: the first stop ends the read, and
// nothing runs.
void PrnctlSignalTest::WaitForInput() {
    std::vector<std::string> args = Args(GetParam().args);
    const std::string where = args.front();
    args.erase(args.begin());
    std::string command = "exec '" + std::string(PRNCTL_EXECUTABLE) + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    // The writer stays and writes nothing for far longer than the test waits; bash becomes
    // prnctl, so that the signals reach it.
    const std::string writer = "<(exec sleep 15 2>/dev/null)";
    command += where == "<" ? " - < " + writer : " " + writer;
    Process run("/bin/bash", {"-c", command});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    SendSignals(run);
    EXPECT_EQ(run.Wait(5000), GetParam().code) << run.out << run.err;
    EXPECT_NE(run.err.find("stopped by a signal"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

// A file dialog asked on the terminal while no answer comes: the first stop ends the wait and
// cancels the dialog.
void PrnctlSignalTest::AskForAFile() {
    const std::string command = "exec '" + std::string(PRNCTL_EXECUTABLE) +
                                "' --sim call Import < <(exec sleep 15 2>/dev/null)";
    Process run("/bin/bash", {"-c", command}, nullptr, Output::Captured, true);
    const auto asked = Clock::now() + std::chrono::seconds(10);
    while (run.err.find("empty to cancel") == std::string::npos && Clock::now() < asked) {
        run.Wait(100);
    }
    ASSERT_NE(run.err.find("file to open (cfg(*.cfg)), empty to cancel"), std::string::npos)
        << run.err;
    SendSignals(run);
    EXPECT_EQ(run.Wait(5000), GetParam().code) << run.out << run.err;
    EXPECT_NE(run.err.find("stopped by a signal"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "none\n");
}

// The bridge keeps prnctl's rule for an update a page started: a Ctrl-C while the image goes out
// only warns, and the update goes on to its end; a second one, or SIGTERM, stops it in order,
// says at which byte, and exits with the signal's code, and the printer got no more of the image.
void PrnctlSignalTest::ServeUpdate() {
#ifdef PRNCTRL_HAVE_WEB
    ServePrinter(std::nullopt, true);
    // About 8.7 s at the download's 115200 baud (then the wait for a verdict, which a
    // pseudo-terminal never gives), so that the stops come while the image goes out; more than
    // the pseudo-terminal holds ahead of the line, so that the image is still being written then.
    const std::string image = prnctrl::test::SRecordImageOfSize(100000);
    Process run(PRNCTL_EXECUTABLE, {"--serial", Path("printer"), "serve", "--port", "0", "--files",
                                    Path("files"), "--no-browser"});
    ASSERT_TRUE(run.OutputHolds("stop with Ctrl-C", 10000)) << run.out;
    const std::string page = "page http://127.0.0.1:";
    const size_t at = run.out.find(page);
    ASSERT_NE(at, std::string::npos) << run.out;
    const size_t colon = at + page.size();
    const auto port = static_cast<uint16_t>(std::stoi(run.out.substr(colon)));
    const std::string key = run.out.substr(run.out.find("?key=", colon) + 5, 64);
    prnctrl::test::HttpClient client("127.0.0.1", port);
    client.set_default_headers({{"Authorization", "Bearer " + key}});
    auto res = client.Post("/api/call", R"({"member":"Connect","args":[1]})", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->body, R"({"result":3,"status":"S_OK"})");
    res = client.Post("/api/firmware?name=fw.mot", image, "application/octet-stream");
    ASSERT_TRUE(res);
    ASSERT_NE(res->body.find("\"result\":1"), std::string::npos) << res->body;
    const auto started = Clock::now() + std::chrono::seconds(10);
    while (model->DownloadArriving() < 2000 && Clock::now() < started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(model->DownloadArriving(), 2000u) << "the image does not go out";
    SendSignals(run);
    EXPECT_EQ(run.Wait(40000), GetParam().code) << run.out << run.err;
    // The printer judges what it got once the line has been quiet for a while.
    size_t got = 0;
    const auto judged = Clock::now() + std::chrono::seconds(5);
    while ((got = model->DownloadedImage().size()) == 0 && Clock::now() < judged) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (GetParam().signal == SIGINT) {
        EXPECT_NE(run.err.find("stopping now can leave the printer without working firmware; "
                               "the update goes on (Ctrl-C again to stop it)"),
                  std::string::npos)
            << run.err;
    }
    if (GetParam().code == 0) {
        EXPECT_EQ(got, image.size()) << "the update went on to its end";
        EXPECT_EQ(run.err.find("stopping the update"), std::string::npos) << run.err;
        return;
    }
    EXPECT_NE(run.err.find("prnctl: stopping the update"), std::string::npos) << run.err;
    const std::string said = "stopped at byte ";
    const size_t byteAt = run.out.find(said);
    ASSERT_NE(byteAt, std::string::npos) << run.out;
    const size_t stoppedAt = std::stoul(run.out.substr(byteAt + said.size()));
    EXPECT_NE(run.out.find(" of " + std::to_string(image.size()) + ": "), std::string::npos)
        << run.out;
    EXPECT_LT(stoppedAt, image.size()) << run.out;
    EXPECT_GT(got, 0u) << "the printer got none of the image";
    EXPECT_LT(got, image.size()) << "the rest of the image went out after the stop";
#else
    GTEST_SKIP() << "built without the bridge";
#endif
}

TEST_P(PrnctlSignalTest, StopsInOrder) {
    switch (GetParam().scene) {
        case Scene::ScriptConnect:
            ScriptConnect();
            break;
        case Scene::Update:
            Update();
            break;
        case Scene::DelayedProbe:
            DelayedProbe();
            break;
        case Scene::DripRead:
            DripRead();
            break;
        case Scene::SilentTest:
            SilentTest();
            break;
        case Scene::FollowLog:
            FollowLog();
            break;
        case Scene::SilentConnect:
            SilentConnect();
            break;
        case Scene::WaitForInput:
            WaitForInput();
            break;
        case Scene::AskForAFile:
            AskForAFile();
            break;
        case Scene::ServeUpdate:
            ServeUpdate();
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PrnctlSignalTest,
    ::testing::Values(
        SignalCase{"ScriptInt", Scene::ScriptConnect, SIGINT, 130, 1, {}},
        SignalCase{"ScriptTerm", Scene::ScriptConnect, SIGTERM, 143, 1, {}},
        SignalCase{"ScriptHup", Scene::ScriptConnect, SIGHUP, 129, 1, {}},
        SignalCase{"ScriptPipe", Scene::ScriptConnect, SIGPIPE, 141, 1, {}},
        SignalCase{"ScriptTermTwice", Scene::ScriptConnect, SIGTERM, 143, 2, {}},
        SignalCase{"ScriptIntTwice", Scene::ScriptConnect, SIGINT, 130, 2, {}},
        SignalCase{"UpdateIntOnceGoesOn", Scene::Update, SIGINT, 0, 1, {}},
        SignalCase{"UpdateIntTwiceStops", Scene::Update, SIGINT, 130, 2, {}},
        SignalCase{"UpdateTermStops", Scene::Update, SIGTERM, 143, 1, {}},
        SignalCase{"ProbeUpdate", Scene::DelayedProbe, SIGINT, 130, 1, {"update", "@/fw.mot"}},
        SignalCase{"ProbeEdsWrite",
                   Scene::DelayedProbe,
                   SIGINT,
                   130,
                   1,
                   {"eds", "write", "@/settings.txt"}},
        SignalCase{"ProbeTablesLoad",
                   Scene::DelayedProbe,
                   SIGINT,
                   130,
                   1,
                   {"tables", "load", "@/tables.txt"}},
        SignalCase{"ProbeRestart", Scene::DelayedProbe, SIGINT, 130, 1, {"restart"}},
        SignalCase{"ProbeEdsReset", Scene::DelayedProbe, SIGINT, 130, 1, {"eds", "reset", "0"}},
        SignalCase{"ProbeMac",
                   Scene::DelayedProbe,
                   SIGTERM,
                   143,
                   1,
                   {"mac", "111111111111111111111111111111110006000011111111001A2B3C4D5E"}},
        SignalCase{"DripThreaded", Scene::DripRead, SIGTERM, 143, 1, {"--threaded", "tables"}},
        SignalCase{"DripDirect", Scene::DripRead, SIGINT, 130, 1, {"tables"}},
        SignalCase{"SilentTestDirect", Scene::SilentTest, SIGINT, 130, 1, {"test", "41"}},
        SignalCase{"SilentTestExDirect", Scene::SilentTest, SIGTERM, 143, 1, {"test", "42", "0A"}},
        SignalCase{"SilentTestEx4Direct",
                   Scene::SilentTest,
                   SIGINT,
                   130,
                   1,
                   {"test", "42", "0A0B", "--wide"}},
        SignalCase{"SilentTestExThreaded",
                   Scene::SilentTest,
                   SIGINT,
                   130,
                   1,
                   {"--threaded", "test", "42", "0A"}},
        SignalCase{"FollowIntoAPipe", Scene::FollowLog, SIGINT, 130, 1, {}},
        SignalCase{"ConnectBeforeItsRetry", Scene::SilentConnect, SIGTERM, 143, 1, {}},
        SignalCase{"ScriptOnStandardInput", Scene::WaitForInput, SIGTERM, 143, 1, {"<", "run"}},
        SignalCase{"ScriptFromAShellPipe", Scene::WaitForInput, SIGINT, 130, 1, {"(", "run"}},
        SignalCase{"SettingsOnStandardInput",
                   Scene::WaitForInput,
                   SIGTERM,
                   143,
                   1,
                   {"<", "--sim", "eds", "write"}},
        SignalCase{"AnswerToAFileDialog", Scene::AskForAFile, SIGTERM, 143, 1, {}},
        SignalCase{"ServeUpdateIntOnceGoesOn", Scene::ServeUpdate, SIGINT, 0, 1, {}},
        SignalCase{"ServeUpdateIntTwiceStops", Scene::ServeUpdate, SIGINT, 130, 2, {}},
        SignalCase{"ServeUpdateTermStops", Scene::ServeUpdate, SIGTERM, 143, 1, {}}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A stop in the middle of the image, over prnsim's printer on a pseudo-terminal at the line's pace
// (115200 baud for the download: 150 KB take 13 s): the outcome names the byte the update stopped
// at, and that is what the printer got, nothing after it.
struct UpdateStopCase {
    const char* name;
    bool threaded;  // prnctl's --threaded
    int signal;
    int count;  // signals sent
    int code;
};

class PrnctlUpdateStopTest : public PrnctlProcessTest,
                             public ::testing::WithParamInterface<UpdateStopCase> {
protected:
    void TearDown() override {
        if (pty) pty->Stop();
        if (server.joinable()) server.join();
    }

    prnctrl::SystemClock clock;
    std::unique_ptr<prnsim::PrinterModel> model;
    std::unique_ptr<prnsim::PtyTransport> pty;
    std::thread server;
};

TEST_P(PrnctlUpdateStopTest, TheByteItStoppedAtIsTheLastThePrinterGot) {
    const UpdateStopCase& c = GetParam();
    model = std::make_unique<prnsim::PrinterModel>(prnsim::LineKind::Serial, 9600, clock);
    pty = std::make_unique<prnsim::PtyTransport>(*model);
    pty->SetPaced(true);
    std::string error;
    ASSERT_TRUE(pty->Open(Path("printer"), error)) << error;
    server = std::thread([this] { pty->Serve(); });
    const std::string image = prnctrl::test::SRecordImageOfSize(150000);
    WriteFile(Path("fw.mot"), image);

    std::vector<std::string> args = {"--serial", Path("printer"), "update", Path("fw.mot")};
    if (c.threaded) args.insert(args.begin(), "--threaded");
    Process run(PRNCTL_EXECUTABLE, args);
    ASSERT_TRUE(run.OutputHolds("sent 10%", 20000)) << run.out << run.err;
    for (int i = 0; i < c.count; ++i) {
        run.Signal(c.signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto stopped = Clock::now();
    EXPECT_EQ(run.Wait(30000), c.code) << run.out << run.err;
    const size_t at = run.out.find("stopped at byte ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const unsigned long byte = std::stoul(run.out.substr(at + 16));
    EXPECT_NE(run.out.find(" of " + std::to_string(image.size()) + ":", at), std::string::npos)
        << run.out;
    // A direct write of up to 64 KiB ends first (5.7 s on this line); the writer thread's is
    // cancelled at once.
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(c.threaded ? 3 : 8));
    // The printer judges the image once its line has been quiet for a while.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (model->DownloadedImage().empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(model->DownloadedImage().size(), byte) << run.out;
    EXPECT_LT(byte, image.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, PrnctlUpdateStopTest,
                         ::testing::Values(UpdateStopCase{"ThreadedTerm", true, SIGTERM, 1, 143},
                                           UpdateStopCase{"ThreadedIntTwice", true, SIGINT, 2, 130},
                                           UpdateStopCase{"DirectTerm", false, SIGTERM, 1, 143}),
                         [](const ::testing::TestParamInfo<UpdateStopCase>& info) {
                             return std::string(info.param.name);
                         });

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
        // Emptied once it passed the checks: no line of the old content stays behind the new.
        FileCase{"ExistingLogEmptied",
                 [](const std::string& d) { WriteFile(d + "/old.log", std::string(100000, 'q')); },
                 {"--sim", "--log", "@/old.log", "call", "Connect", "0"},
                 "",
                 Output::Captured,
                 0,
                 "",
                 [](const std::string& d) {
                     // Written over from the start, an old file would keep its length.
                     const std::string log = ReadFile(d + "/old.log");
                     EXPECT_LT(log.size(), 100000u);
                     EXPECT_EQ(log.find("qqqq"), std::string::npos);
                     EXPECT_NE(log.find("Connect device"), std::string::npos) << log;
                 }},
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
        // A [](const std::string& d) { mkfifo((d + "/fifo").c_str(), 0600); } with no writer would
        // hang the read; a directory would read as nothing; a device may never end.
        FileCase{"FifoForEdsWrite",
                 [](const std::string& d) { mkfifo((d + "/fifo").c_str(), 0600); },
                 {"--sim", "eds", "write", "@/fifo"},
                 "",
                 Output::Captured,
                 2,
                 "/fifo': is not a regular file",
                 {}},
        FileCase{"FifoForEdsWriteFromCfg",
                 [](const std::string& d) { mkfifo((d + "/fifo").c_str(), 0600); },
                 {"--sim", "eds", "write", "--from-cfg", "@/fifo"},
                 "",
                 Output::Captured,
                 2,
                 "/fifo': is not a regular file",
                 {}},
        FileCase{"FifoForTablesLoad",
                 [](const std::string& d) { mkfifo((d + "/fifo").c_str(), 0600); },
                 {"--sim", "tables", "load", "@/fifo"},
                 "",
                 Output::Captured,
                 2,
                 "/fifo': is not a regular file",
                 {}},
        FileCase{"FifoForMac",
                 [](const std::string& d) { mkfifo((d + "/fifo").c_str(), 0600); },
                 {"--sim", "mac", "@/fifo"},
                 "",
                 Output::Captured,
                 2,
                 "/fifo is not a regular file",
                 {}},
        FileCase{"FifoForLog",
                 [](const std::string& d) { mkfifo((d + "/fifo").c_str(), 0600); },
                 {"log", "@/fifo"},
                 "",
                 Output::Captured,
                 2,
                 "/fifo': is not a regular file",
                 {}},
        // Opened without waiting for a writer and refused as opened: a FIFO never hangs a read.
        FileCase{"FifoForRun",
                 [](const std::string& d) { mkfifo((d + "/fifo").c_str(), 0600); },
                 {"--sim", "run", "@/fifo"},
                 "",
                 Output::Captured,
                 2,
                 "/fifo': is not a regular file",
                 {}},
        FileCase{"DevZeroForRun",
                 {},
                 {"--sim", "run", "/dev/zero"},
                 "",
                 Output::Captured,
                 2,
                 "cannot read the script '/dev/zero': is not a regular file",
                 {}},
        FileCase{"LargeScript",
                 [](const std::string&
                        d) { WriteFile(d + "/big.txt", std::string(16 * 1024 * 1024 + 1, '#')); },
                 {"run", "@/big.txt"},
                 "",
                 Output::Captured,
                 2,
                 "/big.txt': is larger than 16 MiB",
                 {}},
        FileCase{"LargeTablesFile",
                 [](const std::string&
                        d) { WriteFile(d + "/big.txt", std::string(16 * 1024 * 1024 + 1, '#')); },
                 {"--sim", "tables", "load", "@/big.txt"},
                 "",
                 Output::Captured,
                 2,
                 "/big.txt': is larger than 16 MiB",
                 {}},
        // Written as prnctl writes its log: never a FIFO (its open would wait for a reader) nor
        // through a final link.
        FileCase{"FifoForEdsReadOutput",
                 [](const std::string& d) { mkfifo((d + "/fifo").c_str(), 0600); },
                 {"--sim", "eds", "read", "0", "-o", "@/fifo"},
                 "",
                 Output::Captured,
                 2,
                 "/fifo': it is not a regular file or a character device",
                 {}},
        FileCase{
            "SymlinkForEdsReadOutput",
            [](const std::string& d) {
                WriteFile(d + "/precious.txt", "precious");
                const int rc = symlink((d + "/precious.txt").c_str(), (d + "/out.txt").c_str());
                (void)rc;
            },
            {"--sim", "eds", "read", "0", "-o", "@/out.txt"},
            "",
            Output::Captured,
            2,
            "/out.txt': it is a symbolic link",
            [](const std::string& d) { EXPECT_EQ(ReadFile(d + "/precious.txt"), "precious"); }},
        FileCase{"DirectoryForEdsWrite",
                 {},
                 {"--sim", "eds", "write", "@"},
                 "",
                 Output::Captured,
                 2,
                 "': is a directory",
                 {}},
        FileCase{"DirectoryForTablesLoad",
                 {},
                 {"--sim", "tables", "load", "@"},
                 "",
                 Output::Captured,
                 2,
                 "': is a directory",
                 {}},
        FileCase{
            "DirectoryForLog", {}, {"log", "@"}, "", Output::Captured, 2, "': is a directory", {}},
        FileCase{"DevZeroForLog",
                 {},
                 {"log", "/dev/zero"},
                 "",
                 Output::Captured,
                 2,
                 "prnctl: cannot read the log file '/dev/zero': is not a regular file",
                 {}},
        FileCase{"DevZeroForEdsWrite",
                 {},
                 {"--sim", "eds", "write", "/dev/zero"},
                 "",
                 Output::Captured,
                 2,
                 "'/dev/zero': is not a regular file",
                 {}},
        // A write that fails is a failure of the run (1), not bad input (2).
        FileCase{"DevFullForEdsRead",
                 {},
                 {"--sim", "eds", "read", "1", "-o", "/dev/full"},
                 "",
                 Output::Captured,
                 1,
                 "prnctl: cannot write '/dev/full'",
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

// Standard input and a shell's pipe are read through their own path: within the size limit, and
// refused beyond it however long they would go on.
TEST_F(PrnctlProcessTest, PipesAndStandardInputAreReadWithinTheLimit) {
    struct PipeCase {
        const char* shell;  // prnctl's arguments after "exec prnctl"
        int code;
        const char* out;
        const char* err;
    };
    const PipeCase cases[] = {
        {"run <(printf 'Timeout = 7\\nTimeout\\n')", 0, "ok\n7\n", ""},
        {"run - < /dev/zero", 2, "",
         "cannot read the script from standard input: is larger than 16 MiB"},
        {"run <(exec head -c 17000000 /dev/zero)", 2, "", "': is larger than 16 MiB"},
        {"--sim eds write - < /dev/zero", 2, "", "'-': is larger than 16 MiB"},
    };
    for (const PipeCase& c : cases) {
        Process run("/bin/bash",
                    {"-c", "exec '" + std::string(PRNCTL_EXECUTABLE) + "' " + c.shell});
        EXPECT_EQ(run.Wait(20000), c.code) << c.shell << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.shell;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.shell << ": " << run.err;
    }
}

// A log opened by a script on the image of the update it started would empty the image: the
// log is not opened, and the image is whole after the update.
TEST_F(PrnctlProcessTest, ALogIsNeverOpenedOnTheImageBeingSent) {
    const std::string image = prnctrl::test::SRecordImageOfSize(20000);
    WriteFile(Path("fw.mot"), image);
    const std::string script = "Connect 3\nupdateVersion \"" + Path("fw.mot") +
                               "\"\nopenLogFile \"" + Path("fw.mot") + "\"\nsaveLogFile\n";
    WriteFile(Path("s.txt"), script);
    Process run(PRNCTL_EXECUTABLE, {"--sim=usb", "run", Path("s.txt")});
    EXPECT_EQ(run.Wait(30000), 0) << run.err;
    EXPECT_EQ(run.out, "1\n1\nok\nok\n") << run.err;
    EXPECT_EQ(ReadFile(Path("fw.mot")), image);
}

// A line that hangs up in the middle of a test request: the wait for the answer (up to 60 s
// for a test with parameters) ends with the line, within the time limit of one read.
// Without a terminal the update's tenths go out as they are reached: a program that reads
// prnctl's output (or a user watching a log) follows the image while it goes out, not only
// once it is all sent.
TEST_F(PrnctlProcessTest, UpdateProgressLinesComeWhileTheImageGoesOut) {
    // More than one device write of the update (at most 64 KiB each), so that a tenth is
    // reached while the rest still goes out.
    WriteFile(Path("fw.mot"), prnctrl::test::SRecordImageOfSize(96 * 1024));
    prnsim = std::make_unique<prnctrl::test::PrnsimProcess>(PRNSIM_EXECUTABLE, Path("printer"));
    ASSERT_TRUE(prnsim->Ready()) << prnsim->Banner();
    // 96 KiB at 115200 baud, at prnsim's pace: 8.5 s of line.
    Process run(PRNCTL_EXECUTABLE, {"--serial", Path("printer"), "update", Path("fw.mot")});
    ASSERT_TRUE(run.OutputHolds("sent 10% (", 20000)) << run.out << run.err;
    EXPECT_EQ(run.out.find("waiting for the printer's verdict"), std::string::npos) << run.out;
}

TEST_F(PrnctlProcessTest, TestWithParametersEndsWhenTheLineHangsUp) {
    // The probe is 10 bytes: the line goes after 2 bytes of the test request.
    prnsim = std::make_unique<prnctrl::test::PrnsimProcess>(
        PRNSIM_EXECUTABLE, Path("printer"), std::vector<std::string>{"--fault", "vanish=12"});
    ASSERT_TRUE(prnsim->Ready()) << prnsim->Banner();
    Process run(PRNCTL_EXECUTABLE,
                {"--serial", Path("printer"), "--timeout", "1000", "test", "42", "0A0B0C"});
    EXPECT_EQ(run.Wait(20000), 1) << run.out << run.err;
    EXPECT_EQ(run.out, "test 42 failed: no answer (the line failed)\n") << run.err;
}

// A test's result told as what it is: the printer's verdict byte, its own byte, or no answer,
// which the value alone does not tell from a 0x01.
TEST_F(PrnctlProcessTest, ATestIsToldAsWhatThePrinterAnswered) {
    struct Case {
        const char* replies;
        std::vector<std::string> test;
        int code;
        const char* out;
    };
    const Case cases[] = {
        {"42 test 05\n",
         {"test", "42", "0A0B0C"},
         0,
         "test 42 answered 0x05 (neither 0x00, passed, nor 0x01, failed)\n"},
        {"42 test 01\n",
         {"test", "42", "0A"},
         1,
         "test 42 failed: the printer answered 0x01 (failure)\n"},
        {"22 test 01\n",
         {"test", "22"},
         1,
         "test 22 failed: the printer answered 0x01 (failure)\n"},
        {"22 ignore\n", {"test", "22"}, 1, "test 22 failed: no answer\n"},
        {"41 test 00000000\n",
         {"test", "41", "01", "--wide"},
         0,
         "test 41 answered 0 (0x00000000)\n"},
    };
    for (const Case& c : cases) {
        WriteFile(Path("replies.txt"), c.replies);
        prnsim = std::make_unique<prnctrl::test::PrnsimProcess>(
            PRNSIM_EXECUTABLE, Path("printer"),
            std::vector<std::string>{"--replies", Path("replies.txt")});
        ASSERT_TRUE(prnsim->Ready()) << prnsim->Banner();
        std::vector<std::string> args = {"--serial", Path("printer"), "--timeout", "500"};
        args.insert(args.end(), c.test.begin(), c.test.end());
        Process run(PRNCTL_EXECUTABLE, args);
        EXPECT_EQ(run.Wait(20000), c.code) << c.replies << run.out << run.err;
        EXPECT_EQ(run.out, c.out) << c.replies << run.err;
        prnsim.reset();
    }
}

// prnsim on a pseudo-terminal takes the image but has no modem lines to show a verdict on: the
// update waits for one to its end (10 s, then 5 s of polls) and says that none came.
TEST_F(PrnctlProcessTest, AnUpdateWithoutAVerdictSaysSoAtItsEnd) {
    prnsim = std::make_unique<prnctrl::test::PrnsimProcess>(
        PRNSIM_EXECUTABLE, Path("printer"), std::vector<std::string>{"--baud", "9600"});
    ASSERT_TRUE(prnsim->Ready()) << prnsim->Banner();
    const std::string image = prnctrl::test::SRecordImage(40);
    WriteFile(Path("fw.mot"), image);
    Process run(PRNCTL_EXECUTABLE, {"--serial", Path("printer"), "update", Path("fw.mot")});
    EXPECT_EQ(run.Wait(60000), 1) << run.out << run.err;
    const std::string size = std::to_string(image.size());
    const std::string waiting =
        "sent " + size + " of " + size + " bytes; waiting for the printer's verdict\n";
    const std::string ending = "no verdict: the printer gave no sign whether it took the image\n";
    EXPECT_NE(run.out.find(waiting), std::string::npos) << run.out;
    ASSERT_GE(run.out.size(), ending.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - ending.size()), ending) << run.out;
}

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
