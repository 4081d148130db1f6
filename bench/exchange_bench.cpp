// What the command exchange costs over the bare line: N exchanges of a data command with a
// 64-byte reply through the serial port, in direct and in threaded mode, against a bare
// write/read loop on the same pseudo-terminal to the same simulator (prnsim, a process of its
// own, so that the CPU figures are the component's alone), and against pyserial doing the same
// exchange when an interpreter with it is given (--python). Then the same, threaded and bare,
// for a command with a 1024-byte reply: more than the receive ring takes while it keeps its
// free bytes, so the reader hands it over in pieces. Rounds alternate, so that a slower moment
// of the machine hits all alike. Last, the system calls each mode makes per exchange, counted
// by strace attached to this process (all its threads) for one loop of each.
//
// --only MODE --count N runs one loop of N exchanges in one mode (bare, direct, threaded) and
// nothing else: for an instruction count under valgrind, where two counts subtract the setup.
//
// Prints one figure a line as "name value".
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/prnsim_process.h"
#include "control/cmd_table.h"
#include "control/codecs.h"
#include "control/exchange.h"
#include "control/module.h"
#include "platform/platform.h"
#include "ports/uart_port.h"

#ifndef PYSERIAL_SCRIPT
#error "PYSERIAL_SCRIPT names the pyserial exchange script"
#endif

namespace prnctrl {
namespace {

constexpr unsigned kCom = 42;
constexpr size_t kReplySize = 64;
constexpr int kRounds = 21;
constexpr int kPerRound = 100;
// The command whose reply is 1024 bytes: another data read of the printer's (1D 03 22).
constexpr uint8_t kCmdLongReply = 47;
constexpr size_t kLongReplySize = 1024;
constexpr int kLongPerRound = 50;
// Exchanges of each mode that strace counts.
constexpr int kSyscallCount = 400;
// How long a port just opened is left before its exchanges are measured.
constexpr auto kSettle = std::chrono::milliseconds(10);
// How long strace is given to attach to every thread.
constexpr auto kAttachLimit = std::chrono::seconds(10);

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Context switches of the whole process so far: each time one of its threads slept or was put
// aside.
// CPU of the calling thread alone.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long ContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

struct Figures {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds
    long switches = 0;
    double callerCpu = 0;  // seconds of the calling thread
    int failures = 0;
};

// Runs a loop that returns its failures; the way it is run (timed, or under strace) is the
// caller's.
using Loop = std::function<int()>;
using Runner = std::function<void(const Loop&)>;

Runner Measure(Figures& f) {
    return [&f](const Loop& loop) {
        const double cpu0 = CpuSeconds();
        const long switches0 = ContextSwitches();
        const double caller0 = ThreadCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        f.failures += loop();
        f.callerCpu += ThreadCpuSeconds() - caller0;
        f.switches += ContextSwitches() - switches0;
        f.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        f.cpu += CpuSeconds() - cpu0;
    };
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

std::vector<uint8_t> CommandBytes(uint8_t command) {
    return *HexTextToBytes(CmdTable[command]);
}

// Echo, length and reply of a command.
size_t AnswerSize(uint8_t command, size_t replySize) {
    return CommandBytes(command).size() + 2 + replySize;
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

// count exchanges of command through the serial port in the given mode, the loop run by run
// once the port is open. False when the port did not open.
bool ComponentExchanges(Platform& platform, bool direct, uint8_t command, size_t replySize,
                        int count, const Runner& run) {
    Module module(platform);
    CUartPort port(platform, module.portShared);
    PortOpenParams p;
    p.portIndex = kCom;
    p.readTimeout = module.properties.Timeout;
    p.writeTimeout = module.properties.Timeout;
    p.line = PortLineSettings{9600, 8, 0, 0, kFlowDsrDtr};
    if (!port.OpenPort(&p, direct ? OpenOptions::kDirect : OpenOptions::kKeepMode)) return false;
    module.ActivePort = &port;
    // A threaded port's threads make their first passes as it opens: let them settle into
    // their waits, so that a round measures the exchanges and not the start (every loop
    // starts after the same pause).
    std::this_thread::sleep_for(kSettle);
    run([&] {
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

// count bare exchanges of command on a line of its own, run by run.
bool BareExchanges(const std::string& link, uint8_t command, size_t replySize, int count,
                   const Runner& run) {
    BareLine line(link);
    if (!line.Ok()) return false;
    const std::vector<uint8_t> bytes = CommandBytes(command);
    const size_t answer = AnswerSize(command, replySize);
    std::this_thread::sleep_for(kSettle);  // as the component's loops start
    run([&] {
        int failed = 0;
        for (int i = 0; i < count; ++i) failed += line.Exchange(bytes, answer);
        return failed;
    });
    return true;
}

// Runs a program with args and returns what it printed on its standard output; nullopt when it
// could not run or failed.
std::optional<std::string> RunProgram(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

// count exchanges of command by pyserial (python with the exchange script), into f. False when
// the script did not run.
bool PyserialExchanges(const std::string& python, const std::string& link, uint8_t command,
                       size_t replySize, int count, Figures& f) {
    std::string hex;
    for (const char16_t c : CmdTable[command]) hex.push_back(static_cast<char>(c));
    const auto out =
        RunProgram({python, PYSERIAL_SCRIPT, link, hex,
                    std::to_string(AnswerSize(command, replySize)), std::to_string(count)});
    if (!out) return false;
    std::istringstream in(*out);
    double wall = 0, cpu = 0;
    int failures = 0;
    if (!(in >> wall >> cpu >> failures)) return false;
    f.wall += wall;
    f.cpu += cpu;
    f.failures += failures;
    return true;
}

// Every thread of this process is traced.
bool AllThreadsTraced() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool all = true;
    while (const dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line;
        bool traced = false;
        while (std::getline(status, line)) {
            if (line.rfind("TracerPid:", 0) == 0) {
                traced = std::atol(line.c_str() + 10) != 0;
                break;
            }
        }
        all = all && traced;
    }
    closedir(tasks);
    return all;
}

struct SyscallCount {
    long total = -1;                    // -1: not counted
    std::map<std::string, long> calls;  // by name
};

// Reads the table strace -c writes: "% time seconds usecs/call calls [errors] syscall".
SyscallCount ParseStraceSummary(const std::string& path) {
    SyscallCount c;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() < 5 || w[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        const long calls = std::atol(w[3].c_str());
        if (w.back() == "total") {
            c.total = calls;
        } else {
            c.calls[w.back()] = calls;
        }
    }
    return c;
}

// Runs loop with strace counting the system calls of every thread of this process meanwhile.
// Not counted (total -1) where strace is missing or does not attach.
SyscallCount CountSyscalls(const std::string& dir, const Loop& loop, int& failures) {
    const std::string out = dir + "/strace.txt";
    std::remove(out.c_str());
    const std::string self = std::to_string(getpid());
    const pid_t tracer = fork();
    if (tracer == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("strace", "strace", "-f", "-c", "-o", out.c_str(), "-p", self.c_str(), nullptr);
        _exit(127);
    }
    if (tracer < 0) return {};
    const auto deadline = std::chrono::steady_clock::now() + kAttachLimit;
    bool attached = false;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(tracer, &status, WNOHANG) == tracer) return {};  // strace ended
        if (AllThreadsTraced()) {
            attached = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (attached) failures += loop();
    kill(tracer, SIGINT);
    waitpid(tracer, &status, 0);
    return attached ? ParseStraceSummary(out) : SyscallCount{};
}

void PrintSyscalls(const char* mode, const SyscallCount& c, int count, bool detail) {
    if (c.total < 0) {
        std::fprintf(stderr, "%s: system calls not counted (strace missing or not attached)\n",
                     mode);
        return;
    }
    std::printf("syscalls_per_exchange_%s %.2f\n", mode, static_cast<double>(c.total) / count);
    if (!detail) return;
    for (const auto& [name, calls] : c.calls) {
        std::fprintf(stderr, "  %s %s %.2f\n", mode, name.c_str(),
                     static_cast<double>(calls) / count);
    }
}

struct Options {
    std::string only;    // bare, direct or threaded: one loop of that mode alone
    int count = 0;       // its exchanges
    std::string python;  // an interpreter with pyserial, or none
    bool syscalls = true;
    bool detail = false;  // each system call's count per exchange, on standard error
};

constexpr char kUsage[] =
    "usage: exchange_bench [--python PYTHON] [--no-syscalls] [--syscall-detail]\n"
    "       exchange_bench --only bare|direct|threaded --count N\n"
    "\n"
    "Measures the command exchange through the serial port against a bare write/read loop on\n"
    "a pseudo-terminal to prnsim, and prints one figure a line as \"name value\".\n"
    "  --python PYTHON   also measure pyserial's exchange with this interpreter\n"
    "  --no-syscalls     do not count system calls with strace\n"
    "  --syscall-detail  print each system call's count per exchange on standard error\n"
    "  --only MODE       run one loop of --count N exchanges in MODE and nothing else\n";

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasNext = i + 1 < argc;
        if (a == "--only" && hasNext) {
            o.only = argv[++i];
        } else if (a == "--count" && hasNext) {
            o.count = std::atoi(argv[++i]);
        } else if (a == "--python" && hasNext) {
            o.python = argv[++i];
        } else if (a == "--no-syscalls") {
            o.syscalls = false;
        } else if (a == "--syscall-detail") {
            o.detail = true;
        } else {
            return false;
        }
    }
    if (o.only.empty()) return o.count == 0;
    return (o.only == "bare" || o.only == "direct" || o.only == "threaded") && o.count > 0;
}

}  // namespace
}  // namespace prnctrl

int main(int argc, char** argv) {
    using namespace prnctrl;
    Options options;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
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
        Platform& platform = SystemPlatform();

        if (!options.only.empty()) {
            Figures f;
            const bool ok =
                options.only == "bare"
                    ? BareExchanges(sim.Link(), kCmdExchangeTable, kReplySize, options.count,
                                    Measure(f))
                    : ComponentExchanges(platform, options.only == "direct", kCmdExchangeTable,
                                         kReplySize, options.count, Measure(f));
            std::printf(
                "exchanges %d failures %d us %.1f cpu_us %.1f caller_cpu_us %.1f switches %.2f\n",
                options.count, f.failures, 1e6 * f.wall / options.count,
                1e6 * f.cpu / options.count, 1e6 * f.callerCpu / options.count,
                static_cast<double>(f.switches) / options.count);
            result = ok && f.failures == 0 ? 0 : 1;
        } else {
            Figures bare, direct, threaded, bareLong, threadedLong, pyserial;
            bool withPyserial = !options.python.empty();
            for (int round = 0; round < kRounds; ++round) {
                if (!BareExchanges(sim.Link(), kCmdExchangeTable, kReplySize, kPerRound,
                                   Measure(bare))) {
                    std::fprintf(stderr, "bare open failed\n");
                    return 1;
                }
                for (const bool isDirect : {true, false}) {
                    if (!ComponentExchanges(platform, isDirect, kCmdExchangeTable, kReplySize,
                                            kPerRound, Measure(isDirect ? direct : threaded))) {
                        std::fprintf(stderr, "port open failed\n");
                        return 1;
                    }
                }
                if (!BareExchanges(sim.Link(), kCmdLongReply, kLongReplySize, kLongPerRound,
                                   Measure(bareLong)) ||
                    !ComponentExchanges(platform, false, kCmdLongReply, kLongReplySize,
                                        kLongPerRound, Measure(threadedLong))) {
                    std::fprintf(stderr, "open failed (1024-byte replies)\n");
                    return 1;
                }
            }
            // pyserial in rounds of its own, each followed by a bare loop: an interpreter that
            // starts between the component's loops leaves the machine in another state for
            // them than for the bare loop before them. Its loop runs just after its
            // interpreter's start, and so does the bare loop that follows it.
            Figures barePy;
            for (int round = 0; round < kRounds && withPyserial; ++round) {
                if (!PyserialExchanges(options.python, sim.Link(), kCmdExchangeTable, kReplySize,
                                       kPerRound, pyserial)) {
                    std::fprintf(stderr, "pyserial's exchange did not run (%s %s)\n",
                                 options.python.c_str(), PYSERIAL_SCRIPT);
                    withPyserial = false;
                }
                if (!BareExchanges(sim.Link(), kCmdExchangeTable, kReplySize, kPerRound,
                                   Measure(barePy))) {
                    std::fprintf(stderr, "bare open failed\n");
                    return 1;
                }
            }
            const double n = static_cast<double>(kRounds) * kPerRound;
            const double nLong = static_cast<double>(kRounds) * kLongPerRound;
            if (bare.failures + direct.failures + threaded.failures + bareLong.failures +
                    threadedLong.failures + pyserial.failures + barePy.failures !=
                0) {
                std::fprintf(stderr,
                             "failed exchanges: bare %d, direct %d, threaded %d, bare 1k %d, "
                             "threaded 1k %d, pyserial %d\n",
                             bare.failures, direct.failures, threaded.failures, bareLong.failures,
                             threadedLong.failures, pyserial.failures);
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
            std::printf("exchange_direct_cpu_ratio %.3f\n", direct.cpu / bare.cpu);
            std::printf("exchange_threaded_cpu_ratio %.3f\n", threaded.cpu / bare.cpu);
            // Context switches per exchange: 1 where only the caller sleeps once for the reply.
            std::printf("exchange_bare_switches %.2f\n", static_cast<double>(bare.switches) / n);
            std::printf("exchange_direct_switches %.2f\n",
                        static_cast<double>(direct.switches) / n);
            std::printf("exchange_threaded_switches %.2f\n",
                        static_cast<double>(threaded.switches) / n);
            // The dearer of the two modes.
            std::printf("exchange_cpu_us %.1f\n", 1e6 * std::max(direct.cpu, threaded.cpu) / n);
            if (withPyserial) {
                std::printf("pyserial_exchange_us %.1f\n", 1e6 * pyserial.wall / n);
                std::printf("pyserial_exchange_cpu_us %.1f\n", 1e6 * pyserial.cpu / n);
                // Over the bare loop of its own rounds.
                std::printf("pyserial_cpu_ratio %.3f\n", pyserial.cpu / barePy.cpu);
            }
            std::printf("exchange_bare_1k_us %.1f\n", 1e6 * bareLong.wall / nLong);
            std::printf("exchange_threaded_1k_us %.1f\n", 1e6 * threadedLong.wall / nLong);
            std::printf("exchange_threaded_1k_ratio %.3f\n", threadedLong.wall / bareLong.wall);

            if (options.syscalls) {
                int failures = 0;
                const auto counted = [&](SyscallCount& into) {
                    return [&into, &dir, &failures](const Loop& loop) {
                        into = CountSyscalls(dir, loop, failures);
                    };
                };
                SyscallCount sysBare, sysDirect, sysThreaded;
                const bool opened =
                    BareExchanges(sim.Link(), kCmdExchangeTable, kReplySize, kSyscallCount,
                                  counted(sysBare)) &&
                    ComponentExchanges(platform, true, kCmdExchangeTable, kReplySize, kSyscallCount,
                                       counted(sysDirect)) &&
                    ComponentExchanges(platform, false, kCmdExchangeTable, kReplySize,
                                       kSyscallCount, counted(sysThreaded));
                if (!opened || failures != 0) {
                    std::fprintf(stderr, "exchanges under strace failed: %d\n", failures);
                    result = 1;
                }
                PrintSyscalls("bare", sysBare, kSyscallCount, options.detail);
                PrintSyscalls("direct", sysDirect, kSyscallCount, options.detail);
                PrintSyscalls("threaded", sysThreaded, kSyscallCount, options.detail);
            }
        }
    }
    std::remove((dir + "/strace.txt").c_str());
    std::remove(replies.c_str());
    rmdir(dir.c_str());
    return result;
}
