// `prnctl serve` as a user runs it: the real executable on the simulated printers, reached with
// curl, stopped by a signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_status.h"

namespace prnctrl::web {
namespace {

namespace fs = std::filesystem;

// A sanitizer reserves more address space than a memory limit for prnctl leaves it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Runs the executable as a child process, drives it through curl commands in a shell, and judges
// it by its answers, printed text and exit status. Most of the state lies in the fixture: Start
// forks the child and takes the address and key from its output, Curl and Call use them, and
// StopWith reaps the child and gathers its last output. Start therefore has to come before those
// calls. Shell returns what a command wrote to standard output, so a test that wants errors or the
// exit code has the command print them there.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (Shell("command -v curl").empty()) GTEST_SKIP() << "curl is not installed";
        std::string pattern = (fs::temp_directory_path() / "prnctl-serve-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder = pattern;
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // Starts prnctl serve and reads its output until it says where it serves.
    void Start(std::vector<std::string> extra = {}) {
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        std::vector<std::string> args = {
            PRNCTL_EXECUTABLE,           "--sim",       "serve", "--port", "0", "--files",
            (folder / "files").string(), "--no-browser"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (noQuarantine) {
                // AddressSanitizer keeps freed memory aside (up to 256 MB) to catch late uses; a
                // bound on the bridge's size is about what the bridge itself holds.
                const char* options = getenv("ASAN_OPTIONS");
                const std::string more = std::string(options ? options : "") +
                                         ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
                setenv("ASAN_OPTIONS", more.c_str(), 1);
            }
            if (endsAtOnce) {
                // Ended at once, its threads still running, as a second signal asks: under
                // ThreadSanitizer that is no leak of threads to report.
                const char* options = getenv("TSAN_OPTIONS");
                const std::string more =
                    std::string(options ? options : "") + ":report_thread_leaks=0";
                setenv("TSAN_OPTIONS", more.c_str(), 1);
            }
            dup2(pipefd[1], 1);
            close(pipefd[0]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(pipefd[1]);
        out = pipefd[0];
        // Every wait on prnctl's output has its own bound.
        fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
        WaitForPrinted("stop with");
        const size_t at = printed.find("serving http://127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << printed;
        base = printed.substr(at + 8, printed.find('\n', at) - at - 8);
        const std::string page = "page " + base + "/?key=";
        const size_t keyAt = printed.find(page);
        ASSERT_NE(keyAt, std::string::npos) << printed;
        key = printed.substr(keyAt + page.size(), 64);
    }
    // Reads prnctl's output until it holds `text` or 10 s pass; whether it came.
    bool WaitForPrinted(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (printed.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            ReadSome();
        }
        return printed.find(text) != std::string::npos;
    }
    void ReadSome() {
        char buffer[512];
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n > 0) printed.append(buffer, static_cast<size_t>(n));
        if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // curl as a program that has the key; CurlBare without it.
    std::string Curl(const std::string& args) {
        return CurlBare("-H 'Authorization: Bearer " + key + "' " + args);
    }
    std::string CurlBare(const std::string& args) { return Shell("curl -s --max-time 10 " + args); }
    std::string Call(const std::string& json, const std::string& extra = "") {
        return Curl(extra + " -H 'Content-Type: application/json' -d '" + json + "' " + base +
                    "/api/call");
    }
    // Sends the signal and waits (bounded) for the exit status.
    int StopWith(int signal) {
        kill(pid, signal);
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                while (true) {
                    char buffer[512];
                    const ssize_t n = read(out, buffer, sizeof buffer);
                    if (n <= 0) break;
                    printed.append(buffer, static_cast<size_t>(n));
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    fs::path folder;
    bool noQuarantine =
        false;                // the next Start's prnctl frees memory at once under AddressSanitizer
    bool endsAtOnce = false;  // the next Start's prnctl is ended at once by a second signal
    pid_t pid = -1;
    int out = -1;
    std::string printed;
    std::string base;
    std::string key;
};

TEST_F(ServeTest, ServesTheMembersAndTheClientLibraryToCurl) {
    Start();
    EXPECT_NE(Curl(base + "/api/members").find("\"name\":\"Connect\""), std::string::npos);
    EXPECT_NE(Curl(base + "/prnctrl.js").find("export class PrnCtrl"), std::string::npos);
    EXPECT_EQ(Call(R"({"member":"Connect","args":[0]})"), R"({"result":1,"status":"S_OK"})");
    EXPECT_EQ(Call(R"({"member":"Timeout","set":250})",
                   "-H 'Origin: https://evil.example' -o /dev/null -w '%{http_code}'"),
              "403");
    EXPECT_EQ(
        Curl("-o /dev/null -w '%{http_code}' -H 'Host: rebound.example' " + base + "/api/members"),
        "403");
    EXPECT_EQ(Call(R"({"member":"Timeout"})"), R"({"result":5000,"status":"S_OK"})");
    EXPECT_EQ(StopWith(SIGTERM), 0) << printed;
    EXPECT_NE(printed.find("stopping"), std::string::npos);
}

TEST_F(ServeTest, AnInterruptWritesOutTheLogOfTheFilesFolder) {
    Start();
    Call(R"({"member":"openLogFile","args":["serve.log"]})");
    EXPECT_EQ(Call(R"({"member":"Connect","args":[0]})"), R"({"result":1,"status":"S_OK"})");
    // The log is read only after the exit, since the test is about what the stop itself leaves on
    // disk.
    EXPECT_EQ(StopWith(SIGINT), 0) << printed;
    std::ifstream log(folder / "files" / "serve.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("Connect device"), std::string::npos);
}

// Connections that have sent part of a request head and wait.
std::vector<int> SlowClients(const std::string& base, int count) {
    // The last colon is the one before the port; the first belongs to "http:".
    const uint16_t port = static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // Breaks off inside a header name, with no blank line to end the head, so the server
            // has to go on waiting for the rest.
            const std::string head = "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sl";
            (void)send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        }
        // Added even when connect failed, so the caller closes each descriptor.
        fds.push_back(fd);
    }
    return fds;
}

TEST_F(ServeTest, TheKeyIsPrintedWithThePageAndShownForScripts) {
    Start();
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(Shell(std::string(PRNCTL_EXECUTABLE) + " serve --show-key --files " +
                    (folder / "files").string()),
              key + "\n");
    EXPECT_EQ(CurlBare("-o /dev/null -w '%{http_code}' " + base + "/api/members"), "401");
    EXPECT_EQ(CurlBare("-o /dev/null -w '%{http_code}' -H 'Authorization: Bearer " +
                       std::string(64, 'f') + "' " + base + "/api/members"),
              "401");
    // curl -F sends a form with one file part: stored as the file, not empty.
    std::ofstream(folder / "fw.mot") << "S0030000FC\n";
    EXPECT_EQ(Curl("-F 'image=@" + (folder / "fw.mot").string() + "' '" + base +
                   "/api/files?name=fw.mot'"),
              R"({"name":"fw.mot","size":11})");
    EXPECT_EQ(fs::file_size(folder / "files" / "fw.mot"), 11u);
    EXPECT_EQ(StopWith(SIGTERM), 0) << printed;
}

// --show-key refuses a key file that others could read or put there, at once and with the way
// to mend it, and so does serve; a FIFO or a link to /dev/zero neither holds it nor fills it.
TEST_F(ServeTest, ShowKeyRefusesKeyFilesThatAreNotTheOwnersAlone) {
    struct Case {
        const char* what;
        std::string make;  // a shell command in the files folder
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a FIFO", "mkfifo .serve-key", "is not a regular file"},
        {"a link to /dev/zero", "ln -s /dev/zero .serve-key", "is a symbolic link"},
        {"readable by others", "printf '%064d\\n' 0 > .serve-key && chmod 644 .serve-key",
         "chmod 600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path files = folder / c.what;
        fs::create_directories(files);
        ASSERT_EQ(std::system(("cd '" + files.string() + "' && " + c.make).c_str()), 0);
        for (const char* command : {"serve --show-key", "--sim serve --no-browser --port 0"}) {
            SCOPED_TRACE(command);
            // Bounded in time and, but for a sanitizer's own reserve, in memory, whatever the
            // file does.
            const std::string out =
                Shell(std::string(kSanitized ? "" : "ulimit -v 2000000; ") + "timeout -k 2 10 " +
                      PRNCTL_EXECUTABLE + " " + command + " --files '" + files.string() +
                      "' 2>&1; echo \"exit $?\"");
            EXPECT_NE(out.find(c.says), std::string::npos) << out;
            EXPECT_NE(out.find("exit 1"), std::string::npos) << out;
        }
    }
}

TEST_F(ServeTest, ASecondServeOnThePortFailsWithTheReason) {
    Start();
    const std::string port = base.substr(base.rfind(':') + 1);
    const std::string out =
        Shell(std::string(PRNCTL_EXECUTABLE) + " --sim serve --no-browser --port " + port +
              " --files " + (folder / "second").string() + " 2>&1; echo \"exit $?\"");
    EXPECT_NE(out.find("cannot listen on 127.0.0.1:" + port +
                       " (is another program using the port? --port chooses another)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("exit 1"), std::string::npos) << out;
    EXPECT_NE(Curl(base + "/api/members").find("\"name\":\"Connect\""), std::string::npos)
        << "the first serves on";
}

// Slow clients hold a stop for its grace at most; a second signal ends it at once.
TEST_F(ServeTest, AStopWithSlowClientsIsBoundedAndASecondSignalEndsItAtOnce) {
    Start();
    std::vector<int> slow = SlowClients(base, 40);
    EXPECT_EQ(StopWith(SIGTERM), 0) << printed;
    for (int fd : slow) close(fd);

    close(out);
    printed.clear();
    endsAtOnce = true;
    Start();
    slow = SlowClients(base, 40);
    // The bridge accepts in order: once a later connection is answered, the slow ones are its own.
    EXPECT_NE(Curl(base + "/api/members").find("\"name\":\"Connect\""), std::string::npos);
    kill(pid, SIGTERM);
    ASSERT_TRUE(WaitForPrinted("stopping")) << printed;
    EXPECT_EQ(StopWith(SIGTERM), 128 + SIGTERM) << printed;
    EXPECT_NE(printed.find("stopped at once"), std::string::npos) << printed;
    for (int fd : slow) close(fd);
}

TEST_F(ServeTest, RefusesOptionsThatNameNoOriginOrNoFolder) {
    struct Case {
        std::string option;
        std::string value;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"--allow-origin", "*", "--allow-origin *: an origin starts with http:// or https://"},
        {"--allow-origin", "http://x.example:99999", "a number from 1 to 65535"},
        {"--allow-origin", "http://x.example:abc", "a number from 1 to 65535"},
        {"--allow-origin", "http://[::1", "brackets"},
        {"--files", "", "--files needs a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " '" + c.value + "'");
        for (const char* mode : {"--no-browser", "--show-key"}) {
            // Bounded: a prnctl that took the option would serve.
            const std::string out =
                Shell("timeout 10 " + std::string(PRNCTL_EXECUTABLE) + " --sim serve --port 0 " +
                      mode + " " + c.option + " '" + c.value + "' 2>&1; echo \"exit $?\"");
            EXPECT_NE(out.find(c.says), std::string::npos) << out;
            EXPECT_NE(out.find("exit 2"), std::string::npos) << out;
        }
    }
}

// Sends `head` and then `unit` again and again, `total` bytes in all or until the bridge closes,
// reading beside it; the answer's status line.
std::string Flood(const std::string& base, const std::string& head, const std::string& unit,
                  size_t total) {
    const uint16_t port = static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "no connection";
    }
    timeval limit{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string answer;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<size_t>(n));
    });
    bool open =
        send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    for (size_t sent = 0; open && sent < total; sent += unit.size()) {
        open =
            send(fd, unit.data(), unit.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(unit.size());
    }
    shutdown(fd, SHUT_WR);
    reader.join();
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// Chunk extensions and trailer fields without end, sent without the key, never make the bridge
// hold them: its peak stays within a few megabytes of its idle size, on one connection or four.
TEST_F(ServeTest, EndlessFramingLeavesTheBridgeNearItsIdleSize) {
    noQuarantine = true;
    Start();
    ASSERT_NE(Curl(base + "/api/members").find("\"name\":\"Connect\""), std::string::npos);
    const long idle = test::StatusKib("VmHWM", std::to_string(pid));
    ASSERT_GT(idle, 0);
    const std::string head =
        "POST /x HTTP/1.1\r\nHost: " + base.substr(7) + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string extension(64 * 1024, 'b');
    std::string fields;
    while (fields.size() < 64 * 1024) fields += "X-T: " + std::string(1018, 'a') + "\r\n";
    constexpr size_t kMiB = 1024 * 1024;

    EXPECT_EQ(Flood(base, head + "5;a=", extension, 64 * kMiB), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(Flood(base, head + "0\r\n", fields, 64 * kMiB),
              "HTTP/1.1 431 Request Header Fields Too Large");
    std::vector<std::string> answers(4);
    std::vector<std::thread> clients;
    for (std::string& answer : answers) {
        clients.emplace_back([&] { answer = Flood(base, head + "5;a=", extension, 32 * kMiB); });
    }
    for (std::thread& t : clients) t.join();
    for (const std::string& answer : answers) EXPECT_EQ(answer, "HTTP/1.1 400 Bad Request");

    EXPECT_LT(test::StatusKib("VmHWM", std::to_string(pid)) - idle, 20 * 1024)
        << "KiB over the idle peak of " << idle << " KiB";
    EXPECT_NE(Curl(base + "/api/members").find("\"name\":\"Connect\""), std::string::npos)
        << "the bridge serves on";
    EXPECT_EQ(StopWith(SIGTERM), 0) << printed;
}

}  // namespace
}  // namespace prnctrl::web
