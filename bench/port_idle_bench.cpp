// CPU that a port costs while it waits: an open threaded port left idle, and a direct read
// waiting on a silent line. Both run on a raw pseudo-terminal through the system's devices.
// Prints one figure a line as "name value".
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/utf.h"
#include "ports/port_base.h"

namespace prnctrl {
namespace {

class BenchPort final : public CBPort {
public:
    BenchPort(Platform& platform, PortShared& shared, std::u16string path)
        : CBPort(platform, shared, kPortSerial), path_(std::move(path)) {}
    bool OpenPort(const PortOpenParams* params, OpenOptions options) override {
        if (IsOpen()) return false;
        ApplyParams(params);
        return OpenDevice(path_, options);
    }

private:
    std::u16string path_;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Percent of one core used by the whole process while body runs.
template <typename Body>
double CpuPercent(Body body) {
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    body();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    return 100.0 * (CpuSeconds() - cpu0) / wall;
}

struct Pty {
    Pty() {
        int slave = -1;
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        close(slave);
        path = Utf8ToUtf16(name);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    int master = -1;
    std::u16string path;
};

}  // namespace
}  // namespace prnctrl

int main() {
    using namespace prnctrl;
    Pty pty;
    if (pty.master < 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    PortShared shared;
    BenchPort port(SystemPlatform(), shared, pty.path);

    // Threaded, both threads paused as every exchange leaves them.
    if (!port.OpenPort(nullptr, OpenOptions::kLocked)) {
        std::fprintf(stderr, "threaded open failed\n");
        return 1;
    }
    const double idle = CpuPercent([] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
    // Threaded with both threads released and nothing to do (the writer's idle passes).
    port.ResumeReader();
    port.ResumeWriter();
    const double resumed = CpuPercent([] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
    port.ClosePort();

    PortOpenParams params;
    params.readTimeout = 2000;
    if (!port.OpenPort(&params, OpenOptions::kDirect)) {
        std::fprintf(stderr, "direct open failed\n");
        return 1;
    }
    bool timedOut = false;
    const double direct = CpuPercent([&] {
        uint8_t buffer[8];
        uint32_t count = 0;
        timedOut = !port.ReadPort(buffer, sizeof buffer, count);
    });
    port.ClosePort();
    if (!timedOut) {
        std::fprintf(stderr, "the silent read did not time out\n");
        return 1;
    }

    std::printf("idle_threaded_cpu_pct %.3f\n", idle);
    std::printf("idle_threaded_resumed_cpu_pct %.3f\n", resumed);
    std::printf("direct_wait_cpu_pct %.3f\n", direct);
    return 0;
}
