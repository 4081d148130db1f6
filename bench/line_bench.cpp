// The journeys people wait for, at a real line's pace: prnsim (not --instant) moves the bytes
// of its pseudo-terminal at the pace of the rate the line is set to, 10 bits a byte, and the
// control drives it through its members, in direct and in threaded mode. Each journey's time
// over the time its bytes take on the line, so that 1.0 is the line itself and the rest is the
// printer's turnaround and the component's own:
//   connect: Connect at 9600 to a printer at 38400. The first probe is not answered, the line
//     is set to 38400 and the probe is sent again. The Connect's time less the time limit the
//     first probe waits in silence (Timeout), over the first probe's line time at 9600 and the
//     second probe's and its echo's at 38400.
//   settings write: setEDS of a 3000-byte block at 9600, over the command's, the block's and
//     the verdict's line time.
//   tables write: an exchange-table image of about 1.2 KiB written by setExchgTblInfo at 9600,
//     over the request's and the verdict's line time.
// Each figure is the dearer of the two modes; each mode's own is printed too.
// Prints one figure a line as "name value".
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/prnsim_process.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "platform/platform.h"
#include "sim/images.h"
#include "tests/support/settings_record.h"

namespace prnctrl {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kCom = 43;
constexpr int kRounds = 2;
// What the first, unanswered probe of a Connect waits after its line time.
constexpr uint32_t kConnectTimeoutMs = 300;
// The limit of the member journeys: shorter than their line time, which the limits count.
constexpr uint32_t kMemberTimeoutMs = 800;
constexpr size_t kSettingsBytes = 3000;
constexpr size_t kCommandBytes = 3;    // setEDS's command, 1D 02 12
constexpr size_t kProbeBytes = 10;     // command 15
constexpr size_t kTableHeadBytes = 5;  // 1D 02 63 and the image's length
constexpr size_t kVerdictBytes = 1;

// Seconds that bytes take on a line of baud, 10 bits a byte.
double LineSeconds(size_t bytes, uint32_t baud) {
    return static_cast<double>(bytes) * 10 / baud;
}

// A control on its own module, its COM port the simulator's link, in one I/O mode.
struct Control {
    Control(bool direct, uint32_t timeoutMs) {
        ctrl.put_LPTPortIdx(kCom);
        ctrl.put_Timeout(timeoutMs);
        ctrl.put_ioMode(direct ? 1 : 0);
    }
    ~Control() { module.CloseActivePort(); }
    bool Connect() {
        uint8_t result = 0;
        ctrl.Connect(1, result);
        return result == 3;
    }
    Module module{SystemPlatform()};
    CPrnCtrl ctrl{module};
};

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One journey's figures: its seconds over its line seconds, per mode and for the dearer.
struct Journey {
    const char* name;
    double lineSeconds = 0;
    double seconds[2] = {0, 0};  // direct, threaded: the sum over the rounds
    bool failed = false;
};

// Connect at 9600 to the printer at 38400; the seconds beyond the silent probe's limit, or a
// negative number on failure.
double ConnectRetry(bool direct) {
    Control c(direct, kConnectTimeoutMs);
    c.ctrl.put_baud(9600);
    const auto start = Clock::now();
    const bool ok = c.Connect();
    const double seconds = Since(start);
    uint32_t baud = 0;
    c.ctrl.get_baud(baud);
    return ok && baud == 38400 ? seconds - kConnectTimeoutMs / 1000.0 : -1;
}

double SettingsWrite(bool direct, const std::u16string& text) {
    Control c(direct, kMemberTimeoutMs);
    if (!c.Connect()) return -1;
    uint8_t verdict = 0;
    const auto start = Clock::now();
    c.ctrl.setEDS(text, static_cast<int32_t>(text.size()), verdict);
    const double seconds = Since(start);
    return verdict == 2 ? seconds : -1;
}

// The image of four tables of 250 data bytes and an item each; its length into imageBytes.
double TablesWrite(bool direct, size_t& imageBytes) {
    Control c(direct, kMemberTimeoutMs);
    if (!c.Connect()) return -1;
    std::u16string data;
    for (int i = 0; i < 250; ++i) data += (i % 2) ? u"5A" : u"A5";
    uint8_t r = 0;
    c.ctrl.setExchgTblInfo(-1, 0, u"", r);
    for (int16_t table = 1; table <= 4 && r == 2; ++table) {
        for (const auto& [item, text] : std::vector<std::pair<int16_t, std::u16string>>{
                 {-1, u""}, {-2, data}, {-3, u"41;01;42"}}) {
            c.ctrl.setExchgTblInfo(table, item, text, r);
            if (r != 2) break;
        }
    }
    if (r != 2) return -1;
    const auto start = Clock::now();
    c.ctrl.setExchgTblInfo(-2, 0, u"", r);
    const double seconds = Since(start);
    imageBytes = c.module.TheExchgTbl.Length();
    return r == 2 ? seconds : -1;
}

// Runs journey once per mode and round into j; the simulator of dir with its options.
void Run(Journey& j, const std::string& dir, const std::vector<std::string>& simOptions,
         const std::function<double(bool)>& journey) {
    if (mkdir(dir.c_str(), 0700) != 0) {
        j.failed = true;
        return;
    }
    {
        bench::Simulator sim(dir, {}, true, simOptions);
        if (!sim.Ready()) {
            std::fprintf(stderr, "paced prnsim did not start (%s)\n", PRNSIM_PATH);
            j.failed = true;
        } else {
            setenv(("PRNCTRL_COM" + std::to_string(kCom)).c_str(), sim.Link().c_str(), 1);
            for (int round = 0; round < kRounds && !j.failed; ++round) {
                for (const int mode : {0, 1}) {
                    const double s = journey(mode == 0);
                    if (s < 0) {
                        std::fprintf(stderr, "%s failed (%s)\n", j.name,
                                     mode == 0 ? "direct" : "threaded");
                        j.failed = true;
                        break;
                    }
                    j.seconds[mode] += s;
                }
            }
        }
    }
    rmdir(dir.c_str());
}

void Print(const Journey& j) {
    if (j.failed || j.lineSeconds <= 0) return;
    const double direct = j.seconds[0] / kRounds / j.lineSeconds;
    const double threaded = j.seconds[1] / kRounds / j.lineSeconds;
    std::printf("%s_line_ms %.1f\n", j.name, j.lineSeconds * 1000);
    std::printf("%s_line_direct_ms %.1f\n", j.name, j.seconds[0] / kRounds * 1000);
    std::printf("%s_line_threaded_ms %.1f\n", j.name, j.seconds[1] / kRounds * 1000);
    std::printf("%s_line_direct_ratio %.3f\n", j.name, direct);
    std::printf("%s_line_threaded_ratio %.3f\n", j.name, threaded);
    std::printf("%s_line_ratio %.3f\n", j.name, std::max(direct, threaded));
}

}  // namespace
}  // namespace prnctrl

int main(int argc, char** argv) {
    using namespace prnctrl;
    if (argc > 1) {
        std::fputs(
            "usage: line_bench\n"
            "\n"
            "Times Connect's retry at 38400, a 3000-byte setEDS and a 1.2 KiB exchange-table\n"
            "image at 9600 over a paced prnsim, in both I/O modes, against their bytes' line\n"
            "time, and prints one figure a line as \"name value\".\n",
            std::strcmp(argv[1], "--help") == 0 ? stdout : stderr);
        return std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    char dirTemplate[] = "/tmp/prnctrl-line-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;

    Journey connect{"connect"};
    connect.lineSeconds = LineSeconds(kProbeBytes, 9600) + LineSeconds(2 * kProbeBytes, 38400);
    Run(connect, dir + "/connect", {"--baud", "38400"}, ConnectRetry);

    Journey settings{"settings_write"};
    const std::u16string text = test::DecimalTriplets(test::GoodSettingsBlock(kSettingsBytes - 24));
    settings.lineSeconds = LineSeconds(kCommandBytes + kSettingsBytes + kVerdictBytes, 9600);
    Run(settings, dir + "/settings", {}, [&](bool direct) { return SettingsWrite(direct, text); });

    Journey tables{"tables_write"};
    size_t imageBytes = 0;
    Run(tables, dir + "/tables", {}, [&](bool direct) { return TablesWrite(direct, imageBytes); });
    tables.lineSeconds = LineSeconds(kTableHeadBytes + imageBytes + kVerdictBytes, 9600);

    Print(connect);
    Print(settings);
    Print(tables);
    if (!tables.failed) std::printf("tables_write_image_bytes %zu\n", imageBytes);
    rmdir(dir.c_str());
    return connect.failed || settings.failed || tables.failed ? 1 : 0;
}
