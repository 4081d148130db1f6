#include "control/module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "control/prn_ctrl.h"
#include "sim/sim_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_files.h"

namespace prnctrl {
namespace {

TEST(ModuleTest, PortsAreBuiltClosedWithTheirTypeCodes) {
    prnsim::SimPlatform sim;
    Module module(sim);
    EXPECT_EQ(module.usbPort.PortType(), kPortUsb);
    EXPECT_EQ(module.parallelPort.PortType(), kPortParallel);
    EXPECT_EQ(module.serialPort.PortType(), kPortSerial);
    EXPECT_EQ(module.parallelPort.NegotiatedMode(), kEcpModeCompatibility);
    for (const CBPort* port : {static_cast<const CBPort*>(&module.usbPort),
                               static_cast<const CBPort*>(&module.parallelPort),
                               static_cast<const CBPort*>(&module.serialPort)}) {
        EXPECT_FALSE(port->IsOpen());
    }
    EXPECT_EQ(module.ActivePort.load(), nullptr);
}

// Unloading with a connection and an open log: each port closes its device, stopping its
// threads, and the log writes out what it still holds.
TEST(ModuleTest, TeardownClosesThePortAndWritesOutTheLog) {
    for (uint8_t direct : {1, 0}) {
        test::FakeClock clock;
        test::MemoryFileSystem files;
        prnsim::SimPlatform sim{&clock, &files, nullptr};
        prnsim::SimPrinter& com1 = sim.AttachSerialPrinter(1, 9600);
        {
            Module module(sim);
            CPrnCtrl ctrl(module);
            ctrl.openLogFile(u"log");
            ctrl.put_ioMode(direct);
            uint8_t result = 0;
            ctrl.Connect(1, result);
            ASSERT_EQ(result, 3);
            ASSERT_TRUE(com1.FarEnd().IsOpen());
            EXPECT_EQ(module.serialPort.ThreadsRunning(), direct == 0);
            EXPECT_EQ(files.Contents(u"log"), "");
        }
        EXPECT_FALSE(com1.FarEnd().IsOpen());
        const std::string log = files.Contents(u"log");
        EXPECT_NE(log.find("Connect device ver 2.0.0.7\r\n"), std::string::npos);
        EXPECT_NE(log.find("Read Data\r\n"), std::string::npos);
    }
}

TEST(ModuleTest, CloseActivePortClosesAndForgets) {
    prnsim::SimPlatform sim;
    prnsim::SimPrinter& lpt = sim.AttachParallelPrinter(1);
    Module module(sim);
    module.CloseActivePort();  // nothing to do
    CPrnCtrl ctrl(module);
    uint8_t result = 0;
    ctrl.Connect(2, result);
    ASSERT_EQ(result, 2);
    module.CloseActivePort();
    EXPECT_EQ(module.ActivePort.load(), nullptr);
    EXPECT_FALSE(module.parallelPort.IsOpen());
    EXPECT_FALSE(lpt.FarEnd().IsOpen());
}

// A file of a firmware image under the system's temporary folder, removed again at the end.
class ImageFile {
public:
    ImageFile()
        : path_(std::filesystem::temp_directory_path() /
                ("prnctrl_module_" + std::to_string(::getpid()) + ".mot")) {
        std::ofstream(path_, std::ios::binary) << std::string(1000, 'S');
    }
    ~ImageFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    std::u16string Path() const { return path_.u16string(); }

private:
    std::filesystem::path path_;
};

// The library may go only when no thread of it is left: an update thread that has cleared the
// port still runs until it returns, and a join under the unload's loader lock would never end.
TEST(ModuleTest, UnloadWaitsUntilNoUpdateThreadExists) {
    ImageFile image;
    // On the real clock the update pauses 5 s before its verdict: its thread is there meanwhile.
    prnsim::SimPlatform sim;
    sim.AttachParallelPrinter(1);
    Module module(sim);
    CPrnCtrl ctrl(module);
    uint8_t result = 0;
    ctrl.Connect(2, result);
    ASSERT_EQ(result, 2);
    EXPECT_FALSE(module.CanUnload());
    ASSERT_EQ(ctrl.updateVersion(image.Path(), result), kSOk);
    ASSERT_EQ(result, 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (module.firmware.Phase() != UpdatePhase::AwaitingVerdict &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(module.firmware.Phase(), UpdatePhase::AwaitingVerdict);
    EXPECT_FALSE(module.CanUnload());
    // The port cleared as the thread's end clears it, with the thread still there.
    module.CloseActivePort();
    EXPECT_FALSE(module.CanUnload());
    EXPECT_TRUE(module.HoldsThreads());
    module.firmware.Stop();
    EXPECT_TRUE(module.CanUnload());
    EXPECT_FALSE(module.HoldsThreads());
}

TEST(ModuleTest, AnUpdateThatEndedByItselfIsJoinedBeforeTheUnloadIsAllowed) {
    ImageFile image;
    test::FakeClock clock;
    clock.SetManualTicks(1000);
    prnsim::SimPlatform sim{clock};
    sim.AttachParallelPrinter(1);
    Module module(sim);
    CPrnCtrl ctrl(module);
    ctrl.put_ioMode(0);
    uint8_t result = 0;
    ctrl.Connect(2, result);
    ASSERT_EQ(result, 2);
    // A threaded port's reader and writer are threads of the module too.
    EXPECT_TRUE(module.HoldsThreads());
    ASSERT_EQ(ctrl.updateVersion(image.Path(), result), kSOk);
    ASSERT_EQ(result, 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (module.firmware.Running() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(module.firmware.Running());
    EXPECT_EQ(module.ActivePort.load(), nullptr);
    // Done, and not yet joined.
    EXPECT_TRUE(module.firmware.ThreadExists());
    EXPECT_TRUE(module.CanUnload());
    EXPECT_FALSE(module.firmware.ThreadExists());
    EXPECT_FALSE(module.HoldsThreads());
}

// The module makes its firmware update at the first updateVersion; until then every look at the
// update, and every stop or wait, is that of an update that never ran.
TEST(ModuleTest, BeforeTheFirstUpdateItsLooksAreThoseOfAnUpdateThatNeverRan) {
    prnsim::SimPlatform sim;
    Module module(sim);
    CPrnCtrl ctrl(module);
    EXPECT_FALSE(module.firmware.Running());
    EXPECT_FALSE(module.firmware.ThreadExists());
    EXPECT_FALSE(module.firmware.ImageFile().known);
    EXPECT_FALSE(module.firmware.ImagePath().has_value());
    EXPECT_FALSE(ctrl.UpdateImageFile().has_value());
    const UpdateProgress progress = ctrl.GetUpdateProgress();
    EXPECT_EQ(progress.phase, UpdatePhase::Idle);
    EXPECT_EQ(progress.ending, UpdateEnding::None);
    EXPECT_EQ(progress.sentBytes, 0u);
    EXPECT_EQ(progress.imageSize, 0u);
    int16_t state = -9;
    EXPECT_EQ(ctrl.get_updateState(state), kSOk);
    EXPECT_EQ(state, 0);
    ctrl.StopUpdate();
    ctrl.WaitForUpdate();
    module.firmware.RequestStop();
    module.firmware.Wait();
    EXPECT_TRUE(module.CanUnload());
    EXPECT_FALSE(module.HoldsThreads());
}

TEST(ModuleTest, ProcessModuleIsOnePerProcess) {
    Module& a = ProcessModule();
    Module& b = ProcessModule();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(&a.platform.clock, &SystemPlatform().clock);
}

}  // namespace
}  // namespace prnctrl
