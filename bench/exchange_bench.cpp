// What the command exchange costs over the bare line: N exchanges of a data command with a
// 64-byte reply through the serial port, in direct and in threaded mode, against a bare
// write/read loop on the same pseudo-terminal to the same simulator (prnsim, a process of its
// own, so that the CPU figures are the component's alone). Rounds of the three alternate, so
// that a slower moment of the machine hits all three alike.
// Prints one figure a line as "name value".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "control/cmd_table.h"
#include "control/codecs.h"
#include "control/exchange.h"
#include "control/module.h"
#include "platform/platform.h"
#include "ports/uart_port.h"

#ifndef PRNSIM_PATH
#error "PRNSIM_PATH names the simulator"
#endif

namespace prnctrl {
namespace {

constexpr unsigned kCom = 42;
constexpr size_t kReplySize = 64;
constexpr int kRounds = 7;
constexpr int kPerRound = 300;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds
    int failures = 0;
};

template <typename Body>
void Measure(Figures& f, Body body) {
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    f.failures += body();
    f.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    f.cpu += CpuSeconds() - cpu0;
}

class Simulator {
public:
    explicit Simulator(const std::string& dir) : link_(dir + "/ttyPRN") {
        const std::string replies = dir + "/replies.txt";
        {
            std::ofstream out(replies);
            out << "44 data ";
            char hex[3];
            for (size_t i = 0; i < kReplySize; ++i) {
                std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(i * 3 % 256));
                out << hex;
            }
            out << "\n";
        }
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1);
            execl(PRNSIM_PATH, PRNSIM_PATH, "--link", link_.c_str(), "--replies", replies.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !Ready(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Simulator() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() const {
        struct stat st {};
        return pid_ > 0 && lstat(link_.c_str(), &st) == 0;
    }
    const std::string& Link() const { return link_; }

private:
    std::string link_;
    pid_t pid_ = -1;
};

// The bare baseline: the command written, the echo, length and reply read, on a raw line.
class BareLine {
public:
    explicit BareLine(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) return;
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetspeed(&t, B9600);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~BareLine() {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // Returns 1 on failure.
    int Exchange(const std::vector<uint8_t>& command, size_t answer) {
        if (write(fd_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
            return 1;
        }
        uint8_t buffer[256];
        size_t got = 0;
        while (got < answer) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return 1;
            const ssize_t n = read(fd_, buffer + got, answer - got);
            if (n <= 0) return 1;
            got += static_cast<size_t>(n);
        }
        return 0;
    }

private:
    int fd_ = -1;
};

}  // namespace
}  // namespace prnctrl

int main() {
    using namespace prnctrl;
    char dirTemplate[] = "/tmp/prnctrl-exchange-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    int result = 0;
    {
        Simulator sim(dir);
        if (!sim.Ready()) {
            std::fprintf(stderr, "prnsim did not start (%s)\n", PRNSIM_PATH);
            return 1;
        }
        setenv(("PRNCTRL_COM" + std::to_string(kCom)).c_str(), sim.Link().c_str(), 1);

        const std::vector<uint8_t> command = *HexTextToBytes(CmdTable[kCmdExchangeTable]);
        const size_t answer = command.size() + 2 + kReplySize;
        Figures bare, direct, threaded;

        Platform& platform = SystemPlatform();
        for (int round = 0; round < kRounds; ++round) {
            {
                BareLine line(sim.Link());
                if (!line.Ok()) {
                    std::fprintf(stderr, "bare open failed\n");
                    return 1;
                }
                Measure(bare, [&] {
                    int failed = 0;
                    for (int i = 0; i < kPerRound; ++i) failed += line.Exchange(command, answer);
                    return failed;
                });
            }
            for (const bool isDirect : {true, false}) {
                Module module(platform);
                CUartPort port(platform, module.portShared);
                PortOpenParams p;
                p.portIndex = kCom;
                p.readTimeout = module.settings.Timeout;
                p.writeTimeout = module.settings.Timeout;
                p.line = PortLineSettings{9600, 8, 0, 0, kFlowDsrDtr};
                if (!port.OpenPort(&p, isDirect ? kOpenDirect : 0)) {
                    std::fprintf(stderr, "port open failed\n");
                    return 1;
                }
                module.ActivePort = &port;
                Measure(isDirect ? direct : threaded, [&] {
                    int failed = 0;
                    std::vector<uint8_t> reply;
                    for (int i = 0; i < kPerRound; ++i) {
                        if (!SendCommand(module, kCmdExchangeTable, &reply) ||
                            reply.size() != kReplySize) {
                            ++failed;
                        }
                    }
                    return failed;
                });
                module.ActivePort = nullptr;
                port.ClosePort();
            }
        }
        const double n = static_cast<double>(kRounds) * kPerRound;
        if (bare.failures + direct.failures + threaded.failures != 0) {
            std::fprintf(stderr, "failed exchanges: bare %d, direct %d, threaded %d\n",
                         bare.failures, direct.failures, threaded.failures);
            result = 1;
        }
        std::printf("exchange_bare_us %.1f\n", 1e6 * bare.wall / n);
        std::printf("exchange_direct_us %.1f\n", 1e6 * direct.wall / n);
        std::printf("exchange_threaded_us %.1f\n", 1e6 * threaded.wall / n);
        std::printf("exchange_direct_ratio %.3f\n", direct.wall / bare.wall);
        std::printf("exchange_threaded_ratio %.3f\n", threaded.wall / bare.wall);
        std::printf("exchange_direct_cpu_us %.1f\n", 1e6 * direct.cpu / n);
        std::printf("exchange_threaded_cpu_us %.1f\n", 1e6 * threaded.cpu / n);
        // The dearer of the two modes.
        std::printf("exchange_cpu_us %.1f\n", 1e6 * std::max(direct.cpu, threaded.cpu) / n);
    }
    std::remove((dir + "/replies.txt").c_str());
    rmdir(dir.c_str());
    return result;
}
