// What the benchmarks share: prnsim started as a process of its own on a pseudo-terminal (so that
// the CPU the benchmark measures is the component's alone), and the bare line to it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifndef PRNSIM_PATH
#error "PRNSIM_PATH names the simulator"
#endif

namespace prnctrl::bench {

// prnsim serving the pseudo-terminal dir/ttyPRN, with a replies file when one is given. Stopped
// when it goes.
class Simulator {
public:
    explicit Simulator(const std::string& dir, const std::string& replies = {})
        : link_(dir + "/ttyPRN") {
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1);
            if (replies.empty()) {
                execl(PRNSIM_PATH, PRNSIM_PATH, "--link", link_.c_str(),
                      static_cast<char*>(nullptr));
            } else {
                execl(PRNSIM_PATH, PRNSIM_PATH, "--link", link_.c_str(), "--replies",
                      replies.c_str(), static_cast<char*>(nullptr));
            }
            _exit(127);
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
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Link() const { return link_; }

private:
    bool LinkThere() const {
        struct stat st {};
        return lstat(link_.c_str(), &st) == 0;
    }

    std::string link_;
    pid_t pid_ = -1;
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
