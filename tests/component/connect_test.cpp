/*
 * Drives CPrnCtrl::Connect against simulated printers and checks which port it opens, keeps or
 * closes. A case attaches printers, calls Connect with a port type and compares three views: the
 * result (0 for none, 1 USB, 2 parallel, 3 serial), the state of the module's ports and the
 * device's far end, and the log records. The fixture's cases run once in direct and once in
 * threaded I/O mode. Log checks build on text gathered so far, so Fresh gives just what a step
 * added. Connect(7), an unknown type, serves as the way to close a port between rounds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "control/module.h"
#include "control/prn_ctrl.h"
#include "sim/sim_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_files.h"

namespace prnctrl {
namespace {

using prnsim::SimPlatform;
using prnsim::SimPrinter;

constexpr uint16_t kVid = 0x1A2B;
constexpr uint16_t kPid = 0x0C3D;
// Long enough for any simulated answer, short enough that a probe without one fails quickly.
constexpr uint32_t kTestTimeoutMs = 300;

// The record texts of a log, in order: the timestamps are cut off, hex dump lines dropped. A
// transfer's "~~" and its end record stand on one line and come out as two records.
std::vector<std::string> RecordTexts(const std::string& log) {
    // Matches a stamp such as "10-15-30+0123 : ", trailing space included, so that what remains is
    // the bare record text.
    static const std::regex stamp(R"(\d\d-\d\d-\d\d\+\d{4} : )");
    std::vector<std::string> records;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find("\r\n", start);
        // A last line without a line end runs to the end of the text; start then passes the size
        // and the loop stops.
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        start = end + 2;
        if (!line.empty() && line[0] == '\t') continue;
        // The -1 asks for the pieces between stamps. A line of stamp, "~~", stamp, "Write Data"
        // gives an empty piece, "~~" and "Write Data"; the empty one is skipped below.
        std::sregex_token_iterator it(line.begin(), line.end(), stamp, -1), last;
        for (; it != last; ++it) {
            if (it->length() > 0) records.push_back(*it);
        }
    }
    return records;
}

// Compares whole records, so "open lpt nibble 1" does not count for "open lpt nibble 2" or for a
// shorter prefix.
size_t Count(const std::vector<std::string>& records, const std::string& text) {
    size_t n = 0;
    for (const auto& r : records) n += r == text ? 1 : 0;
    return n;
}

// A module on the simulated platform, with its log in memory and a short time limit, in the
// I/O mode of the parameter (true: direct).
class ConnectTest : public ::testing::TestWithParam<bool> {
protected:
    // The log is opened first, so the time limit's own record, "Set Timeout300", is the first one
    // in it.
    ConnectTest() {
        ctrl.openLogFile(u"log");
        ctrl.put_Timeout(kTestTimeoutMs);
        ctrl.put_ioMode(GetParam() ? 1 : 0);
    }

    uint8_t Connect(uint32_t portType) {
        // A value no case expects: if Connect left the result unset, the comparison would fail
        // instead of passing as 0.
        uint8_t result = 0xEE;
        EXPECT_EQ(ctrl.Connect(portType, result), kSOk);
        return result;
    }
    uint8_t IsConnected() {
        uint8_t value = 0xEE;
        EXPECT_EQ(ctrl.get_isConnected(value), kSOk);
        return value;
    }
    std::vector<std::string> Records() {
        ctrl.saveLogFile();
        // Appends just the part of the file beyond what is already held, which relies on the log
        // file growing and not being rewritten.
        log += files.Contents(u"log").substr(log.size());
        return RecordTexts(log);
    }
    // Records written since the last call of Records or Fresh.
    std::vector<std::string> Fresh() {
        // Must be counted before Records extends the text; the records after this count are the
        // new ones.
        const size_t before = RecordTexts(log).size();
        std::vector<std::string> all = Records();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before),
                                        all.end());
    }
    SimPrinter& Usb() { return sim.AttachUsbPrinter(kVid, kPid); }
    // Finds the first USB printer attached through its device path, for cases that did not keep
    // the reference from Usb().
    SimPrinter* UsbPrinter() { return sim.Printer(sim.UsbPath(0)); }
    bool ExpectMode(const CBPort& port) { return ((port.Mode() & PM_DIRECT) != 0) == GetParam(); }

    // The order matters: the platform takes the clock and files, the module the platform, and the
    // control object the module. Destruction runs backwards, so each goes before what it uses.
    test::FakeClock clock;
    test::MemoryFileSystem files;
    SimPlatform sim{&clock, &files, nullptr};
    Module module{sim};
    CPrnCtrl ctrl{module};
    std::string log;
};

INSTANTIATE_TEST_SUITE_P(IoModes, ConnectTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Threaded"; });

// With USB and LPT1 both present, type 0 settles on USB and the parallel device is not opened even
// once.
TEST_P(ConnectTest, AnyTypeTakesUsbFirst) {
    Usb();
    SimPrinter& lpt = sim.AttachParallelPrinter(1);
    EXPECT_EQ(Connect(0), 1);
    EXPECT_EQ(IsConnected(), 1);
    EXPECT_EQ(module.ActivePort.load(), &module.usbPort);
    EXPECT_TRUE(ExpectMode(module.usbPort));
    const auto records = Records();
    EXPECT_EQ(Count(records, "open usb"), 1u);
    EXPECT_EQ(lpt.FarEnd().OpenCount(), 0);
}

TEST_P(ConnectTest, AnyTypeFallsBackToLpt1WhateverThePortIndex) {
    SimPrinter& lpt1 = sim.AttachParallelPrinter(1);
    SimPrinter& lpt3 = sim.AttachParallelPrinter(3);
    for (uint8_t index : {1, 3}) {
        ctrl.put_LPTPortIdx(index);
        uint8_t result = Connect(0);
        EXPECT_EQ(result, 2) << "index " << int{index};
        EXPECT_EQ(module.parallelPort.PortIndex(), 1);
        // Closes LPT1, so the pass for index 3 has to choose a port again instead of keeping the
        // open one. This is why at least two opens are expected below.
        EXPECT_EQ(Connect(7), 0);
    }
    EXPECT_EQ(lpt3.FarEnd().OpenCount(), 0);
    EXPECT_GE(lpt1.FarEnd().OpenCount(), 2);
    EXPECT_GE(Count(Records(), "open lpt nibble 1"), 2u);
}

// The printer would answer at 9600, yet type 0 leaves it alone. The exact record list also shows
// that no port was opened or probed.
TEST_P(ConnectTest, AnyTypeNeverOpensASerialPort) {
    SimPrinter& com1 = sim.AttachSerialPrinter(1, 9600);
    EXPECT_EQ(Connect(0), 0);
    EXPECT_EQ(com1.FarEnd().OpenCount(), 0);
    EXPECT_EQ(module.ActivePort.load(), nullptr);
    const auto records = Records();
    EXPECT_EQ(records, std::vector<std::string>({"Set Timeout300", "Connect device ver 2.0.0.7"}));
}

// Once the USB device has opened, a missing answer is final: the working LPT1 is not tried, and
// the USB port is closed again.
TEST_P(ConnectTest, UsbThatOpensButDoesNotAnswerEndsTheAttempt) {
    Usb().Model().SetPowerOff(true);
    SimPrinter& lpt = sim.AttachParallelPrinter(1);
    EXPECT_EQ(Connect(0), 0);
    EXPECT_EQ(lpt.FarEnd().OpenCount(), 0);
    EXPECT_FALSE(UsbPrinter()->FarEnd().IsOpen());
    EXPECT_FALSE(module.usbPort.IsOpen());
    EXPECT_EQ(module.ActivePort.load(), nullptr);
    EXPECT_EQ(IsConnected(), 0);
}

TEST_P(ConnectTest, SerialOpensTheComPortThePortIndexNames) {
    SimPrinter& com1 = sim.AttachSerialPrinter(1, 9600);
    SimPrinter& com2 = sim.AttachSerialPrinter(2, 9600);
    // The index set here also picks the serial port: with 2, type 1 opens COM2 and leaves COM1
    // untouched.
    ctrl.put_LPTPortIdx(2);
    EXPECT_EQ(Connect(1), 3);
    EXPECT_EQ(com1.FarEnd().OpenCount(), 0);
    EXPECT_TRUE(com2.FarEnd().IsOpen());
    EXPECT_EQ(com2.FarEnd().Config().baudRate, 9600u);
    EXPECT_EQ(module.ActivePort.load(), &module.serialPort);
    EXPECT_TRUE(ExpectMode(module.serialPort));
    EXPECT_EQ(Count(Records(), "open uart"), 1u);
}

// The setting starts at 9600, so the first probe gets no answer and the second, at 38400, does.
// That makes two writes but one open record, and the baud setting now holds the rate that worked.
TEST_P(ConnectTest, SerialRetriesOnceAt38400AndKeepsThatRate) {
    SimPrinter& com1 = sim.AttachSerialPrinter(1, 38400);
    EXPECT_EQ(Connect(1), 3);
    uint32_t baud = 0;
    ctrl.get_baud(baud);
    EXPECT_EQ(baud, 38400u);
    EXPECT_EQ(com1.FarEnd().Config().baudRate, 38400u);
    const auto records = Records();
    EXPECT_EQ(Count(records, "Write Data"), 2u);
    EXPECT_EQ(Count(records, "open uart"), 1u);
    EXPECT_EQ(IsConnected(), 1);
}

// The retry rate is already the one in use, so a single probe decides. The printer listens at 9600
// and is not found, and the setting stays at 38400.
TEST_P(ConnectTest, SerialAlreadyAt38400GetsNoSecondProbe) {
    SimPrinter& com1 = sim.AttachSerialPrinter(1, 9600);
    ctrl.put_baud(38400);
    EXPECT_EQ(Connect(1), 0);
    EXPECT_EQ(Count(Records(), "Write Data"), 1u);
    EXPECT_FALSE(com1.FarEnd().IsOpen());
    EXPECT_FALSE(module.serialPort.IsOpen());
    EXPECT_EQ(module.ActivePort.load(), nullptr);
    uint32_t baud = 0;
    ctrl.get_baud(baud);
    EXPECT_EQ(baud, 38400u);
}

// A printer at 19200 misses both the probe at 9600 and the one at 38400. The setting must come
// back as 9600, not the rate of the failed retry.
TEST_P(ConnectTest, SerialThatNeverAnswersKeepsTheBaudSetting) {
    sim.AttachSerialPrinter(1, 19200);
    EXPECT_EQ(Connect(1), 0);
    uint32_t baud = 0;
    ctrl.get_baud(baud);
    EXPECT_EQ(baud, 9600u);
    EXPECT_EQ(Count(Records(), "Write Data"), 2u);
    EXPECT_FALSE(module.serialPort.IsOpen());
}

// The device itself opens but its line settings fail, so it must be closed again, and no open
// record is written.
TEST_P(ConnectTest, SerialLineThatCannotBeSetLeavesNoPortOpen) {
    SimPrinter& com1 = sim.AttachSerialPrinter(1, 9600);
    com1.FarEnd().FailConfig(true);
    EXPECT_EQ(Connect(1), 0);
    EXPECT_FALSE(com1.FarEnd().IsOpen());
    EXPECT_FALSE(module.serialPort.IsOpen());
    EXPECT_EQ(Count(Records(), "open uart"), 0u);
    // Once the line can be set, the next Connect opens the port afresh with the right rate.
    com1.FarEnd().FailConfig(false);
    EXPECT_EQ(Connect(1), 3);
}

TEST_P(ConnectTest, UsbKeptWithoutReopening) {
    Usb();
    ASSERT_EQ(Connect(3), 1);
    // Drops the records of the first connection, so the counts below cover the two repeated calls
    // alone.
    Fresh();
    EXPECT_EQ(Connect(3), 1);
    EXPECT_EQ(Connect(0), 1);
    const auto records = Fresh();
    EXPECT_EQ(Count(records, "open usb"), 0u);
    EXPECT_EQ(Count(records, "Connect device ver 2.0.0.7"), 2u);
    EXPECT_EQ(UsbPrinter()->FarEnd().OpenCount(), 1);
}

// Repeating Connect with the same index and mode leaves the open count at 1; switching from nibble
// to ECP raises it to 2 and negotiates anew.
TEST_P(ConnectTest, ParallelKeptOnSameIndexAndModeReopenedAfterModeChange) {
    SimPrinter& lpt = sim.AttachParallelPrinter(1);
    ASSERT_EQ(Connect(2), 2);
    EXPECT_EQ(module.parallelPort.NegotiatedMode(), kParallelNibble);
    EXPECT_EQ(Connect(2), 2);
    EXPECT_EQ(lpt.FarEnd().OpenCount(), 1);
    Fresh();

    ctrl.put_LPTMode(1);
    EXPECT_EQ(Connect(2), 2);
    EXPECT_EQ(lpt.FarEnd().OpenCount(), 2);
    EXPECT_EQ(module.parallelPort.NegotiatedMode(), kParallelEcp);
    EXPECT_TRUE(lpt.LastRequestedMasks() == (Ieee1284Masks{kIeeeEcpAny, kIeeeEcpAny}));
    const auto records = Fresh();
    // A port in the old mode is not probed before it is closed.
    EXPECT_EQ(records,
              std::vector<std::string>({"Set ecp mode", "Connect device ver 2.0.0.7",
                                        "open lpt ECP 1", "~~", "Write Data", "~~", "Read Data"}));
}

TEST_P(ConnectTest, AnyTypeKeepsLpt1WhateverThePortIndex) {
    SimPrinter& lpt1 = sim.AttachParallelPrinter(1);
    // Index 3 has no printer behind it; type 0 ignores it both when it first opens LPT1 and when
    // it later decides whether to keep it.
    ctrl.put_LPTPortIdx(3);
    ASSERT_EQ(Connect(0), 2);
    // A USB printer that turns up later does not take over the working LPT1.
    Usb();
    Fresh();
    EXPECT_EQ(Connect(0), 2);
    EXPECT_EQ(module.ActivePort.load(), &module.parallelPort);
    EXPECT_EQ(lpt1.FarEnd().OpenCount(), 1);
    EXPECT_EQ(UsbPrinter()->FarEnd().OpenCount(), 0);
    EXPECT_EQ(Fresh(), std::vector<std::string>(
                           {"Connect device ver 2.0.0.7", "~~", "Write Data", "~~", "Read Data"}));
}

// The LPT1 printer still answers, but type 2 asks for the port the index names, so an open port on
// another index does not count as a match.
TEST_P(ConnectTest, ParallelOnAnotherIndexIsClosedForTheNamedOne) {
    SimPrinter& lpt1 = sim.AttachParallelPrinter(1);
    SimPrinter& lpt2 = sim.AttachParallelPrinter(2);
    ASSERT_EQ(Connect(2), 2);
    ctrl.put_LPTPortIdx(2);
    Fresh();
    EXPECT_EQ(Connect(2), 2);
    EXPECT_FALSE(lpt1.FarEnd().IsOpen());
    EXPECT_TRUE(lpt2.FarEnd().IsOpen());
    EXPECT_EQ(module.parallelPort.PortIndex(), 2);
    EXPECT_EQ(Count(Fresh(), "open lpt nibble 2"), 1u);
}

TEST_P(ConnectTest, ParallelPrinterWithoutPowerIsPassedOver) {
    SimPrinter& lpt = sim.AttachParallelPrinter(1);
    lpt.Model().SetPowerOff(true);
    EXPECT_EQ(Connect(2), 0);
    // The device was opened once, but no open record follows: a printer without power is dropped
    // before the port counts as open.
    EXPECT_EQ(lpt.FarEnd().OpenCount(), 1);
    EXPECT_FALSE(lpt.FarEnd().IsOpen());
    EXPECT_EQ(Count(Records(), "open lpt nibble 1"), 0u);
    EXPECT_EQ(module.ActivePort.load(), nullptr);
}

// Unlike a printer without power, a refused negotiation comes after the open record. The port is
// then closed before any probe bytes are written.
TEST_P(ConnectTest, ParallelNegotiationRefusedClosesThePort) {
    SimPrinter& lpt = sim.AttachParallelPrinter(1);
    lpt.SetNegotiation(prnsim::Negotiation::Refuse);
    ctrl.put_LPTMode(1);
    EXPECT_EQ(Connect(2), 0);
    EXPECT_FALSE(lpt.FarEnd().IsOpen());
    const auto records = Records();
    EXPECT_EQ(Count(records, "open lpt ECP 1"), 1u);
    EXPECT_EQ(Count(records, "Write Data"), 0u);
}

// An answering USB printer does not satisfy a request for serial, and its device must not stay
// open beside the new port.
TEST_P(ConnectTest, SerialAfterUsbClosesUsbFirst) {
    Usb();
    SimPrinter& com1 = sim.AttachSerialPrinter(1, 9600);
    ASSERT_EQ(Connect(3), 1);
    EXPECT_EQ(Connect(1), 3);
    EXPECT_FALSE(UsbPrinter()->FarEnd().IsOpen());
    EXPECT_FALSE(module.usbPort.IsOpen());
    EXPECT_TRUE(com1.FarEnd().IsOpen());
}

// Type 0 does not open a serial port by itself, but it keeps one that is already active and
// answers, even with a USB printer present.
TEST_P(ConnectTest, AnyTypeKeepsAnAnsweringSerialPort) {
    Usb();
    SimPrinter& com1 = sim.AttachSerialPrinter(1, 9600);
    ASSERT_EQ(Connect(1), 3);
    Fresh();
    EXPECT_EQ(Connect(0), 3);
    EXPECT_EQ(Count(Fresh(), "open usb"), 0u);
    EXPECT_EQ(UsbPrinter()->FarEnd().OpenCount(), 0);
    EXPECT_EQ(com1.FarEnd().OpenCount(), 1);
}

TEST_P(ConnectTest, ActivePortThatStoppedAnsweringIsReplaced) {
    SimPrinter& com1 = sim.AttachSerialPrinter(1, 9600);
    ASSERT_EQ(Connect(1), 3);
    com1.Model().SetPowerOff(true);
    // The active port fails its probe and is closed, then a fresh open fails the same way, so the
    // call gives 0 with nothing left open.
    EXPECT_EQ(Connect(1), 0);
    EXPECT_FALSE(com1.FarEnd().IsOpen());
    com1.Model().SetPowerOff(false);
    EXPECT_EQ(Connect(1), 3);
    // Opened for the first connection, for the attempt that failed, and afresh.
    EXPECT_EQ(com1.FarEnd().OpenCount(), 3);
}

// Type 7 names no port, so even an answering USB printer is let go. The lone record shows that it
// was not probed first.
TEST_P(ConnectTest, UnknownPortTypeClosesTheActivePort) {
    Usb();
    ASSERT_EQ(Connect(0), 1);
    Fresh();
    EXPECT_EQ(Connect(7), 0);
    EXPECT_FALSE(module.usbPort.IsOpen());
    EXPECT_EQ(module.ActivePort.load(), nullptr);
    EXPECT_EQ(IsConnected(), 0);
    EXPECT_EQ(Fresh(), std::vector<std::string>({"Connect device ver 2.0.0.7"}));
}

// A new identifier drops even a serial connection, although identifiers select USB printers.
// Writing the value already held, 0, keeps the connection. Both writes are recorded in decimal, so
// 0x4242 appears as 16962.
TEST_P(ConnectTest, IdentifierChangeEndsTheConnection) {
    struct Case {
        const char* name;
        HResult (CPrnCtrl::*put)(uint16_t);
        uint16_t same;
        const char* record;
    };
    const Case cases[] = {{"PID", &CPrnCtrl::put_PID, 0, "PID : "},
                          {"VID", &CPrnCtrl::put_VID, 0, "VID : "}};
    sim.AttachSerialPrinter(1, 9600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Connect(1), 3);
        Fresh();
        EXPECT_EQ((ctrl.*c.put)(c.same), kSOk);
        EXPECT_EQ(IsConnected(), 1);
        EXPECT_EQ((ctrl.*c.put)(0x4242), kSOk);
        EXPECT_EQ(IsConnected(), 0);
        EXPECT_EQ(module.ActivePort.load(), nullptr);
        EXPECT_FALSE(module.serialPort.IsOpen());
        EXPECT_EQ(Fresh(), std::vector<std::string>(
                               {std::string(c.record) + "0", std::string(c.record) + "16962"}));
        (ctrl.*c.put)(0);
    }
}

TEST_P(ConnectTest, IdentifiersFilterTheUsbPrinter) {
    Usb();
    // The product matches but the vendor does not, and one mismatch is enough to pass the printer
    // over.
    ctrl.put_VID(0x1111);
    ctrl.put_PID(kPid);
    EXPECT_EQ(Connect(3), 0);
    ctrl.put_VID(kVid);
    ctrl.put_PID(kPid);
    EXPECT_EQ(Connect(3), 1);
    uint16_t pid = 0;
    uint16_t vid = 0;
    ctrl.get_PID(pid);
    ctrl.get_VID(vid);
    EXPECT_EQ(pid, kPid);
    EXPECT_EQ(vid, kVid);
}

// Disconnect gives 1 with or without a connection and leaves the port open; what a connection adds
// is the record.
TEST_P(ConnectTest, DisconnectOnlyRecords) {
    uint8_t result = 0;
    EXPECT_EQ(ctrl.Disconnect(result), kSOk);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Count(Records(), "Disconnect"), 0u);

    sim.AttachSerialPrinter(1, 9600);
    ASSERT_EQ(Connect(1), 3);
    EXPECT_EQ(ctrl.Disconnect(result), kSOk);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(IsConnected(), 1);
    EXPECT_TRUE(module.serialPort.IsOpen());
    EXPECT_EQ(Count(Records(), "Disconnect"), 1u);
}

// Connection and settings live in the module, so what one control object opens or sets, the others
// see at once.
TEST_P(ConnectTest, ControlObjectsShareTheModule) {
    sim.AttachSerialPrinter(1, 9600);
    CPrnCtrl other(module);
    ASSERT_EQ(Connect(1), 3);
    uint8_t connected = 0;
    other.get_isConnected(connected);
    EXPECT_EQ(connected, 1);
    other.put_Timeout(1234);
    uint32_t timeout = 0;
    ctrl.get_Timeout(timeout);
    EXPECT_EQ(timeout, 1234u);
    // A control object created later keeps the open port.
    {
        CPrnCtrl later(module);
        uint8_t result = 0;
        later.Connect(0, result);
        EXPECT_EQ(result, 3);
    }
    EXPECT_EQ(IsConnected(), 1);
}

// A limit of 0 stands for the default port timeout; 300 and 7000 reach the port unchanged, for
// reads and writes alike.
TEST_P(ConnectTest, PortTimeoutsComeFromTheTimeoutSetting) {
    sim.AttachSerialPrinter(1, 9600);
    struct Case {
        uint32_t timeout;
        uint32_t port;
    };
    for (const Case c :
         {Case{0, kDefaultPortTimeoutMs}, Case{kTestTimeoutMs, kTestTimeoutMs}, Case{7000, 7000}}) {
        // Without a time limit a threaded read gives up before the ring has the echo.
        if (c.timeout == 0 && !GetParam()) continue;
        ctrl.put_Timeout(c.timeout);
        ASSERT_EQ(Connect(1), 3) << c.timeout;
        EXPECT_EQ(module.serialPort.ReadTimeout(), c.port);
        EXPECT_EQ(module.serialPort.WriteTimeout(), c.port);
        // The port has to be closed, so that the next round opens it under its own time limit.
        Connect(7);
    }
}

// Bit 2 of the flags word picks the mode of every open, in both directions.
TEST_P(ConnectTest, IoModeTakesEffectAtEachOpen) {
    sim.AttachSerialPrinter(1, 9600);
    // Overrides the mode the fixture set and switches both ways. The writer and reader threads are
    // expected just in the threaded rounds, so a direct open must not leave any from the round
    // before.
    for (uint8_t direct : {1, 0, 1, 0}) {
        ctrl.put_ioMode(direct);
        ASSERT_EQ(Connect(1), 3) << int{direct};
        EXPECT_EQ((module.serialPort.Mode() & PM_DIRECT) != 0, direct != 0);
        EXPECT_EQ(module.serialPort.ThreadsRunning(), direct == 0);
        Connect(7);
    }
}

// Compares the raw file, which RecordTexts would hide: stamps, line ends and dump layout. No time
// limit is set here, so the log starts with the connect record.
TEST(ConnectLogTest, ExactBytesOfAUsbConnect) {
    test::FakeClock clock;
    clock.SetLocalTime({10, 15, 30, 123});
    test::MemoryFileSystem files;
    SimPlatform sim{&clock, &files, nullptr};
    sim.AttachUsbPrinter(kVid, kPid);
    {
        Module module(sim);
        CPrnCtrl ctrl(module);
        ctrl.openLogFile(u"log");
        uint8_t result = 0;
        ctrl.Connect(0, result);
        EXPECT_EQ(result, 1);
        ctrl.saveLogFile();
    }
    // The milliseconds are padded to four digits, so 123 shows as 0123.
    const std::string t = "10-15-30+0123 : ";
    // Ten bytes: the hex column padded to its end, control bytes shown as full stops.
    const std::string dump =
        "\t1D 1A 1B 1C 1D 4D 4F 44 45 00" + std::string(22, ' ') + ".....MODE.\r\n";
    // No line end follows "~~", so the end record's stamp comes straight after it. The same dump
    // stands under both transfers because the printer's reply repeats the ten probe bytes.
    EXPECT_EQ(files.Contents(u"log"), t + "Connect device ver 2.0.0.7\r\n" + t + "open usb\r\n" +
                                          t + "~~" + t + "Write Data\r\n" + dump + t + "~~" + t +
                                          "Read Data\r\n" + dump);
}

}  // namespace
}  // namespace prnctrl
