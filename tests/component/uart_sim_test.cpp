// The serial port against the simulator's printer on its simulated platform: the printer sees
// the reset pulse train as one restart, shows its readiness on DSR, and answers the probe.
#include <gtest/gtest.h>

#include "control/cmd_table.h"
#include "control/exchange.h"
#include "control/module.h"
#include "ports/uart_port.h"
#include "sim/sim_platform.h"
#include "tests/support/fake_clock.h"

namespace prnctrl::test {
namespace {

// Every test attaches its printer at serial port 1, so portIndex has to stay 1. Only flow differs
// between the tests.
PortOpenParams Line(uint8_t flow) {
    PortOpenParams p;
    p.portIndex = 1;
    p.readTimeout = 300;
    p.writeTimeout = 300;
    p.line = PortLineSettings{9600, 8, 0, 0, flow};
    return p;
}

TEST(UartSimTest, ResetPulseTrainIsOneRestartOfThePrinter) {
    FakeClock clock;
    clock.SetManualTicks(5000);  // the pulses' pauses cost no time
    prnsim::SimPlatform sim(clock);
    prnsim::SimPrinter& printer = sim.AttachSerialPrinter(1);
    PortShared shared;
    CUartPort port(sim, shared);
    const PortOpenParams p = Line(kFlowDsrDtr);
    ASSERT_TRUE(port.OpenPort(&p, OpenOptions::kDirect));
    // Counted after the open, so the difference covers ResetDevice alone.
    const int before = printer.Model().Restarts();
    EXPECT_TRUE(port.ResetDevice());
    EXPECT_EQ(printer.Model().Restarts(), before + 1);
    EXPECT_FALSE(printer.FarEnd().Dtr());
}

TEST(UartSimTest, SetLineFollowsThePrintersDsr) {
    FakeClock clock;
    clock.SetManualTicks(5000);
    prnsim::SimPlatform sim(clock);
    prnsim::SimPrinter& printer = sim.AttachSerialPrinter(1);
    PortShared shared;
    CUartPort port(sim, shared);
    const PortOpenParams p = Line(0);
    ASSERT_TRUE(port.OpenPort(&p, OpenOptions::kDirect));
    EXPECT_TRUE(port.SetLine(1));  // a powered printer shows DSR
    // The result says whether DSR shows the wanted level. A failed call leaves LineValue at the
    // last level that was met: 1 here, 0 after the power is off.
    EXPECT_FALSE(port.SetLine(0)) << "DSR stays on while the printer is powered";
    EXPECT_EQ(port.LineValue(), 1);
    printer.Model().SetPowerOff(true);
    EXPECT_TRUE(port.SetLine(0));
    EXPECT_FALSE(port.SetLine(1));
    EXPECT_EQ(port.LineValue(), 0);
}

class UartSimExchangeTest : public ::testing::TestWithParam<OpenOptions> {};

TEST_P(UartSimExchangeTest, ProbeAndDataReplyThroughTheSimulatedPrinter) {
    prnsim::SimPlatform sim;
    sim.AttachSerialPrinter(1, 9600);
    Module module(sim);
    module.properties.Timeout = 300;
    // The port shares module.portShared instead of a PortShared of its own. ProbeDevice and
    // SendCommand are given the module alone and reach this port through ActivePort.
    CUartPort port(sim, module.portShared);
    const PortOpenParams p = Line(kFlowDsrDtr);
    ASSERT_TRUE(port.OpenPort(&p, GetParam()));
    module.ActivePort = &port;
    EXPECT_TRUE(ProbeDevice(module));
    std::vector<uint8_t> reply;
    EXPECT_TRUE(SendCommand(module, kCmdExchangeTable, &reply));
    EXPECT_FALSE(reply.empty());
    // ActivePort is a plain pointer to a local. port is declared after module and so destroyed
    // before it, and clearing the pointer first keeps the module from holding a dead port.
    module.ActivePort = nullptr;
    port.ClosePort();
}

INSTANTIATE_TEST_SUITE_P(Modes, UartSimExchangeTest,
                         ::testing::Values(OpenOptions::kDirect, OpenOptions::kKeepMode),
                         [](const ::testing::TestParamInfo<OpenOptions>& info) {
                             // Each value except kDirect is named "Threaded", so a third mode in
                             // the list would give two tests the same name, which gtest does not
                             // accept.
                             return info.param == OpenOptions::kDirect ? "Direct" : "Threaded";
                         });

}  // namespace
}  // namespace prnctrl::test
