// What the benchmarks share: prnsim started as a process of its own on a pseudo-terminal (so that
// the CPU the benchmark measures is the component's alone), and the bare line to it.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/prnsim_process.h"

#ifndef PRNSIM_PATH
#error "PRNSIM_PATH names the simulator"
#endif

namespace prnctrl::bench {

// prnsim serving the pseudo-terminal dir/ttyPRN, with a replies file when one is given and any
// further options of prnsim's (extra), started as the tests start it. Its line is instant unless
// paced, when it moves bytes at the pace of the line's rate and reports what it received
// (WaitFor). Stopped when it goes.
class Simulator {
public:
    explicit Simulator(const std::string& dir, const std::string& replies = {}, bool paced = false,
                       const std::vector<std::string>& extra = {})
        : process_(PRNSIM_PATH, dir + "/ttyPRN", Options(replies, paced, extra)) {}

    bool Ready() const { return process_.Ready(); }
    const std::string& Link() const { return process_.Link(); }

    // A paced simulator: reads its reports until one holds text, for at most timeoutMs. The
    // time that report was read, or nothing.
    std::optional<std::chrono::steady_clock::time_point> WaitFor(const std::string& text,
                                                                 int timeoutMs) {
        if (!process_.WaitFor(text, timeoutMs)) return std::nullopt;
        return std::chrono::steady_clock::now();
    }

private:
    static std::vector<std::string> Options(const std::string& replies, bool paced,
                                            const std::vector<std::string>& extra) {
        std::vector<std::string> options;
        if (!replies.empty()) options.insert(options.end(), {"--replies", replies});
        options.push_back(paced ? "--verbose" : "--instant");
        options.insert(options.end(), extra.begin(), extra.end());
        return options;
    }

    test::PrnsimProcess process_;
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
