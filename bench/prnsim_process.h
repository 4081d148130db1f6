// What the benchmarks share: prnsim started as a process of its own on a pseudo-terminal (so that
// the CPU the benchmark measures is the component's alone), and the bare line to it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef PRNSIM_PATH
#error "PRNSIM_PATH names the simulator"
#endif

namespace prnctrl::bench {

// prnsim serving the pseudo-terminal dir/ttyPRN, with a replies file when one is given and any
// further options of prnsim's (extra). Its line is instant unless paced, when it moves bytes at
// the pace of the line's rate and reports what it received (WaitFor). Stopped when it goes.
class Simulator {
public:
    explicit Simulator(const std::string& dir, const std::string& replies = {}, bool paced = false,
                       const std::vector<std::string>& extra = {})
        : link_(dir + "/ttyPRN") {
        int fds[2] = {-1, -1};
        if (paced && pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int out = paced ? fds[1] : open("/dev/null", O_WRONLY);
            if (out >= 0) dup2(out, 1);
            std::vector<std::string> args = {PRNSIM_PATH, "--link", link_};
            if (!replies.empty()) args.insert(args.end(), {"--replies", replies});
            args.push_back(paced ? "--verbose" : "--instant");
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(PRNSIM_PATH, argv.data());
            _exit(127);
        }
        if (paced) {
            close(fds[1]);
            out_ = fds[0];
        }
        for (int i = 0; i < 100 && !LinkThere(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ready_ = pid_ > 0 && LinkThere();
    }
    ~Simulator() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Link() const { return link_; }

    // A paced simulator: reads its reports until one holds text, for at most timeoutMs. The
    // time that report was read, or nothing.
    std::optional<std::chrono::steady_clock::time_point> WaitFor(const std::string& text,
                                                                 int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line.find(text) != std::string::npos) return std::chrono::steady_clock::now();
                continue;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            pending_.append(buffer, static_cast<size_t>(n));
        }
        return std::nullopt;
    }

private:
    bool LinkThere() const {
        struct stat st {};
        return lstat(link_.c_str(), &st) == 0;
    }

    std::string link_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    bool ready_ = false;
};

// Puts an open line into raw mode at rate.
inline void SetRawRate(int fd, speed_t rate) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&t, rate);
    tcsetattr(fd, TCSANOW, &t);
}

// Opens the simulator's line raw at rate; -1 when it cannot.
inline int OpenRawLine(const std::string& path, speed_t rate) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) SetRawRate(fd, rate);
    return fd;
}

}  // namespace prnctrl::bench
