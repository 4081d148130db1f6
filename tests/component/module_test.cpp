#include "control/module.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(ModuleTest, ProcessModuleIsOnePerProcess) {
    Module& a = ProcessModule();
    Module& b = ProcessModule();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(&a.platform.clock, &SystemPlatform().clock);
}

}  // namespace
}  // namespace prnctrl
