// Firmware updates on the simulated platform whose lines take their bytes at a real pace, on
// the real clock: a serial line at the rate the port sets (115200 baud for the download), a USB
// printer taking 64-byte packets and holding them off now and then, a parallel printer with a
// small buffer that it empties at its own pace. The update's pauses before its verdict pass at
// once (the module's ticks move only by its sleeps); every transfer limit runs on the real clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "control/module.h"
#include "control/prn_ctrl.h"
#include "firmware/firmware_update.h"
#include "platform/memory/memory_device.h"
#include "sim/sim_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_files.h"

namespace prnctrl {
namespace {

using Bytes = std::vector<uint8_t>;
using LinePace = MemoryFarEnd::LinePace;

struct Line {
    const char* name;
    uint32_t portType;
    uint8_t connected;
    LinePace pace;
};

struct Setup {
    Line line;
    bool direct;
};

// 16 KiB a second in packets, 300 ms without a packet taken after every 32 KiB (about 10 KiB a
// second in all); 12 KiB a second through a buffer of 4 KiB, BUSY for 200 ms every 40 KiB.
const Line kSerial{"Serial", 1, 3, MemoryFarEnd::SerialPace()};
const Line kUsb{"Usb", 3, 1, LinePace{16384, false, 64, 64, 32768, 300}};
const Line kParallel{"Parallel", 2, 2, LinePace{12288, false, 1, 4096, 40960, 200}};

std::string SetupName(const ::testing::TestParamInfo<Setup>& info) {
    return std::string(info.param.line.name) + (info.param.direct ? "Direct" : "Threaded");
}

class PacedUpdateTest : public ::testing::TestWithParam<Setup> {
protected:
    PacedUpdateTest() {
        clock.SetManualTicks(1000);
        ctrl.openLogFile(u"log");
        ctrl.put_ioMode(GetParam().direct ? 1 : 0);
        switch (GetParam().line.portType) {
            case 1:
                printer = &sim.AttachSerialPrinter(1, 9600);
                break;
            case 2:
                printer = &sim.AttachParallelPrinter(1);
                break;
            default:
                printer = &sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
                break;
        }
        printer->FarEnd().SetLinePace(GetParam().line.pace);
    }
    ~PacedUpdateTest() override { module.firmware.Stop(); }

    // Sends image and follows the update to its end; false when it did not end within 90 s.
    bool Update(const Bytes& image) {
        uint8_t result = 0;
        EXPECT_EQ(ctrl.Connect(GetParam().line.portType, result), kSOk);
        EXPECT_EQ(result, GetParam().line.connected);
        printer->AddFault(prnsim::Fault{prnsim::FaultKind::Firmware,
                                        int64_t(prnsim::FirmwareVerdict::Success), prnsim::kAnyRow,
                                        1});
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() /
            ("prnctrl_paced_" + std::to_string(::getpid()) + "_" + GetParam().line.name + ".mot");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        EXPECT_EQ(ctrl.updateVersion(path.u16string(), result), kSOk);
        EXPECT_EQ(result, 1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (module.firmware.Running() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::filesystem::remove(path);
        return !module.firmware.Running();
    }
    int16_t State() {
        int16_t state = 0;
        ctrl.get_updateState(state);
        return state;
    }

    test::FakeClock clock;
    test::MemoryFileSystem files;
    prnsim::SimPlatform sim{&clock, nullptr, nullptr};
    prnsim::SimPrinter* printer = nullptr;
    Module module{sim};
    CPrnCtrl ctrl{module};
};

INSTANTIATE_TEST_SUITE_P(Lines, PacedUpdateTest,
                         ::testing::Values(Setup{kSerial, true}, Setup{kSerial, false},
                                           Setup{kUsb, true}, Setup{kUsb, false},
                                           Setup{kParallel, true}, Setup{kParallel, false}),
                         SetupName);

Bytes Pattern(size_t size) {
    Bytes image(size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return image;
}

// 150 KB with the default limit of 5 s: 13 s on a serial line at 115200 baud, about 15 s on the
// USB and parallel printers.
TEST_P(PacedUpdateTest, An150KbUpdateGoesOutWholeAndThePrinterTakesIt) {
    const Bytes image = Pattern(150 * 1024);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Update(image)) << "still running after 90 s";
    EXPECT_EQ(State(), members::kUpdateStateSucceeded);
    EXPECT_EQ(printer->Model().DownloadedImage(), image);
    // It did take the line's time: the limits were not met by a line that took it at once.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

// A printer that answers nothing, behind a serial line at 9600 baud, in the I/O mode of the
// parameter (true: direct).
class SilentPacedLineTest : public ::testing::TestWithParam<bool> {
protected:
    SilentPacedLineTest() {
        ctrl.put_ioMode(GetParam() ? 1 : 0);
        ctrl.put_Timeout(kTimeoutMs);
        printer = &sim.AttachSerialPrinter(1, 9600);
        printer->FarEnd().SetLinePace(MemoryFarEnd::SerialPace());
    }

    static constexpr uint32_t kTimeoutMs = 500;
    test::FakeClock clock;
    prnsim::SimPlatform sim{&clock, nullptr, nullptr};
    prnsim::SimPrinter* printer = nullptr;
    Module module{sim};
    CPrnCtrl ctrl{module};
};

INSTANTIATE_TEST_SUITE_P(IoModes, SilentPacedLineTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Threaded"; });

// The time limit counts from when the request has gone out on the line, once: 1,925 bytes take
// 2 s at 9600 baud, so the member gives up 2 s + Timeout after it began, in either mode.
TEST_P(SilentPacedLineTest, AnUnansweredLongRequestTakesItsLineTimeAndTheLimitOnce) {
    uint8_t result = 0;
    ASSERT_EQ(ctrl.Connect(1, result), kSOk);
    ASSERT_EQ(result, 3);
    printer->AddFault(prnsim::Fault{prnsim::FaultKind::Silent, -1, 10, 0});
    const std::u16string value(2 * 1920, u'A');
    const uint32_t lineMs = module.ActivePort.load()->LineTimeMs(3 + 2 + 1920);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ctrl.setDevVal(10, value, result), kSOk);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    EXPECT_EQ(result, 0);  // no verdict came
    EXPECT_GE(took, lineMs + kTimeoutMs - 50);
    EXPECT_LE(took, lineMs + kTimeoutMs + 600);
}

// A limit of 1 s, and writes of 64 KiB that take 5 to 7 s on these lines: each write's limit
// counts its own line time, and the writer thread's stall detection the bytes that keep moving.
TEST_P(PacedUpdateTest, AWriteThatTakesLongerThanTimeoutOnTheLineStillGoesOut) {
    ctrl.put_Timeout(1000);
    const Bytes image = Pattern(70000);
    ASSERT_TRUE(Update(image)) << "still running after 90 s";
    EXPECT_EQ(State(), members::kUpdateStateSucceeded);
    EXPECT_EQ(printer->Model().DownloadedImage(), image);
    EXPECT_EQ(module.firmware.SentBytes(), image.size());
}

}  // namespace
}  // namespace prnctrl
