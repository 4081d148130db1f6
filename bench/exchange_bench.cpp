// What the command exchange costs over the bare line: N exchanges of a data command with a
// 64-byte reply through the serial port, in direct and in threaded mode, against a bare
// write/read loop on the same pseudo-terminal to the same simulator (prnsim, a process of its
// own, so that the CPU figures are the component's alone). Then the same, threaded and bare, for
// a command with a 1024-byte reply: more than the receive ring takes while it keeps its free
// bytes, so the reader hands it over in pieces. Rounds alternate, so that a slower moment of the
// machine hits all alike.
// Prints one figure a line as "name value".
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/prnsim_process.h"
#include "control/cmd_table.h"
#include "control/codecs.h"
#include "control/exchange.h"
#include "control/module.h"
#include "platform/platform.h"
#include "ports/uart_port.h"

namespace prnctrl {
namespace {

constexpr unsigned kCom = 42;
constexpr size_t kReplySize = 64;
constexpr int kRounds = 7;
constexpr int kPerRound = 300;
// The command whose reply is 1024 bytes: another data read of the printer's (1D 03 22).
constexpr uint8_t kCmdLongReply = 47;
constexpr size_t kLongReplySize = 1024;
constexpr int kLongPerRound = 150;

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

// The replies file: command 44 answers kReplySize bytes, command 47 kLongReplySize.
std::string WriteReplies(const std::string& dir) {
    std::string path = dir + "/replies.txt";
    std::ofstream out(path);
    char hex[3];
    for (const auto& [row, size] : {std::pair<int, size_t>{kCmdExchangeTable, kReplySize},
                                    std::pair<int, size_t>{kCmdLongReply, kLongReplySize}}) {
        out << row << " data ";
        for (size_t i = 0; i < size; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>((i * 3 + row) % 256));
            out << hex;
        }
        out << "\n";
    }
    return path;
}

// The bare baseline: the command written, the echo, length and reply read, on a raw line.
class BareLine {
public:
    explicit BareLine(const std::string& path) : fd_(bench::OpenRawLine(path, B9600)) {}
    ~BareLine() {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // Returns 1 on failure.
    int Exchange(const std::vector<uint8_t>& command, size_t answer) {
        if (write(fd_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
            return 1;
        }
        buffer_.resize(answer);
        size_t got = 0;
        while (got < answer) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return 1;
            const ssize_t n = read(fd_, buffer_.data() + got, answer - got);
            if (n <= 0) return 1;
            got += static_cast<size_t>(n);
        }
        return 0;
    }

private:
    int fd_ = -1;
    std::vector<uint8_t> buffer_;
};

// count exchanges of command through the serial port in the given mode, measured into f.
// False when the port did not open.
bool ComponentExchanges(Platform& platform, bool direct, uint8_t command, size_t replySize,
                        int count, Figures& f) {
    Module module(platform);
    CUartPort port(platform, module.portShared);
    PortOpenParams p;
    p.portIndex = kCom;
    p.readTimeout = module.properties.Timeout;
    p.writeTimeout = module.properties.Timeout;
    p.line = PortLineSettings{9600, 8, 0, 0, kFlowDsrDtr};
    if (!port.OpenPort(&p, direct ? OpenOptions::kDirect : OpenOptions::kKeepMode)) return false;
    module.ActivePort = &port;
    Measure(f, [&] {
        int failed = 0;
        std::vector<uint8_t> reply;
        for (int i = 0; i < count; ++i) {
            if (!SendCommand(module, command, &reply) || reply.size() != replySize) ++failed;
        }
        return failed;
    });
    module.ActivePort = nullptr;
    port.ClosePort();
    return true;
}

// count bare exchanges of command on a line of its own, measured into f.
bool BareExchanges(const std::string& link, uint8_t command, size_t replySize, int count,
                   Figures& f) {
    BareLine line(link);
    if (!line.Ok()) return false;
    const std::vector<uint8_t> bytes = *HexTextToBytes(CmdTable[command]);
    const size_t answer = bytes.size() + 2 + replySize;
    Measure(f, [&] {
        int failed = 0;
        for (int i = 0; i < count; ++i) failed += line.Exchange(bytes, answer);
        return failed;
    });
    return true;
}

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
    const std::string replies = WriteReplies(dir);
    int result = 0;
    {
        bench::Simulator sim(dir, replies);
        if (!sim.Ready()) {
            std::fprintf(stderr, "prnsim did not start (%s)\n", PRNSIM_PATH);
            return 1;
        }
        setenv(("PRNCTRL_COM" + std::to_string(kCom)).c_str(), sim.Link().c_str(), 1);

        Figures bare, direct, threaded, bareLong, threadedLong;
        Platform& platform = SystemPlatform();
        for (int round = 0; round < kRounds; ++round) {
            if (!BareExchanges(sim.Link(), kCmdExchangeTable, kReplySize, kPerRound, bare)) {
                std::fprintf(stderr, "bare open failed\n");
                return 1;
            }
            for (const bool isDirect : {true, false}) {
                if (!ComponentExchanges(platform, isDirect, kCmdExchangeTable, kReplySize,
                                        kPerRound, isDirect ? direct : threaded)) {
                    std::fprintf(stderr, "port open failed\n");
                    return 1;
                }
            }
            if (!BareExchanges(sim.Link(), kCmdLongReply, kLongReplySize, kLongPerRound,
                               bareLong) ||
                !ComponentExchanges(platform, false, kCmdLongReply, kLongReplySize, kLongPerRound,
                                    threadedLong)) {
                std::fprintf(stderr, "open failed (1024-byte replies)\n");
                return 1;
            }
        }
        const double n = static_cast<double>(kRounds) * kPerRound;
        const double nLong = static_cast<double>(kRounds) * kLongPerRound;
        if (bare.failures + direct.failures + threaded.failures + bareLong.failures +
                threadedLong.failures !=
            0) {
            std::fprintf(stderr,
                         "failed exchanges: bare %d, direct %d, threaded %d, bare 1k %d, "
                         "threaded 1k %d\n",
                         bare.failures, direct.failures, threaded.failures, bareLong.failures,
                         threadedLong.failures);
            result = 1;
        }
        std::printf("exchange_bare_us %.1f\n", 1e6 * bare.wall / n);
        std::printf("exchange_direct_us %.1f\n", 1e6 * direct.wall / n);
        std::printf("exchange_threaded_us %.1f\n", 1e6 * threaded.wall / n);
        std::printf("exchange_direct_ratio %.3f\n", direct.wall / bare.wall);
        std::printf("exchange_threaded_ratio %.3f\n", threaded.wall / bare.wall);
        // What the line itself costs: the bare loop's own CPU.
        std::printf("exchange_bare_cpu_us %.1f\n", 1e6 * bare.cpu / n);
        std::printf("exchange_direct_cpu_us %.1f\n", 1e6 * direct.cpu / n);
        std::printf("exchange_threaded_cpu_us %.1f\n", 1e6 * threaded.cpu / n);
        // The dearer of the two modes.
        std::printf("exchange_cpu_us %.1f\n", 1e6 * std::max(direct.cpu, threaded.cpu) / n);
        std::printf("exchange_bare_1k_us %.1f\n", 1e6 * bareLong.wall / nLong);
        std::printf("exchange_threaded_1k_us %.1f\n", 1e6 * threadedLong.wall / nLong);
        std::printf("exchange_threaded_1k_ratio %.3f\n", threadedLong.wall / bareLong.wall);
    }
    std::remove(replies.c_str());
    rmdir(dir.c_str());
    return result;
}
