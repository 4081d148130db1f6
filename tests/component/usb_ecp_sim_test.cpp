// The USB and parallel ports against simulated printers that answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/ecp_port.h"
#include "ports/usb_port.h"
#include "sim/sim_platform.h"
#include "tests/support/fake_clock.h"

namespace prnctrl::test {
namespace {

// Probe expects these ten bytes back unchanged, so the array is both the command and the wanted
// reply.
const std::vector<uint8_t> kProbe = {0x1D, 0x1A, 0x1B, 0x1C, 0x1D, 0x4D, 0x4F, 0x44, 0x45, 0x00};

// Sends the probe command and reads its echo back.
bool Probe(CBPort& port) {
    uint32_t count = 0;
    if (!port.WritePort(kProbe.data(), static_cast<uint32_t>(kProbe.size()), count) ||
        count != kProbe.size()) {
        return false;
    }
    std::vector<uint8_t> echo(kProbe.size());
    // The buffer is as long as the probe, so a shorter reply is caught by count, and a wrong byte
    // by the comparison.
    if (!port.ReadPort(echo.data(), static_cast<uint32_t>(echo.size()), count)) return false;
    return count == kProbe.size() && echo == kProbe;
}

class UsbPortSimTest : public ::testing::Test {
protected:
    UsbPortSimTest() { clock.SetManualTicks(0); }
    bool Open() {
        PortOpenParams p;
        p.readTimeout = 2000;
        p.writeTimeout = 2000;
        return port.OpenPort(&p, OpenOptions::kDirect);
    }

    // Order matters: sim is built from clock, and port from sim and shared. Destruction runs the
    // other way, so the port goes while the platform it uses still exists.
    FakeClock clock;
    prnsim::SimPlatform sim{clock};
    PortShared shared;
    CUSBPort port{sim, shared};
};

TEST_F(UsbPortSimTest, FiltersByIdsAndTalksToThePrinter) {
    sim.AttachUsbPrinter(0x04B8, 0x0202);
    sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
    // SetIds takes the PID first, while AttachUsbPrinter takes the VID first, hence the swapped
    // order of the same two numbers.
    port.SetIds(0x0C3D, 0x1A2B);
    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), sim.UsbPath(1));
    EXPECT_TRUE(Probe(port));
    EXPECT_EQ(sim.Printer(sim.UsbPath(1))->Model().RequestCount(), 1u);
    EXPECT_TRUE(port.CheckConnected());
}

TEST_F(UsbPortSimTest, FirmwareStyleReopenFindsThePrinterThatCameBackAttached) {
    sim.AttachUsbPrinter(0x1A2B, 0x0C3D, {.link = UsbLink::Detached});
    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), sim.UsbPath(0));
    // The printer re-enumerates under a new interface while the old one is detached.
    sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
    // With zero identifiers both printers pass the filter, so the link alone decides: printer 0 is
    // detached and the reopen has to take printer 1.
    port.SetIds(0, 0);
    const uint32_t start = clock.TickCount();
    ASSERT_TRUE(port.ReopenPort(true));
    // The manual clock moves by what the port waits, so an exact match means one pause and no
    // further waiting.
    EXPECT_EQ(clock.TickCount() - start, kUsbReopenPauseMs);
    EXPECT_EQ(port.RememberedPath(), sim.UsbPath(1));
    EXPECT_TRUE(Probe(port));
}

TEST_F(UsbPortSimTest, PrinterTheListDoesNotNameIsNeverTried) {
    sim.AttachUsbPrinter(0x1A2B, 0x0C3D, {.listed = false});
    EXPECT_FALSE(Open());
    // The simulated device exists, but a path reaches the port only through the list, so not even
    // a failed open is recorded.
    EXPECT_TRUE(sim.Devices().OpenAttempts().empty());
}

TEST_F(UsbPortSimTest, DriverRequestsReachThePrinter) {
    prnsim::SimPrinter& printer = sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
    ASSERT_TRUE(Open());

    uint8_t status = 0;
    uint32_t size = 1;
    ASSERT_TRUE(port.GetPortStatus(&status, size));
    EXPECT_FALSE(status & prnsim::kUsbPaperEmpty);
    printer.Model().SetPaperEmpty(true);
    // size is the capacity on the way in and the byte count on the way out, so it is set again
    // before each request.
    size = 1;
    ASSERT_TRUE(port.GetPortStatus(&status, size));
    EXPECT_TRUE(status & prnsim::kUsbPaperEmpty);

    ASSERT_TRUE(port.SetLine(9));
    EXPECT_EQ(printer.UsbLineValue(), 9);

    printer.SetDeviceId("MFG:ACME;MDL:T1;");
    uint8_t id[64] = {};
    size = sizeof id;
    ASSERT_TRUE(port.GetDeviceId(id, size));
    // Two length bytes come before the text: 2 + 16 characters = 18. The next check skips them to
    // compare the text alone.
    EXPECT_EQ(size, 18u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id) + 2, size - 2), "MFG:ACME;MDL:T1;");

    const int restarts = printer.Model().Restarts();
    EXPECT_TRUE(port.ResetDevice());
    EXPECT_EQ(printer.Model().Restarts(), restarts + 1);
}

class EcpPortSimTest : public ::testing::Test {
protected:
    // printer is a reference and must be bound in the initialiser list. That works because sim is
    // declared before it and is already built.
    EcpPortSimTest() : printer(sim.AttachParallelPrinter(1)) { clock.SetManualTicks(0); }
    bool Open() {
        PortOpenParams p;
        p.portIndex = 1;
        p.readTimeout = 2000;
        p.writeTimeout = 2000;
        return port.OpenPort(&p, OpenOptions::kDirect);
    }

    FakeClock clock;
    prnsim::SimPlatform sim{clock};
    prnsim::SimPrinter& printer;
    PortShared shared;
    CECP port{sim, shared};
};

struct SimNegotiation {
    const char* what;
    prnsim::Negotiation answer;
    // For example, 0x0004 has bit 2 alone and is enough for the nibble mode, while 0x0007 has bits
    // 0 to 2 and leaves ecp out.
    uint16_t supported;  // one bit a mode, by its number
    uint8_t mode;
    bool granted;
};

class EcpSimNegotiateTest : public EcpPortSimTest,
                            public ::testing::WithParamInterface<SimNegotiation> {};

TEST_P(EcpSimNegotiateTest, DriverAnswers) {
    const SimNegotiation& c = GetParam();
    ASSERT_TRUE(Open());
    printer.SetNegotiation(c.answer, Ieee1284Modes::FromBits(c.supported));
    EXPECT_EQ(port.Negotiate(c.mode), c.granted) << c.what;
    // One request in each row: a refused mode is not asked for again, nor is another mode tried in
    // its place.
    EXPECT_EQ(printer.NegotiationRequests(), 1u);
    // A failed negotiation leaves the port in compatibility mode, not in the mode that was asked
    // for.
    EXPECT_EQ(port.NegotiatedMode(), c.granted ? c.mode : kEcpModeCompatibility);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EcpSimNegotiateTest,
    ::testing::Values(
        SimNegotiation{"grants ecp", prnsim::Negotiation::Grant, 0xFFFF, kEcpModeEcp, true},
        SimNegotiation{"nibble only", prnsim::Negotiation::Grant, 0x0004, kEcpModeNibble, true},
        SimNegotiation{"no ecp support", prnsim::Negotiation::Grant, 0x0007, kEcpModeEcp, false},
        SimNegotiation{"grants nothing", prnsim::Negotiation::GrantNone, 0xFFFF, kEcpModeEcp,
                       false},
        SimNegotiation{"refuses", prnsim::Negotiation::Refuse, 0xFFFF, kEcpModeEcp, false},
        SimNegotiation{"not connected", prnsim::Negotiation::NotConnected, 0xFFFF, kEcpModeEcp,
                       false}),
    [](const auto& info) { return "Answer" + std::to_string(info.index); });

TEST_F(EcpPortSimTest, ExchangesInEcpModeAndSetsTheChannelAddress) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.Negotiate(kEcpModeEcp));
    // The read and the write mask both ask for ecp. The printer keeps the last request only, so
    // this is checked before anything else can negotiate.
    EXPECT_TRUE(printer.LastRequestedMasks() == (Ieee1284Masks{kIeeeEcpAny, kIeeeEcpAny}));
    EXPECT_TRUE(Probe(port));
    // On this port SetLine sets the channel address, and one call has to change it for both
    // directions.
    ASSERT_TRUE(port.SetLine(3));
    EXPECT_EQ(printer.ReadAddress(), 3);
    EXPECT_EQ(printer.WriteAddress(), 3);
}

TEST_F(EcpPortSimTest, PowerOffMeansNotConnected) {
    // A closed port is not connected even though the printer has power. After the open the answer
    // follows the power both ways, without a reopen.
    EXPECT_FALSE(port.CheckConnected());
    ASSERT_TRUE(Open());
    EXPECT_TRUE(port.CheckConnected());
    printer.Model().SetPowerOff(true);
    EXPECT_FALSE(port.CheckConnected());
    printer.Model().SetPowerOff(false);
    EXPECT_TRUE(port.CheckConnected());
}

TEST_F(EcpPortSimTest, ResetIsOneRestartOfThePrinterAndLeavesModeOne) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.Negotiate(kEcpModeEcp));
    const int restarts = printer.Model().Restarts();
    EXPECT_TRUE(port.ResetDevice());
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
    // Two initialise pulses 100 ms apart are one reset to the printer.
    EXPECT_EQ(printer.Model().Restarts(), restarts + 1);
    // The masks show that compatibility mode was really requested from the printer, and not just
    // noted in the port.
    EXPECT_TRUE(printer.LastRequestedMasks() == kEcpModeMasks[kEcpModeCompatibility]);
}

TEST_F(EcpPortSimTest, ReopenComesBackInModeOneAndStillTalks) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.Negotiate(kEcpModeEcp));
    // The negotiated mode does not survive a reopen. A caller that needs ecp has to negotiate
    // again, though the probe already works without it.
    ASSERT_TRUE(port.ReopenPort(false));
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
    EXPECT_TRUE(Probe(port));
}

}  // namespace
}  // namespace prnctrl::test
