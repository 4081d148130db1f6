// What the firmware update's send costs over the bare line: a 4 MiB image sent through the
// serial port to prnsim on a pseudo-terminal, in direct and in threaded mode, against a bare
// write of the same bytes to the same pseudo-terminal read by the same simulator (a process of
// its own). The send phase runs from updateVersion's return to the end of the send; the pauses
// before the verdict are cut short. Also the peak resident memory of the process during the
// update above its level before it, less the image's own size. And the port's own part of it:
// the image installed as the transmit ring of a threaded port and sent by its writer, as the
// update sends it, without the update around it, against a bare write of the same bytes.
// Prints one figure a line as "name value".

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/prnsim_process.h"
#include "control/cmd_table.h"
#include "control/codecs.h"
#include "control/exchange.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "firmware/firmware_update.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "ports/uart_port.h"
#include "sim/printer_model.h"
#include "tests/support/process_status.h"

namespace prnctrl {
namespace {

constexpr size_t kImageSize = 4u << 20;
constexpr int kRounds = 3;
// prnsim ends a download once the line has been quiet this long; a little more for safety.
constexpr auto kDownloadSettle = std::chrono::milliseconds(800);

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Starts the peak over again at the current resident size; false where the system cannot.
bool ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// The bare baseline: the download command at the printer's rate, its echo, then the image at the
// download rate in writes of at most 64 KiB. Returns the seconds of the image's writes, or a
// negative number on failure.
double BareSend(const std::string& path, const std::vector<uint8_t>& image) {
    const int fd = bench::OpenRawLine(path, B9600);
    if (fd < 0) return -1;
    const std::vector<uint8_t> command = *HexTextToBytes(CmdTable[kCmdFirmwareDownload]);
    double seconds = -1;
    uint8_t echo[8];
    size_t got = 0;
    if (write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size())) {
        while (got < command.size()) {
            const ssize_t n = read(fd, echo + got, command.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    if (got == command.size()) {
        bench::SetRawRate(fd, B115200);
        const auto start = Clock::now();
        size_t sent = 0;
        while (sent < image.size()) {
            const size_t piece = std::min<size_t>(image.size() - sent, kUpdatePieceBytes);
            const ssize_t n = write(fd, image.data() + sent, piece);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        if (sent == image.size()) seconds = Seconds(start);
    }
    close(fd);
    return seconds;
}

struct UpdateFigures {
    double seconds = -1;
    long peakOverKib = -1;
};

// One update through the component, stopped once the image went out.
UpdateFigures ComponentSend(Platform& platform, const std::u16string& imagePath, bool direct) {
    UpdateFigures f;
    Module module(platform);
    CPrnCtrl ctrl(module);
    ctrl.put_ioMode(direct ? 1 : 0);
    uint8_t result = 0;
    ctrl.Connect(1, result);
    if (result != 3) return f;
    const bool peakReset = ResetPeak();
    const long before = test::StatusKib("VmRSS");
    ctrl.updateVersion(imagePath, result);
    if (result != 1) return f;
    const auto start = Clock::now();
    while (module.firmware.Phase() == UpdatePhase::Sending) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = Seconds(start);
    module.firmware.Stop();
    if (module.firmware.SentBytes() == kImageSize) f.seconds = seconds;
    if (peakReset)
        f.peakOverKib = test::StatusKib("VmHWM") - before - static_cast<long>(kImageSize / 1024);
    return f;
}

// The port's send alone: the download command through a threaded serial port, the line at the
// download rate, then the image installed as the transmit ring and sent by the writer, followed
// as the update follows it, up to the writer's report that the ring is empty. Returns the
// seconds of the send, or a negative number on failure.
double PortSend(Platform& platform, std::vector<uint8_t>& image) {
    Module module(platform);
    CUartPort& port = module.serialPort;
    PortOpenParams p;
    p.portIndex = 1;
    p.readTimeout = module.properties.Timeout;
    p.writeTimeout = module.properties.Timeout;
    p.line = PortLineSettings{9600, 8, 0, 0, kFlowDsrDtr};
    if (!port.OpenPort(&p, OpenOptions::kKeepMode)) return -1;
    module.ActivePort = &port;
    double seconds = -1;
    if (SendCommand(module, kCmdFirmwareDownload) && port.SetBaud(kUpdateBaud)) {
        port.ReopenPort(true);
        const uint32_t size = static_cast<uint32_t>(image.size());
        const PortRing ring{image.data(), size, size, 0, static_cast<int32_t>(size), 0};
        PortRing own;
        const auto start = Clock::now();
        if (port.SwapWriteRing(&ring, own)) {
            port.ResumeWriter();
            bool failed = false;
            uint32_t stalledMs = 0;
            for (;;) {
                const int32_t left = port.TransmitRing().count;
                if (left <= 0) break;
                if ((port.Status() & PS_IO_ERROR) || stalledMs >= module.properties.Timeout) {
                    failed = true;
                    break;
                }
                stalledMs =
                    port.WaitTransmitChange(left, kUpdateSliceMs) ? 0 : stalledMs + kUpdateSliceMs;
            }
            if (!failed && port.WaitRing(RingWait::kTransmitEmpty, module.properties.Timeout)) {
                seconds = Seconds(start);
            }
            EndExchange(module);
            PortRing replaced;
            port.SwapWriteRing(&own, replaced);
        }
    }
    module.CloseActivePort();
    return seconds;
}

// An update at a real line's pace: prnsim takes the image at 115200 baud's pace. The send runs
// from updateVersion's return to the moment the printer took the image's last byte (prnsim
// reports the image once it has been quiet for its idle time). Seconds, or negative on failure.
double LineSend(Platform& platform, bench::Simulator& sim, const std::u16string& imagePath,
                size_t imageSize, bool direct) {
    Module module(platform);
    CPrnCtrl ctrl(module);
    ctrl.put_ioMode(direct ? 1 : 0);
    uint8_t result = 0;
    ctrl.Connect(1, result);
    if (result != 3) return -1;
    ctrl.updateVersion(imagePath, result);
    if (result != 1) return -1;
    const auto start = Clock::now();
    const std::string report = "firmware-image " + std::to_string(imageSize) + " bytes";
    const auto lineMs = imageSize * 10 * 1000 / kUpdateBaud;
    const auto taken = sim.WaitFor(report, static_cast<int>(lineMs * 2 + 10000));
    module.firmware.Stop();
    if (!taken) return -1;
    const auto lastByte = *taken - std::chrono::milliseconds(prnsim::kDownloadIdleMs);
    return std::chrono::duration<double>(lastByte - start).count();
}

}  // namespace
}  // namespace prnctrl

int main() {
    using namespace prnctrl;
    char dirTemplate[] = "/tmp/prnctrl-firmware-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    const std::string imagePath = dir + "/image.mot";
    std::vector<uint8_t> image(kImageSize);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + i / 977);
    std::ofstream(imagePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));

    int exitCode = 0;
    {
        bench::Simulator sim(dir);
        if (!sim.Ready()) {
            std::fprintf(stderr, "prnsim did not start (%s)\n", PRNSIM_PATH);
            return 1;
        }
        setenv("PRNCTRL_COM1", sim.Link().c_str(), 1);
        Platform& platform = SystemPlatform();
        const std::u16string widePath = Utf8ToUtf16(imagePath);
        double bare = 0, direct = 0, threaded = 0, sendBare = 0, sendThreaded = 0;
        long peak = 0;
        for (int round = 0; round < kRounds && exitCode == 0; ++round) {
            const double b = BareSend(sim.Link(), image);
            std::this_thread::sleep_for(kDownloadSettle);
            const UpdateFigures d = ComponentSend(platform, widePath, true);
            std::this_thread::sleep_for(kDownloadSettle);
            const UpdateFigures t = ComponentSend(platform, widePath, false);
            std::this_thread::sleep_for(kDownloadSettle);
            const double sb = BareSend(sim.Link(), image);
            std::this_thread::sleep_for(kDownloadSettle);
            const double st = PortSend(platform, image);
            std::this_thread::sleep_for(kDownloadSettle);
            if (b < 0 || d.seconds < 0 || t.seconds < 0 || sb < 0 || st < 0) {
                std::fprintf(stderr,
                             "a send failed (bare %.3f, direct %.3f, threaded %.3f, port bare "
                             "%.3f, port threaded %.3f)\n",
                             b, d.seconds, t.seconds, sb, st);
                exitCode = 1;
                break;
            }
            bare += b;
            direct += d.seconds;
            threaded += t.seconds;
            sendBare += sb;
            sendThreaded += st;
            peak = std::max({peak, d.peakOverKib, t.peakOverKib});
        }
        if (exitCode == 0) {
            std::printf("firmware_bare_ms %.1f\n", bare * 1000 / kRounds);
            std::printf("firmware_direct_ms %.1f\n", direct * 1000 / kRounds);
            std::printf("firmware_threaded_ms %.1f\n", threaded * 1000 / kRounds);
            std::printf("firmware_direct_ratio %.2f\n", direct / bare);
            std::printf("firmware_threaded_ratio %.2f\n", threaded / bare);
            std::printf("firmware_peak_rss_over_image_kib %ld\n", peak);
            std::printf("send_bare_ms %.1f\n", sendBare * 1000 / kRounds);
            std::printf("send_threaded_ms %.1f\n", sendThreaded * 1000 / kRounds);
            std::printf("send_threaded_ratio %.2f\n", sendThreaded / sendBare);
        }
    }
    // The same update on a line with a real pace: 150 KB at 115200 baud, 10 bits a byte.
    constexpr size_t kLineImageSize = 150 * 1024;
    const std::string lineDir = dir + "/line";
    const std::string lineImagePath = dir + "/line.mot";
    if (exitCode == 0 && mkdir(lineDir.c_str(), 0700) == 0) {
        std::ofstream(lineImagePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(kLineImageSize));
        bench::Simulator sim(lineDir, {}, true);
        if (!sim.Ready()) {
            std::fprintf(stderr, "paced prnsim did not start (%s)\n", PRNSIM_PATH);
            exitCode = 1;
        } else {
            setenv("PRNCTRL_COM1", sim.Link().c_str(), 1);
            const double lineSeconds = static_cast<double>(kLineImageSize) * 10 / kUpdateBaud;
            const std::u16string widePath = Utf8ToUtf16(lineImagePath);
            const double d = LineSend(SystemPlatform(), sim, widePath, kLineImageSize, true);
            std::this_thread::sleep_for(kDownloadSettle);
            const double t = LineSend(SystemPlatform(), sim, widePath, kLineImageSize, false);
            if (d < 0 || t < 0) {
                std::fprintf(stderr, "a paced send failed (direct %.3f, threaded %.3f)\n", d, t);
                exitCode = 1;
            } else {
                std::printf("firmware_line_ms %.1f\n", lineSeconds * 1000);
                std::printf("firmware_line_direct_ms %.1f\n", d * 1000);
                std::printf("firmware_line_threaded_ms %.1f\n", t * 1000);
                std::printf("firmware_line_direct_ratio %.3f\n", d / lineSeconds);
                std::printf("firmware_line_threaded_ratio %.3f\n", t / lineSeconds);
            }
        }
        std::remove(lineImagePath.c_str());
        rmdir(lineDir.c_str());
    }
    std::remove(imagePath.c_str());
    rmdir(dir.c_str());
    return exitCode;
}
