/*
 * Drives a serial port object against an in-memory COM1 and checks both ends: what the port
 * returns and remembers, and what reached the far end as line settings, purges, DTR changes and
 * opens. The fixture first stores an unusual line configuration on the device, so that each
 * setting the port replaces or keeps can be told apart. Sleeps move a manual clock, which lets
 * tests compare pauses to the exact millisecond. Tests take counts before a step and compare
 * afterwards, because the setup itself opens and configures the device. The last test runs the
 * port with its threads and uses real waiting.
 */
#include "ports/uart_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory/memory_device.h"
#include "platform/null_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_spooler.h"
#include "tests/support/memory_files.h"
#include "tests/support/platform_parts.h"
#include "tests/support/port_harness.h"

namespace prnctrl::test {
namespace {

// A serial port on an in-memory COM1 whose clock runs only when the port sleeps, so the line
// operations' fixed pauses cost no time and can be measured exactly.
class UartPortTest : public ::testing::Test, protected PlatformParts<> {
protected:
    UartPortTest() {
        clock.SetManualTicks(1000);
        far = devices.Add(u"COM1", DeviceKind::Serial);
        // What the port must keep (the parity scheme) and what it must replace.
        SerialConfig initial;
        // These values differ from what the port writes, so a setting it forgot would show: the
        // limits 1 and 2 must become 512 and 2048, and the characters 51 and 53 must become 11 and
        // 13. Only the even parity has to survive.
        initial.parity = Parity::Even;
        initial.stopBits = StopBits::OneAndHalf;
        initial.flow = SerialFlow::DsrDtr;
        initial.parityCheck = true;
        initial.xonLimit = 1;
        initial.xoffLimit = 2;
        initial.xonChar = 0x51;
        initial.xoffChar = 0x53;
        Seed(initial);
    }

    // A void function of its own, because ASSERT cannot be used in a constructor. The device is
    // closed again when the function ends, which leaves COM1 free for the port under test.
    void Seed(const SerialConfig& config) {
        // The far end has no setter of its own: a device's SetConfig stores it.
        auto device = devices.Open(u"COM1", DeviceKind::Serial, error);
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->Serial()->SetConfig(config));
        // Remembers the writes made by the setup, so tests can tell whether the port has written
        // any configuration of its own.
        baseWrites = far->ConfigWrites();
    }

    // Eight data bits and stop bits code 0, which means one stop bit. Parity check comes after
    // flow in this argument list but before it in the settings struct, so the two are easy to
    // swap.
    static PortOpenParams Params(uint32_t baud, uint8_t flow, uint8_t parityCheck = 0,
                                 uint8_t index = 1) {
        PortOpenParams p;
        p.portIndex = index;
        p.line = PortLineSettings{baud, 8, 0, parityCheck, flow};
        return p;
    }

    // Opens at 9600 with the given flow code: 1 is XON/XOFF, 2 is DSR/DTR, 0 is none. A failed
    // ASSERT ends only this helper, not the test that called it.
    void OpenWith(uint8_t flow) {
        const PortOpenParams p = Params(9600, flow);
        ASSERT_TRUE(port.OpenPort(&p, OpenOptions::kDirect));
    }

    // DSR follows DTR at the far end, as a printer with its DTR and DSR lines looped does.
    void LoopDtrToDsr() {
        far->SetDtrHandler([this](bool raised) {
            {
                // The inner block releases the lock before SetDsr, so the far end is not called
                // while the lock is held.
                std::lock_guard<std::mutex> guard(lock);
                dtrChanges.emplace_back(raised, clock.TickCount());
            }
            far->SetDsr(raised);
        });
    }
    // Records DTR like LoopDtrToDsr but leaves DSR alone, so a port that waits for DSR to follow
    // sees no change.
    void RecordDtr() {
        far->SetDtrHandler([this](bool raised) {
            std::lock_guard<std::mutex> guard(lock);
            dtrChanges.emplace_back(raised, clock.TickCount());
        });
    }
    // Returns a copy taken under the lock, so the caller can look through it while further changes
    // are still being recorded.
    std::vector<std::pair<bool, uint32_t>> DtrChanges() {
        std::lock_guard<std::mutex> guard(lock);
        return dtrChanges;
    }

    // Declared before the port, which is built with a reference to it and must be destroyed first.
    PortShared shared;
    std::shared_ptr<MemoryFarEnd> far;
    CUartPort port{platform, shared};
    DeviceError error = DeviceError::None;
    int baseWrites = 0;
    // Guards dtrChanges, which is filled from the far end's handler and read by the test.
    std::mutex lock;
    std::vector<std::pair<bool, uint32_t>> dtrChanges;
};

TEST_F(UartPortTest, ConstructionDefaults) {
    EXPECT_EQ(port.PortType(), kPortSerial);
    EXPECT_EQ(port.PortIndex(), 1);
    EXPECT_EQ(port.BaudRate(), 38400u);
    EXPECT_EQ(port.DataBits(), 8);
    EXPECT_EQ(port.StopBits(), 0);
    EXPECT_EQ(port.ParityCheck(), 0);
    EXPECT_EQ(port.FlowControl(), kFlowXonXoff);
    EXPECT_FALSE(port.IsOpen());

    // Without a third argument the index is 1; with one, the port starts at that index before any
    // open.
    CUartPort third(platform, shared, 3);
    EXPECT_EQ(third.PortIndex(), 3);
}

TEST_F(UartPortTest, OpensThePlainComNameOfTheIndex) {
    devices.Add(u"COM3", DeviceKind::Serial);
    // The port object was built with index 1, so this shows that the index in the parameters
    // replaces the stored one.
    const PortOpenParams p = Params(9600, 2, 0, 3);
    ASSERT_TRUE(port.OpenPort(&p, OpenOptions::kDirect));
    EXPECT_EQ(devices.OpenAttempts().back(), u"COM3");
    EXPECT_EQ(port.PortIndex(), 3);
}

TEST_F(UartPortTest, OpenWithoutParamsUsesIndexOneAndTheStoredLine) {
    // Without parameters the open uses the defaults held in the port, 38400 and XON/XOFF, and
    // writes them over the seeded configuration.
    ASSERT_TRUE(port.OpenPort(nullptr, OpenOptions::kDirect));
    EXPECT_EQ(devices.OpenAttempts().back(), u"COM1");
    EXPECT_EQ(far->Config().baudRate, 38400u);
    EXPECT_EQ(far->Config().flow, SerialFlow::XonXoff);
    EXPECT_EQ(far->ZeroTimeoutSets(), 0);  // only an open with params drops the time-outs
}

TEST_F(UartPortTest, AbsentDeviceFailsTheOpen) {
    // No COM7 was added, so the provider has nothing to open and the port stays closed.
    const PortOpenParams p = Params(9600, 2, 0, 7);
    EXPECT_FALSE(port.OpenPort(&p, OpenOptions::kDirect));
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(UartPortTest, OpenOnAnOpenPortSucceedsAndLeavesTheLineAlone) {
    OpenWith(2);
    const int writes = far->ConfigWrites();
    const size_t attempts = devices.OpenAttempts().size();
    // Differs from the open line in rate, flow and parity check. The call still returns true but
    // ignores them all, so a caller who wants new settings must close the port first or use
    // ConfigureLine.
    const PortOpenParams other = Params(115200, 1, 1);
    EXPECT_TRUE(port.OpenPort(&other, OpenOptions::kDirect));
    EXPECT_EQ(far->ConfigWrites(), writes);
    EXPECT_EQ(devices.OpenAttempts().size(), attempts);
    EXPECT_EQ(port.BaudRate(), 9600u);
    EXPECT_EQ(far->Config().baudRate, 9600u);
}

// A false result from OpenPort does not mean that the port is closed. The device stays open with
// the line not set, and the next OpenPort then returns true without trying the configuration
// again.
TEST_F(UartPortTest, LineThatCannotBeSetFailsTheOpenButKeepsTheDeviceOpen) {
    far->FailConfig(true);
    const PortOpenParams p = Params(9600, 2);
    EXPECT_FALSE(port.OpenPort(&p, OpenOptions::kDirect));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(far->IsOpen());
    // The stored line is left as it was when the configuration could not even be read.
    EXPECT_EQ(port.BaudRate(), 38400u);

    far->FailConfig(false);
    EXPECT_TRUE(port.OpenPort(&p, OpenOptions::kDirect));  // succeeds at once, line untouched
    EXPECT_EQ(far->ConfigWrites(), baseWrites);
}

// Maps a flow code and a parity check byte from the settings to what the device must end up with.
struct LineCase {
    const char* name;
    uint8_t flow;
    uint8_t parityCheck;
    SerialFlow lineFlow;
};

class UartConfigureLineTest : public UartPortTest,
                              public ::testing::WithParamInterface<LineCase> {};

TEST_P(UartConfigureLineTest, SetsTheLineFromTheLineSettings) {
    const LineCase& c = GetParam();
    // Opened without parameters, so no time-outs have been dropped yet and the count of 1 checked
    // below belongs to ConfigureLine alone.
    ASSERT_TRUE(port.OpenPort(nullptr, OpenOptions::kDirect));
    far->Feed({1, 2, 3});  // stale input the configuration discards
    // Taken after the open, so that a purge made while opening is not mistaken for the one under
    // test.
    const int purges = far->Purges();
    PortOpenParams p = Params(19200, c.flow, c.parityCheck);
    p.line.dataBits = 7;
    p.line.stopBits = 2;
    ASSERT_TRUE(port.ConfigureLine(&p));

    const SerialConfig d = far->Config();
    EXPECT_EQ(d.baudRate, 19200u);
    EXPECT_EQ(d.dataBits, 7);
    EXPECT_EQ(d.stopBits, StopBits::Two);
    EXPECT_EQ(d.parityCheck, c.parityCheck != 0);
    EXPECT_EQ(d.parity, Parity::Even) << "the parity scheme stays the device's";
    EXPECT_EQ(d.flow, c.lineFlow);
    EXPECT_EQ(d.xonLimit, 512);
    EXPECT_EQ(d.xoffLimit, 2048);
    EXPECT_EQ(d.xonChar, 0x11);
    EXPECT_EQ(d.xoffChar, 0x13);

    EXPECT_EQ(far->ZeroTimeoutSets(), 1);
    EXPECT_GT(far->Purges(), purges);
    EXPECT_EQ(far->PendingInput(), 0u);
    // The port remembers the code as it was given. Code 7 sets the line to no flow control, yet
    // FlowControl() still returns 7.
    EXPECT_EQ(port.FlowControl(), c.flow);
    EXPECT_EQ(port.DataBits(), 7);
}

// Codes 0, 1 and 2 each have their own flow, and any other code, such as 7, falls back to none.
// Parity check is on for any value but zero, so 80 hex works as well as 1.
INSTANTIATE_TEST_SUITE_P(
    FlowAndParity, UartConfigureLineTest,
    ::testing::Values(LineCase{"none", 0, 0, SerialFlow::None},
                      LineCase{"xonxoff", 1, 0, SerialFlow::XonXoff},
                      LineCase{"dsrdtr", 2, 0, SerialFlow::DsrDtr},
                      LineCase{"unknown_is_none", 7, 0, SerialFlow::None},
                      LineCase{"parity_check", 0, 1, SerialFlow::None},
                      LineCase{"parity_check_any_nonzero", 2, 0x80, SerialFlow::DsrDtr}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

struct StopBitsCase {
    uint8_t code;
    bool set;
    // For the codes that are refused this is One, not the seeded OneAndHalf, because the open
    // before it already wrote the port's stored code 0.
    StopBits stopBits;
};

class UartStopBitsTest : public UartPortTest, public ::testing::WithParamInterface<StopBitsCase> {};

TEST_P(UartStopBitsTest, ACodeThatNamesNoStopBitsLeavesTheLineAsItWas) {
    const StopBitsCase& c = GetParam();
    ASSERT_TRUE(port.OpenPort(nullptr, OpenOptions::kDirect));
    const int writes = far->ConfigWrites();
    const int purges = far->Purges();
    PortOpenParams p = Params(19200, 0);
    p.line.stopBits = c.code;
    EXPECT_EQ(port.ConfigureLine(&p), c.set);
    // A refused code must not write the configuration at all, so the new rate of 19200 does not
    // reach the device either.
    EXPECT_EQ(far->ConfigWrites(), writes + (c.set ? 1 : 0));
    EXPECT_EQ(far->Config().stopBits, c.stopBits);
    // The queues are discarded and the time-outs dropped all the same.
    EXPECT_GT(far->Purges(), purges);
    EXPECT_EQ(far->ZeroTimeoutSets(), 1);
}

INSTANTIATE_TEST_SUITE_P(Codes, UartStopBitsTest,
                         ::testing::Values(StopBitsCase{0, true, StopBits::One},
                                           StopBitsCase{1, true, StopBits::OneAndHalf},
                                           StopBitsCase{2, true, StopBits::Two},
                                           StopBitsCase{3, false, StopBits::One},
                                           StopBitsCase{255, false, StopBits::One}));

// Only a call with parameters drops the time-outs. The open did so once, and the count must still
// be 1 after the line is set again from the stored settings.
TEST_F(UartPortTest, ConfigureLineWithoutParamsReusesTheStoredSettingsAndKeepsTheTimeouts) {
    OpenWith(2);
    ASSERT_EQ(far->ZeroTimeoutSets(), 1);
    ASSERT_TRUE(port.ConfigureLine(nullptr));
    EXPECT_EQ(far->Config().baudRate, 9600u);
    EXPECT_EQ(far->Config().flow, SerialFlow::DsrDtr);
    EXPECT_EQ(far->ZeroTimeoutSets(), 1);
}

TEST_F(UartPortTest, ConfigureLineFailsWhenTheConfigurationIsRefused) {
    OpenWith(1);
    far->FailConfig(true);
    // Both rate and flow differ from the open line, so a change stored by mistake would show in
    // the port's rate.
    const PortOpenParams p = Params(4800, 0);
    EXPECT_FALSE(port.ConfigureLine(&p));
    EXPECT_EQ(port.BaudRate(), 9600u);  // nothing was read, so nothing was stored
    EXPECT_FALSE(port.ConfigureLine(nullptr));
}

TEST_F(UartPortTest, ConfigureLineOnAClosedPortFails) {
    EXPECT_FALSE(port.ConfigureLine(nullptr));
}

// The new rate is followed by a pause of exactly 2000 ms, and the three stale bytes must be gone
// afterwards. The full configuration is compared, with only the rate altered, so a change to any
// other field fails.
TEST_F(UartPortTest, SetBaudChangesOnlyTheRateSettlesAndPurges) {
    OpenWith(2);
    const SerialConfig before = far->Config();
    far->Feed({9, 9, 9});
    const uint32_t start = clock.TickCount();
    ASSERT_TRUE(port.SetBaud(115200));
    EXPECT_EQ(clock.TickCount() - start, 2000u);
    EXPECT_EQ(far->PendingInput(), 0u);
    EXPECT_EQ(port.BaudRate(), 115200u);
    SerialConfig expected = before;
    expected.baudRate = 115200;
    EXPECT_TRUE(far->Config() == expected);

    // The next open (or ConfigureLine without params) keeps the new rate.
    ASSERT_TRUE(port.ClosePort());
    ASSERT_TRUE(port.OpenPort(nullptr, OpenOptions::kDirect));
    EXPECT_EQ(far->Config().baudRate, 115200u);
}

TEST_F(UartPortTest, SetBaudThatIsRefusedKeepsTheRate) {
    OpenWith(2);
    far->FailConfig(true);
    const uint32_t start = clock.TickCount();
    EXPECT_FALSE(port.SetBaud(115200));
    EXPECT_EQ(port.BaudRate(), 9600u);
    // When the configuration is refused, the call returns at once without the 2000 ms pause.
    EXPECT_EQ(clock.TickCount(), start);
    ASSERT_TRUE(port.ClosePort());
    EXPECT_FALSE(port.SetBaud(115200));  // closed
}

TEST_F(UartPortTest, SetLineTwiceRaisesDtrOnce) {
    OpenWith(0);
    // Installed after the open, so that only the changes made by SetLine are recorded.
    LoopDtrToDsr();
    EXPECT_TRUE(port.SetLine(1));
    // The line value is already 1, so the call succeeds without touching DTR, and the count stays
    // at one change. Setting 0 makes it two.
    EXPECT_TRUE(port.SetLine(1));
    EXPECT_EQ(DtrChanges().size(), 1u);
    EXPECT_TRUE(far->Dtr());
    EXPECT_EQ(port.LineValue(), 1);

    EXPECT_TRUE(port.SetLine(0));
    EXPECT_FALSE(far->Dtr());
    EXPECT_EQ(port.LineValue(), 0);
    EXPECT_EQ(DtrChanges().size(), 2u);
}

// With DSR/DTR flow control the driver owns DTR, so SetLine must not move it. Asking for the value
// already held is answered with true before that rule applies.
TEST_F(UartPortTest, SetLineIsRefusedWhileDtrBelongsToTheHandshake) {
    OpenWith(2);
    LoopDtrToDsr();
    EXPECT_FALSE(port.SetLine(1));
    EXPECT_TRUE(DtrChanges().empty());
    EXPECT_EQ(port.LineValue(), 0);
    EXPECT_TRUE(port.SetLine(0));  // already the line value: nothing to do
}

TEST_F(UartPortTest, SetLineTwoLowersDtrAndFails) {
    OpenWith(0);
    LoopDtrToDsr();
    ASSERT_TRUE(port.SetLine(1));
    const uint32_t start = clock.TickCount();
    // A value of 2 lowers DTR, waits the full time and fails, but the stored line value stays 1.
    // After this the stored value no longer tells the state of DTR.
    EXPECT_FALSE(port.SetLine(2));
    EXPECT_FALSE(far->Dtr());
    EXPECT_EQ(port.LineValue(), 1);
    EXPECT_EQ(clock.TickCount() - start, 100u);  // ten looks at DSR, 10 ms apart
}

TEST_F(UartPortTest, SetLineFailsWhenDsrDoesNotFollowAndLeavesDtrWhereItPutIt) {
    OpenWith(1);
    RecordDtr();  // DSR stays off
    const uint32_t start = clock.TickCount();
    EXPECT_FALSE(port.SetLine(1));
    EXPECT_EQ(clock.TickCount() - start, 100u);
    // After the time-out DTR is not put back: it stays raised while the line value remains 0.
    EXPECT_TRUE(far->Dtr());
    EXPECT_EQ(port.LineValue(), 0);
}

TEST_F(UartPortTest, SetLineWaitsForASlowDsr) {
    OpenWith(1);
    RecordDtr();
    int looks = 0;
    // DSR reads as off for the first three looks and on from the fourth. The exact count of 4
    // shows that the port stops looking as soon as DSR matches.
    far->SetModemStatusHandler([&] { return ModemStatus{++looks >= 4}; });
    EXPECT_TRUE(port.SetLine(1));
    EXPECT_EQ(looks, 4);
    EXPECT_EQ(port.LineValue(), 1);
}

TEST_F(UartPortTest, SetLineFailsOnALineWithoutModemLines) {
    OpenWith(1);
    far->FailModemLines(true);
    EXPECT_FALSE(port.SetLine(1));
    EXPECT_EQ(port.LineValue(), 0);
}

// A failed read must not count as DSR being off. SetLine(0) waits for exactly that state, so such
// a mistake would report success and move the line value to 0.
TEST_F(UartPortTest, StatusReadsThatFailNeverPassForDsrOff) {
    OpenWith(1);
    LoopDtrToDsr();
    ASSERT_TRUE(port.SetLine(1));
    // DTR can still be lowered, but the status cannot be read: the line value must not move.
    far->SetModemStatusHandler(nullptr);
    // The modem lines start to fail from within the DTR change itself, so DTR is still lowered but
    // the status read after it fails.
    far->SetDtrHandler([this](bool) { far->FailModemLines(true); });
    EXPECT_FALSE(port.SetLine(0));
    EXPECT_EQ(port.LineValue(), 1);
}

TEST_F(UartPortTest, OpenResetsTheLineValue) {
    OpenWith(1);
    LoopDtrToDsr();
    ASSERT_TRUE(port.SetLine(1));
    ASSERT_TRUE(port.ClosePort());
    OpenWith(1);
    EXPECT_EQ(port.LineValue(), 0);
}

// The pulses start at 0, 200, 400, 600 and 800 ms, each going high again 100 ms later, and a last
// low follows at 1000 ms: eleven changes in all. This works with DSR/DTR flow control, under which
// SetLine is refused.
TEST_F(UartPortTest, ResetDevicePulsesDtrFiveTimesAndLeavesItLow) {
    OpenWith(2);
    RecordDtr();
    const uint32_t start = clock.TickCount();
    EXPECT_TRUE(port.ResetDevice());
    std::vector<std::pair<bool, uint32_t>> expected;
    for (uint32_t i = 0; i < 5; ++i) {
        expected.emplace_back(false, start + 200 * i);
        expected.emplace_back(true, start + 200 * i + 100);
    }
    expected.emplace_back(false, start + 1000);
    EXPECT_EQ(DtrChanges(), expected);
    EXPECT_FALSE(far->Dtr());
}

TEST_F(UartPortTest, ResetDeviceFailsWithoutModemLinesOrDevice) {
    // The first call is made before any open, the second on an open device whose modem lines fail;
    // both must return false.
    EXPECT_FALSE(port.ResetDevice());
    OpenWith(2);
    far->FailModemLines(true);
    EXPECT_FALSE(port.ResetDevice());
}

TEST_F(UartPortTest, ReopenKeepsTheDeviceOpenAndOnlyClearsTheRings) {
    OpenWith(2);
    const int opens = far->OpenCount();
    EXPECT_TRUE(port.ReopenPort(false));
    EXPECT_EQ(far->OpenCount(), opens);
    EXPECT_TRUE(port.CheckConnected());
    uint8_t id[8];
    uint32_t size = sizeof id;
    EXPECT_FALSE(port.GetDeviceId(id, size));
    // Set again so that the second call starts with the full buffer size, whatever the first one
    // left in it. A serial port offers neither a device id nor a port status.
    size = sizeof id;
    EXPECT_FALSE(port.GetPortStatus(id, size));
}

TEST_F(UartPortTest, LineSettingsPersistAcrossOpens) {
    // Rate, parity check and flow all differ from the port's defaults, so the open without
    // parameters can only pass if the settings were kept through the close.
    const PortOpenParams p = Params(57600, 0, 1);
    ASSERT_TRUE(port.OpenPort(&p, OpenOptions::kDirect));
    ASSERT_TRUE(port.ClosePort());
    ASSERT_TRUE(port.OpenPort(nullptr, OpenOptions::kDirect));
    EXPECT_EQ(far->Config().baudRate, 57600u);
    EXPECT_TRUE(far->Config().parityCheck);
    EXPECT_EQ(far->Config().flow, SerialFlow::None);
}

// A close gives up waiting for a writer stuck in the device. The port then reports itself closed
// and refuses every call, and it can only be opened again once the old thread has ended.
TEST_F(UartPortTest, PortWhoseThreadDidNotStopIsClosedAndOpensAgainOnlyOnceItHasEnded) {
    // A write that the device holds on to for longer than a close waits for the writer.
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    // Runs in the port's writer thread. It first reports that it has arrived, then blocks until
    // release is set, and the wait gives up the mutex so that the test can take it.
    far->SetWriteHandler([&](const uint8_t*, size_t) {
        std::unique_lock<std::mutex> guard(m);
        held = true;
        cv.notify_all();
        cv.wait(guard, [&] { return release; });
    });
    const PortOpenParams p = Params(9600, kFlowXonXoff);
    const int opens = far->OpenCount();
    ASSERT_TRUE(port.OpenPort(&p, OpenOptions::kKeepMode));
    ASSERT_TRUE(port.ThreadsRunning());
    const uint8_t data[3] = {1, 2, 3};
    uint32_t count = 0;
    // Only queues the bytes, so it returns while the device is still untouched. ResumeWriter lets
    // the writer thread pick them up.
    ASSERT_TRUE(port.WritePort(data, 3, count));
    port.ResumeWriter();
    {
        std::unique_lock<std::mutex> guard(m);
        // The close must not start before the writer is really inside the device's write, or it
        // could stop the thread in time and the case would not arise.
        ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(5), [&] { return held; }));
    }

    EXPECT_FALSE(port.ClosePort());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.CheckConnected());
    EXPECT_EQ(port.DeviceHandle(), nullptr);
    EXPECT_FALSE(port.WritePort(data, 3, count));
    EXPECT_FALSE(port.ReadPort(nullptr, 0, count));
    EXPECT_FALSE(port.OpenPort(&p, OpenOptions::kKeepMode));
    // Only the first open reached the device. The refused one was turned away by the port itself
    // while the old thread was still running.
    EXPECT_EQ(far->OpenCount(), opens + 1);

    {
        std::lock_guard<std::mutex> guard(m);
        release = true;
    }
    cv.notify_all();
    // The thread ends at some moment after the release, so the open is tried repeatedly. The count
    // of exactly one more device open shows that the failed tries did not touch the device.
    ASSERT_TRUE(Eventually([&] { return port.OpenPort(&p, OpenOptions::kKeepMode); }));
    EXPECT_EQ(far->OpenCount(), opens + 2);
    EXPECT_TRUE(port.IsOpen());
    // The handler no longer blocks, as release stays true, so this close can stop the threads and
    // returns true.
    EXPECT_TRUE(port.ClosePort());
    EXPECT_FALSE(far->IsOpen());
}

}  // namespace
}  // namespace prnctrl::test
