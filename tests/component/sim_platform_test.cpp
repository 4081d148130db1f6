// The simulated platform through the device seam, as the component's ports meet it.
#include "sim/sim_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/fake_clock.h"
#include "tests/support/hex_bytes.h"

namespace prnsim {
namespace {

using prnctrl::DeviceError;
using prnctrl::DeviceKind;
using prnctrl::IDevice;
using prnctrl::Ieee1284Masks;
using prnctrl::Ieee1284Modes;
using prnctrl::IoDir;
using prnctrl::IoState;

Bytes Hex(const std::string& text) {
    return prnctrl::test::HexBytes(text);
}

// Ten bytes that a healthy simulated printer sends back unchanged. Tests write them and read ten
// bytes to prove that the whole path works in both directions.
const Bytes kProbe = Hex("1D1A1B1C1D4D4F444500");

// The provider's error is dropped here: callers learn only whether the open gave a device or null.
// The caller owns the device, and letting go of the pointer closes it.
std::unique_ptr<IDevice> Open(prnctrl::Platform& p, const std::u16string& path, DeviceKind kind) {
    DeviceError error = DeviceError::None;
    return p.devices.Open(path, kind, error);
}

// True only when the write finished at once and took every byte. A write still pending counts as a
// failure here, since nothing waits for it.
bool Write(IDevice& d, const Bytes& data) {
    uint32_t n = 0;
    return d.StartWrite(data.data(), static_cast<uint32_t>(data.size()), n) == IoState::Done &&
           n == data.size();
}

// Reads exactly n bytes, waiting at most timeoutMs; empty when they did not all come.
Bytes Read(IDevice& d, uint32_t n, uint32_t timeoutMs = 2000) {
    // The buffer is local to this call, so a read that is still outstanding when the wait gives up
    // must be cancelled before the function returns and the buffer goes.
    Bytes buffer(n);
    uint32_t got = 0;
    IoState s = d.StartRead(buffer.data(), n, got);
    if (s == IoState::Pending) s = d.Wait(IoDir::Read, timeoutMs, got);
    if (s != IoState::Done) {
        d.Cancel();
        return {};
    }
    // Cut to the count reported by the read, so that a short answer compares unequal to the
    // expected bytes instead of being padded with zeros.
    buffer.resize(got);
    return buffer;
}

// Reads the configuration first and changes only the rate, so the other line settings stay as they
// were. A failed ASSERT leaves this helper only, not the calling test, which goes on after it. The
// device must be a serial one, because Serial() is used without a null check.
void SetRate(IDevice& d, uint32_t baud) {
    prnctrl::SerialConfig c;
    ASSERT_TRUE(d.Serial()->GetConfig(c));
    c.baudRate = baud;
    ASSERT_TRUE(d.Serial()->SetConfig(c));
}

class SimPlatformTest : public ::testing::Test {
protected:
    // The clock starts from a fixed tick of 5000 and then moves with the sleeps the tests make, so
    // waits of several simulated seconds need no real time.
    SimPlatformTest() : sim(clock) { clock.SetManualTicks(5000); }
    // Declared before sim because the platform keeps referring to this clock: members are built in
    // this order and destroyed in the reverse one, so the clock outlives its user.
    prnctrl::test::FakeClock clock;
    SimPlatform sim;
};

TEST_F(SimPlatformTest, IsAPlatformWithTheGivenClock) {
    prnctrl::Platform& p = sim;
    EXPECT_EQ(&p.clock, static_cast<prnctrl::IClock*>(&clock));
    EXPECT_EQ(&p.devices, static_cast<prnctrl::IDeviceProvider*>(&sim.Devices()));
    EXPECT_EQ(&p.usb, static_cast<prnctrl::IUsbPrinterList*>(&sim.UsbPrinters()));
}

TEST(SimPlatformDefaults, UsesTheSystemClock) {
    SimPlatform sim;
    // The tick follows the time slept. Wine's tick count is a value the server updates now and
    // then, which may lag a busy moment behind: the sleep goes on, within a bound, until it moved.
    const uint32_t a = sim.clock.TickCount();
    // At most 100 sleeps of 20 ms. The unsigned subtraction stays right when the tick count wraps
    // round between the two readings, and the limit of 15 lies below a single sleep, so a coarse
    // tick can still pass.
    for (int slept = 0; slept < 2000 && sim.clock.TickCount() - a < 15u; slept += 20) {
        sim.clock.Sleep(20);
    }
    EXPECT_GE(sim.clock.TickCount() - a, 15u);
}

TEST_F(SimPlatformTest, SerialPrinterAnswersOnItsComPort) {
    SimPrinter& printer = sim.AttachSerialPrinter(3, 9600);
    // Only COM3 has a printer, so another port name gives no device.
    EXPECT_EQ(Open(sim, u"COM1", DeviceKind::Serial), nullptr);
    auto d = Open(sim, u"COM3", DeviceKind::Serial);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->Serial(), nullptr);
    SetRate(*d, 9600);
    ASSERT_TRUE(Write(*d, kProbe));
    EXPECT_EQ(Read(*d, 10), kProbe);
    EXPECT_EQ(printer.Requests().size(), 1u);
    // The lookup by port name gives the same object that the attach call returned, not a copy.
    EXPECT_EQ(sim.Printer(u"COM3"), &printer);
}

TEST_F(SimPlatformTest, SerialPrinterIgnoresAnotherRateUntilTheLineMatches) {
    SimPrinter& printer = sim.AttachSerialPrinter(1, 38400);
    auto d = Open(sim, u"COM1", DeviceKind::Serial);
    ASSERT_NE(d, nullptr);
    SetRate(*d, 9600);
    // The write itself succeeds at the wrong rate: the line takes the bytes, and only the missing
    // answer shows that the printer did not understand them.
    ASSERT_TRUE(Write(*d, kProbe));
    EXPECT_EQ(printer.FarEnd().PendingInput(), 0u);
    // The probe must be sent again, since the one sent at 9600 was lost and is not answered later.
    // The ten bytes read below therefore come from the second write.
    SetRate(*d, 38400);
    ASSERT_TRUE(Write(*d, kProbe));
    EXPECT_EQ(Read(*d, 10), kProbe);
}

// Walks through a firmware download on a serial line: the command is echoed at 9600, the image
// goes out at 115200, and the verdict then shows on DSR. DSR is checked to be on beforehand, so
// the later off state is known to be a change.
TEST_F(SimPlatformTest, SerialDsrShowsTheFirmwareVerdict) {
    sim.AttachSerialPrinter(1, 9600);
    auto d = Open(sim, u"COM1", DeviceKind::Serial);
    ASSERT_NE(d, nullptr);
    SetRate(*d, 9600);
    prnctrl::ModemStatus status;
    ASSERT_TRUE(d->Serial()->GetModemStatus(status));
    EXPECT_TRUE(status.dsr);
    ASSERT_TRUE(Write(*d, Hex("1D0250")));
    // The echo is collected before the rate changes, so it is read at the rate at which the
    // command was sent.
    EXPECT_EQ(Read(*d, 3), Hex("1D0250"));
    SetRate(*d, 115200);
    // Two S-records with valid checksums. In the first, 07+00+00+01+02+03+04 gives 11 hex, whose
    // complement is EE; in the second, 03 gives FC.
    const std::string image = "S107000001020304EE\r\nS9030000FC\r\n";
    ASSERT_TRUE(Write(*d, Bytes(image.begin(), image.end())));
    // Moves the simulated time on, so that the printer has finished with the image before its
    // verdict is read.
    clock.Sleep(5000);
    ASSERT_TRUE(d->Serial()->GetModemStatus(status));
    EXPECT_FALSE(status.dsr);  // DSR off: success
}

// Five pulses of 100 ms low and 100 ms high, then a final low, must count as one restart and not
// as one per pulse. ResetDevice of the serial port sends the same pattern.
TEST_F(SimPlatformTest, DtrPulseTrainRestartsOnce) {
    SimPrinter& printer = sim.AttachSerialPrinter(1, 9600);
    auto d = Open(sim, u"COM1", DeviceKind::Serial);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(d->Serial()->SetDtr(false));
        clock.Sleep(100);
        ASSERT_TRUE(d->Serial()->SetDtr(true));
        clock.Sleep(100);
    }
    ASSERT_TRUE(d->Serial()->SetDtr(false));
    EXPECT_EQ(printer.Model().Restarts(), 1);
}

// The USB printer class request's bytes; empty when it fails.
Bytes PortStatus(IDevice& d, DeviceError& error) {
    Bytes status(1);
    // Goes in as the room in the buffer and comes back as the bytes delivered. When the device has
    // no USB printer interface, the request is not made and error keeps the caller's value.
    uint32_t size = 1;
    if (d.UsbPrinter() == nullptr || !d.UsbPrinter()->GetPortStatus(status.data(), size, error)) {
        return {};
    }
    status.resize(size);
    return status;
}

TEST_F(SimPlatformTest, ParallelStatusAndInitialise) {
    SimPrinter& printer = sim.AttachParallelPrinter(2);
    EXPECT_EQ(Open(sim, u"LPT2", DeviceKind::Parallel), nullptr);  // the name has its colon
    auto d = Open(sim, u"LPT2:", DeviceKind::Parallel);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->Parallel(), nullptr);
    // A device offers only the interfaces of its own kind; the others are null, and callers must
    // check before using them.
    EXPECT_EQ(d->UsbPrinter(), nullptr);
    EXPECT_EQ(d->Serial(), nullptr);
    prnctrl::IParallelLine& line = *d->Parallel();
    DeviceError error;
    prnctrl::ParallelStatus status;
    ASSERT_TRUE(line.QueryStatus(status, error));
    // The whole status is compared with one that has a single flag set, so a stray extra flag
    // fails the test too. With the power off, even the selected flag must be gone.
    prnctrl::ParallelStatus selected;
    selected.selected = true;
    EXPECT_TRUE(status == selected);
    printer.Model().SetPowerOff(true);
    ASSERT_TRUE(line.QueryStatus(status, error));
    prnctrl::ParallelStatus off;
    off.powerOff = true;
    EXPECT_TRUE(status == off);
    printer.Model().SetPowerOff(false);
    ASSERT_TRUE(line.Initialise(error));
    clock.Sleep(100);
    // Two initialise requests 100 ms apart belong to one restart, so the count below is 1 and not
    // 2. The probe that follows shows that the printer answers again afterwards.
    ASSERT_TRUE(line.Initialise(error));
    EXPECT_EQ(printer.Model().Restarts(), 1);
    ASSERT_TRUE(Write(*d, kProbe));
    EXPECT_EQ(Read(*d, 10), kProbe);
}

// One negotiation: how the printer is set to answer, which modes it supports, what the host asks
// for, and what must come back. The mode fields are bit masks. The granted masks are checked only
// when ok is true, and error only when it is false.
struct NegotiationCase {
    const char* name;
    Negotiation answer;
    uint16_t supported;
    uint16_t readMask, writeMask;
    bool ok;
    DeviceError error;
    uint16_t grantedRead, grantedWrite;
};

class SimNegotiation : public SimPlatformTest,
                       public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(SimNegotiation, AnswersAsSet) {
    const NegotiationCase& c = GetParam();
    SimPrinter& printer = sim.AttachParallelPrinter(1);
    printer.SetNegotiation(c.answer, Ieee1284Modes::FromBits(c.supported));
    auto d = Open(sim, u"LPT1:", DeviceKind::Parallel);
    ASSERT_NE(d, nullptr);
    const Ieee1284Masks wanted{Ieee1284Modes::FromBits(c.readMask),
                               Ieee1284Modes::FromBits(c.writeMask)};
    Ieee1284Masks granted;
    DeviceError error = DeviceError::None;
    // The return value says whether the negotiation took place, not whether a mode was agreed: a
    // granted mask of 0 can come with true.
    EXPECT_EQ(d->Parallel()->Negotiate(wanted, granted, error), c.ok);
    if (c.ok) {
        EXPECT_EQ(granted.read.Bits(), c.grantedRead);
        EXPECT_EQ(granted.write.Bits(), c.grantedWrite);
    } else {
        EXPECT_EQ(error, c.error);
    }
    // The request reaches the printer and is counted even when it refuses or reports no
    // connection, and the printer sees the masks exactly as the host asked for them.
    EXPECT_EQ(printer.NegotiationRequests(), 1u);
    EXPECT_TRUE(printer.LastRequestedMasks() == wanted);
}

// What is granted is the part of the request that the printer supports. With support 0006, a read
// request of 000C leaves 0004, while a request of 0780 shares no bit and leaves 0, which is still
// a success. The refusing cases fail with different errors.
INSTANTIATE_TEST_SUITE_P(
    Answers, SimNegotiation,
    ::testing::Values(NegotiationCase{"EcpGranted", Negotiation::Grant, 0xFFFF, 0x0780, 0x0780,
                                      true, DeviceError::None, 0x0780, 0x0780},
                      NegotiationCase{"NibbleOnlyPrinterGrantsPart", Negotiation::Grant, 0x0006,
                                      0x000C, 0, true, DeviceError::None, 0x0004, 0},
                      NegotiationCase{"NibbleOnlyPrinterRefusesEcp", Negotiation::Grant, 0x0006,
                                      0x0780, 0x0780, true, DeviceError::None, 0, 0},
                      NegotiationCase{"GrantsNone", Negotiation::GrantNone, 0xFFFF, 0x0002, 0x0002,
                                      true, DeviceError::None, 0, 0},
                      NegotiationCase{"Refuses", Negotiation::Refuse, 0xFFFF, 0x0002, 0x0002, false,
                                      DeviceError::Other, 0, 0},
                      NegotiationCase{"NotConnected", Negotiation::NotConnected, 0xFFFF, 0x0002,
                                      0x0002, false, DeviceError::NotConnected, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimPlatformTest, UsbPrintersAreListedInTheOrderAttachedWithTheirPaths) {
    sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
    sim.AttachUsbPrinter(0xABCD, 0x00EF, {.link = prnctrl::UsbLink::Detached});
    sim.AttachUsbPrinter(0x1111, 0x2222, {.listed = false});
    const std::vector<prnctrl::UsbPrinterEntry> list = sim.UsbPrinters().List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].vid, 0x1A2B);
    EXPECT_EQ(list[0].pid, 0x0C3D);
    EXPECT_EQ(list[0].path, sim.UsbPath(0));
    EXPECT_EQ(list[0].path,
              u"\\\\?\\USB#VID_1A2B&PID_0C3D#PRNSIM1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
    EXPECT_EQ(list[0].serial, u"PRNSIM1");
    EXPECT_EQ(list[0].link, prnctrl::UsbLink::Attached);
    EXPECT_EQ(list[1].vid, 0xABCD);
    EXPECT_EQ(list[1].path, sim.UsbPath(1));
    EXPECT_EQ(list[1].link, prnctrl::UsbLink::Detached);

    // The printer that is not listed is there all the same.
    EXPECT_NE(Open(sim, sim.UsbPath(2), DeviceKind::Usb), nullptr);
    sim.UsbPrinters().SetLink(0, prnctrl::UsbLink::Detached);
    EXPECT_EQ(sim.UsbPrinters().Entry(0).link, prnctrl::UsbLink::Detached);
}

TEST_F(SimPlatformTest, UsbListEntriesWhosePathsDoNotOpen) {
    SimUsbPrinters& list = sim.UsbPrinters();
    list.Add({0x0001, 0x0001, u"", u"X", u"\\\\?\\nowhere", prnctrl::UsbLink::Attached});
    sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(Open(sim, list.Entry(0).path, DeviceKind::Usb), nullptr);
    EXPECT_NE(Open(sim, list.Entry(1).path, DeviceKind::Usb), nullptr);
}

TEST_F(SimPlatformTest, UsbPortStatusVendorRequestsAndProbe) {
    SimPrinter& printer = sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
    auto d = Open(sim, sim.UsbPath(0), DeviceKind::Usb);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->UsbPrinter(), nullptr);
    EXPECT_EQ(d->Parallel(), nullptr);  // no parallel port requests on a USB printer
    prnctrl::IUsbPrinter& usb = *d->UsbPrinter();
    DeviceError error;
    EXPECT_EQ(PortStatus(*d, error), Hex("18"));
    printer.Model().SetPaperEmpty(true);
    // Paper out adds bit 20 hex to the normal status: 18 + 20 = 38.
    EXPECT_EQ(PortStatus(*d, error), Hex("38"));
    // Request 1 only stores its value as the line value, while request 2 restarts the printer. The
    // restart count is checked after each to keep the two apart.
    ASSERT_TRUE(usb.VendorRequest(1, 5, error));
    EXPECT_EQ(printer.UsbLineValue(), 5);
    EXPECT_EQ(printer.Model().Restarts(), 0);
    ASSERT_TRUE(usb.VendorRequest(2, 0, error));
    EXPECT_EQ(printer.Model().Restarts(), 1);
    EXPECT_FALSE(usb.VendorRequest(9, 0, error));
    EXPECT_EQ(error, DeviceError::NotSupported);
    Bytes id(64);
    uint32_t size = static_cast<uint32_t>(id.size());
    ASSERT_TRUE(usb.GetDeviceId(id.data(), size, error));
    id.resize(size);
    ASSERT_GE(id.size(), 2u);
    // The id begins with its own length, high byte first, and that length includes the two length
    // bytes. An id of 50 bytes would start with 00 32.
    EXPECT_EQ(id[0] * 256 + id[1], static_cast<int>(id.size()));
    ASSERT_TRUE(Write(*d, kProbe));
    EXPECT_EQ(Read(*d, 10), kProbe);
}

// Over USB the failed download shows in the port status, with the same value 38 that an empty
// paper tray gives. The image is kept in full, all 200000 bytes, although the verdict is a
// failure.
TEST_F(SimPlatformTest, UsbFirmwareVerdictOnThePortStatus) {
    SimPrinter& printer = sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
    printer.AddFault({FaultKind::Firmware, static_cast<int64_t>(FirmwareVerdict::Failure)});
    auto d = Open(sim, sim.UsbPath(0), DeviceKind::Usb);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Write(*d, Hex("1D0250")));
    EXPECT_EQ(Read(*d, 3), Hex("1D0250"));
    ASSERT_TRUE(Write(*d, Bytes(200000, 'S')));
    clock.Sleep(5000);
    DeviceError error;
    EXPECT_EQ(PortStatus(*d, error), Hex("38"));
    EXPECT_EQ(printer.Model().DownloadedImage().size(), 200000u);
}

TEST_F(SimPlatformTest, VanishesInTheMiddleOfATransfer) {
    SimPrinter& printer = sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
    auto d = Open(sim, sim.UsbPath(0), DeviceKind::Usb);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Write(*d, Hex("1D0250")));
    EXPECT_EQ(Read(*d, 3), Hex("1D0250"));
    // The printer goes after 100000 bytes. The first piece ends at 65536, the second would end at
    // 131072 and so crosses the limit, yet its write still reports success; the third is the first
    // to fail.
    printer.AddFault({FaultKind::Vanish, 100000});
    EXPECT_TRUE(Write(*d, Bytes(65536, 'S')));
    EXPECT_TRUE(Write(*d, Bytes(65536, 'S')));  // the device goes during this piece
    EXPECT_FALSE(Write(*d, Bytes(65536, 'S')));
    // Its class requests fail as gone, not as unsupported.
    DeviceError error = DeviceError::None;
    EXPECT_EQ(PortStatus(*d, error), Bytes{});
    EXPECT_EQ(error, DeviceError::Gone);
    error = DeviceError::None;
    EXPECT_FALSE(d->UsbPrinter()->VendorRequest(2, 0, error));
    EXPECT_EQ(error, DeviceError::Gone);
    // The restart request was refused on the host's side and never reached the printer.
    EXPECT_EQ(printer.Model().Restarts(), 0);
    // The old device is closed first, so the open that follows fails because the printer is gone
    // and not because a handle is still held.
    d.reset();
    EXPECT_EQ(Open(sim, sim.UsbPath(0), DeviceKind::Usb), nullptr);
}

TEST_F(SimPlatformTest, ParallelRequestsOfAPrinterThatWentAwayFailAsGone) {
    SimPrinter& printer = sim.AttachParallelPrinter(1);
    auto d = Open(sim, u"LPT1:", DeviceKind::Parallel);
    ASSERT_NE(d, nullptr);
    printer.FarEnd().Vanish();
    prnctrl::IParallelLine& line = *d->Parallel();
    DeviceError error = DeviceError::None;
    prnctrl::ParallelStatus status;
    EXPECT_FALSE(line.QueryStatus(status, error));
    EXPECT_EQ(error, DeviceError::Gone);
    // Starts out with modes set, so the check below proves that a failed negotiation clears the
    // result instead of leaving the caller's old values there.
    Ieee1284Masks granted{prnctrl::kIeeeEcpAny, prnctrl::kIeeeEcpAny};
    error = DeviceError::None;
    EXPECT_FALSE(
        line.Negotiate(Ieee1284Masks{prnctrl::kIeeeEcpAny, prnctrl::kIeeeEcpAny}, granted, error));
    EXPECT_EQ(error, DeviceError::Gone);
    EXPECT_TRUE(granted == Ieee1284Masks{}) << "nothing granted";
    // Unlike a refusal, which the printer counts, a request to a printer that has gone never gets
    // to it.
    EXPECT_EQ(printer.NegotiationRequests(), 0u);
}

// Timed faults run on the simulator's own thread.
class SimTimedFaultThread : public ::testing::Test {
protected:
    SimPlatform sim;  // real clock: the thread waits in real time
};

TEST_F(SimTimedFaultThread, DripSendsByteByByte) {
    SimPrinter& printer = sim.AttachSerialPrinter(1, 9600);
    printer.AddFault({FaultKind::Drip, 20});
    auto d = Open(sim, u"COM1", DeviceKind::Serial);
    ASSERT_NE(d, nullptr);
    SetRate(*d, 9600);
    ASSERT_TRUE(Write(*d, kProbe));
    // The write returned before the answer was out: the thread drips it.
    EXPECT_LT(printer.FarEnd().PendingInput(), kProbe.size());
    // Waits longer than the default, because the ten bytes come one at a time in real time.
    EXPECT_EQ(Read(*d, 10, 5000), kProbe);
}

TEST_F(SimTimedFaultThread, DelayedAnswerKeepsItsPlaceBeforeLaterAnswers) {
    SimPrinter& printer = sim.AttachSerialPrinter(1, 9600);
    // Delays one answer by 200 ms. The third field restricts the fault to one kind of request,
    // here the probe's, and the last one limits it to a single use.
    printer.AddFault({FaultKind::Delay, 200, 15, 1});
    auto d = Open(sim, u"COM1", DeviceKind::Serial);
    ASSERT_NE(d, nullptr);
    SetRate(*d, 9600);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Write(*d, kProbe));
    ASSERT_TRUE(Write(*d, Hex("1D0122")));  // answered at once, but queued behind the probe
    EXPECT_EQ(printer.FarEnd().PendingInput(), 0u);
    // The ten probe bytes and then the one-byte answer to the second command, 11 in all. If the
    // quick answer overtook the delayed one, the 00 would come first.
    Bytes expected = kProbe;
    expected.push_back(0x00);
    EXPECT_EQ(Read(*d, 11, 5000), expected);
    // The limit of 150 ms lies below the delay of 200, which leaves room for timer tolerance while
    // still ruling out an answer sent at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(SimTimedFaultThread, ClosingTheDeviceDropsWhatWasOnTheWay) {
    SimPrinter& printer = sim.AttachSerialPrinter(1, 9600);
    printer.AddFault({FaultKind::Delay, 100, kAnyRow, 1});
    {
        auto d = Open(sim, u"COM1", DeviceKind::Serial);
        ASSERT_NE(d, nullptr);
        SetRate(*d, 9600);
        ASSERT_TRUE(Write(*d, kProbe));
    }
    // Three times the delay of 100 ms, so an answer that survived the close would have arrived by
    // now and would show up as pending input.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto d = Open(sim, u"COM1", DeviceKind::Serial);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(printer.FarEnd().PendingInput(), 0u);
    // The fault was good for one answer and is used up, so this probe is answered without delay.
    ASSERT_TRUE(Write(*d, kProbe));
    EXPECT_EQ(Read(*d, 10), kProbe);
}

// The inner block destroys the platform before the time is checked, so the measured time includes
// the end of the simulator's thread. The delay is 60 seconds and the limit 10, so a shutdown that
// waited for the answer to fall due would fail.
TEST(SimTimedFaultThreadShutdown, EndsWithAnswersStillQueued) {
    const auto start = std::chrono::steady_clock::now();
    {
        SimPlatform sim;
        SimPrinter& printer = sim.AttachSerialPrinter(1, 9600);
        printer.AddFault({FaultKind::Delay, 60000});
        auto d = Open(sim, u"COM1", DeviceKind::Serial);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(Write(*d, kProbe));
        d.reset();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace prnsim
