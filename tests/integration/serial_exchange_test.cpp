// The serial port and the command exchange on a real serial line against the simulator: on
// POSIX a pseudo-terminal served in-process by the simulator's pty transport; in the Windows
// build a COM port (PRNCTRL_TEST_COM, e.g. COM5) that Wine maps to a prnsim started by the test
// harness, which names the fault it started prnsim with in PRNCTRL_TEST_FAULT.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/cmd_table.h"
#include "control/codecs.h"
#include "control/exchange.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "platform/null_platform.h"
#include "platform/system.h"
#include "platform/system_devices.h"
#include "ports/uart_port.h"
#include "tests/support/log_transfers.h"
#include "tests/support/memory_files.h"
#include "tests/support/one_cpu.h"
#include "tests/support/platform_parts.h"

#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/serial_speed.h"
#include "sim/faults.h"
#include "sim/printer_model.h"
#include "sim/pty_transport.h"
#include "sim/replies.h"
#endif

namespace prnctrl::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Row(uint8_t command) {
    return *HexTextToBytes(CmdTable[command]);
}

// Command 44's data in the replies the printer is started with: far larger than the 1024-byte
// receive ring.
constexpr size_t kLargeReply = 20000;
Bytes LargeReply() {
    Bytes data(kLargeReply);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    return data;
}
const Bytes kReply15 = {0xAA, 0xBB, 0xCC, 0xDD};

[[maybe_unused]] std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

#ifndef _WIN32
// The simulator's printer on a pseudo-terminal, served on a thread of its own; COM<n> names
// its slave through PRNCTRL_COM<n>.
class PtyPrinter {
public:
    PtyPrinter(unsigned com, const std::string& fault)
        : model_(prnsim::LineKind::Serial, 9600, clock_) {
        prnsim::ReplyTable replies = prnsim::ReplyTable::Defaults();
        replies.rows[kCmdProbe] = {prnsim::RowKind::Data, kReply15, 0};
        replies.rows[kCmdExchangeTable] = {prnsim::RowKind::Data, LargeReply(), 0};
        model_.SetReplies(replies);
        if (!fault.empty()) {
            prnsim::Fault f;
            std::string error;
            ok_ = prnsim::ParseFault(fault, f, error);
            if (ok_) model_.AddFault(f);
        }
        std::string error;
        ok_ = ok_ && transport_.Open("", error);
        if (!ok_) return;
        env_ = "PRNCTRL_COM" + std::to_string(com);
        setenv(env_.c_str(), transport_.SlaveName().c_str(), 1);
        serving_ = std::thread([this] { transport_.Serve(); });
    }
    ~PtyPrinter() {
        transport_.Stop();
        if (serving_.joinable()) serving_.join();
        if (!env_.empty()) unsetenv(env_.c_str());
    }
    bool Ok() const { return ok_; }
    prnsim::PrinterModel& Model() { return model_; }
    const std::string& Slave() const { return transport_.SlaveName(); }

private:
    SystemClock clock_;
    prnsim::PrinterModel model_;
    prnsim::PtyTransport transport_{model_};
    std::thread serving_;
    std::string env_;
    bool ok_ = true;
};
#endif

enum class Mode { Direct, Threaded };

// Start skips or fails inside a helper; the test body must not go on without its port.
#define START_OR_RETURN(...)                          \
    do {                                              \
        Start(__VA_ARGS__);                           \
        if (IsSkipped() || HasFatalFailure()) return; \
    } while (0)

// A module on the machine's own devices and clock, with its log in memory, and its serial port
// open to the simulated printer in the mode of the parameter.
class SerialExchangeTest : public ::testing::TestWithParam<Mode>,
                           protected PlatformParts<SystemClock, SystemDevices, NoSpooler> {
protected:
    static constexpr uint32_t kTimeout = 300;
    static constexpr unsigned kCom = 7;

    // fault: the simulator's fault option this test needs ("" for none).
    void Start(const std::string& fault = "", uint32_t timeout = kTimeout) {
#ifdef _WIN32
        com_ = Env("PRNCTRL_TEST_COM");
        if (com_.size() < 4) GTEST_SKIP() << "PRNCTRL_TEST_COM names no COM port";
        if (Env("PRNCTRL_TEST_FAULT") != fault) GTEST_SKIP() << "prnsim runs another fault";
        const uint8_t index = static_cast<uint8_t>(std::stoi(com_.substr(3)));
#else
        printer_ = std::make_unique<PtyPrinter>(kCom, fault);
        ASSERT_TRUE(printer_->Ok());
        const uint8_t index = kCom;
#endif
        module_ = std::make_unique<Module>(platform);
        module_->properties.Timeout = timeout;
        ASSERT_TRUE(module_->TheLogFile.Open(u"log.txt"));
        port_ = std::make_unique<CUartPort>(platform, module_->portShared);
        PortOpenParams p;
        p.portIndex = index;
        p.readTimeout = timeout;  // as Connect sets them
        p.writeTimeout = timeout;
        p.line = PortLineSettings{9600, 8, 0, 0, kFlowDsrDtr};
        ASSERT_TRUE(port_->OpenPort(
            &p, GetParam() == Mode::Direct ? OpenOptions::kDirect : OpenOptions::kKeepMode));
        ASSERT_EQ(port_->ThreadsRunning(), GetParam() == Mode::Threaded);
        module_->ActivePort = port_.get();
    }

    void TearDown() override {
        if (module_) module_->ActivePort = nullptr;
        if (port_) port_->ClosePort();
        port_.reset();
        module_.reset();
#ifndef _WIN32
        printer_.reset();
#endif
    }

    std::vector<LoggedTransfer> Logged() {
        module_->TheLogFile.Flush();
        return Transfers(files.Contents(u"log.txt"));
    }

    void ExpectPausedAndDrainClear() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        const uint16_t both = PS_READER_PAUSED | PS_WRITER_IDLE;
        while ((port_->Status() & both) != both && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(port_->Status() & both, both);
        EXPECT_EQ(port_->Mode() & PM_DRAIN, 0u);
    }

    std::unique_ptr<Module> module_;
    std::unique_ptr<CUartPort> port_;
    std::string com_;
#ifndef _WIN32
    std::unique_ptr<PtyPrinter> printer_;
#endif
};

TEST_P(SerialExchangeTest, ProbeWritesTenBytesAndReadsTen) {
    START_OR_RETURN();
    EXPECT_TRUE(ProbeDevice(*module_));
    const auto logged = Logged();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].record, "Write Data");
    EXPECT_EQ(logged[0].bytes, Row(kCmdProbe));
    EXPECT_EQ(logged[1].record, "Read Data");
    EXPECT_EQ(logged[1].bytes, Row(kCmdProbe));
    ExpectPausedAndDrainClear();
    // The rest of the printer's answer is left behind; the next exchange discards it.
    EXPECT_TRUE(ProbeDevice(*module_));
}

TEST_P(SerialExchangeTest, CommandWithReplyReadsTwelveBytesThenTheData) {
    START_OR_RETURN();
    Bytes reply;
    ASSERT_TRUE(SendCommand(*module_, kCmdProbe, &reply));
    EXPECT_EQ(reply, kReply15);
    const auto logged = Logged();
    ASSERT_EQ(logged.size(), 3u);
    Bytes echo = Row(kCmdProbe);
    echo.push_back(0x00);
    echo.push_back(static_cast<uint8_t>(kReply15.size()));
    EXPECT_EQ(logged[1].bytes, echo);
    EXPECT_EQ(logged[2].bytes, kReply15);
    ExpectPausedAndDrainClear();
}

TEST_P(SerialExchangeTest, ChangedEchoByteFailsAndShowsInTheReadRecord) {
    START_OR_RETURN("wrong-echo");
    EXPECT_FALSE(ProbeDevice(*module_));
    const auto logged = Logged();
    ASSERT_EQ(logged.size(), 2u);
    Bytes expected = Row(kCmdProbe);
    ASSERT_EQ(logged[1].bytes.size(), expected.size());
    EXPECT_NE(logged[1].bytes, expected);
    EXPECT_EQ(Bytes(logged[1].bytes.begin(), logged[1].bytes.end() - 1),
              Bytes(expected.begin(), expected.end() - 1));
    ExpectPausedAndDrainClear();
}

TEST_P(SerialExchangeTest, LengthZeroFails) {
    START_OR_RETURN("zero-length");
    Bytes reply = {1};
    EXPECT_FALSE(SendCommand(*module_, kCmdProbe, &reply));
    EXPECT_TRUE(reply.empty());
    const auto logged = Logged();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].bytes.size(), 12u);
    ExpectPausedAndDrainClear();
}

TEST_P(SerialExchangeTest, DripUnderTheTimeoutSucceeds) {
    // Twelve echo bytes and four data bytes, 60 ms apart: about a second in all, three times
    // Timeout, but never Timeout without a byte.
    START_OR_RETURN("drip=60");
    Bytes reply;
    EXPECT_TRUE(SendCommand(*module_, kCmdProbe, &reply));
    EXPECT_EQ(reply, kReply15);
    ExpectPausedAndDrainClear();
}

TEST_P(SerialExchangeTest, DripPastTheTimeoutFails) {
    // Direct reads count the bytes of a read that timed out when it returns, so the gap passes
    // twice Timeout (150 ms) to be seen for sure in both modes.
    START_OR_RETURN("drip=700", 150);
    Bytes reply;
    EXPECT_FALSE(SendCommand(*module_, kCmdProbe, &reply));
    EXPECT_TRUE(reply.empty());
    ExpectPausedAndDrainClear();
}

TEST_P(SerialExchangeTest, NoActivePortReturnsFalseAndLogsNothing) {
    START_OR_RETURN();
    module_->ActivePort = nullptr;
    EXPECT_FALSE(SendCommand(*module_, kCmdProbe));
    EXPECT_FALSE(ProbeDevice(*module_));
    EXPECT_EQ(module_->TheLogFile.Used(), 0u);
}

TEST_P(SerialExchangeTest, HexTextWithANonDigitWritesOneByteAndFails) {
    START_OR_RETURN();
    EXPECT_FALSE(WriteHexText(*module_, u"12G4", 0));
    const auto logged = Logged();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].bytes, Bytes({0x12}));
    // In threaded mode the writer sends it meanwhile; ending the exchange first would hold it.
#ifndef _WIN32
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (printer_->Model().IgnoredBytes() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(printer_->Model().IgnoredBytes(), 1u);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
#endif
    EndExchange(*module_);
}

TEST_P(SerialExchangeTest, ReplyFarLargerThanTheReceiveRingArrivesWhole) {
    START_OR_RETURN("", 2000);
    Bytes reply;
    ASSERT_TRUE(SendCommand(*module_, kCmdExchangeTable, &reply));
    EXPECT_EQ(reply, LargeReply());
    ExpectPausedAndDrainClear();
}

// setDevVal and devTestEx (devTestEx4 too) end without pausing the writer: the next request goes
// out as soon as it is queued. On one CPU (as under taskset -c N), where the woken writer often
// sends it before its exchange has announced the reply, every reply must still be read.
TEST_P(SerialExchangeTest, AReplyRightAfterAMemberThatLeavesTheWriterReleasedIsRead) {
    OneCpu pinned;
    START_OR_RETURN("", 500);
    CPrnCtrl ctrl(*module_);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        uint8_t result = 0xEE;
        if (round % 2 == 0) {
            ASSERT_EQ(ctrl.setDevVal(40, u"0A0B", result), kSOk);
            EXPECT_EQ(result, 1);
        } else {
            ASSERT_EQ(ctrl.devTestEx(42, u"01", result), kSOk);
            EXPECT_EQ(result, 0);
        }
        result = 0xEE;
        ASSERT_EQ(ctrl.devTest(22, result), kSOk);
        EXPECT_EQ(result, 1);
    }
}

TEST_P(SerialExchangeTest, ModemLineOperationsFailOnALineWithoutThem) {
    START_OR_RETURN();
    // A pseudo-terminal (and Wine's COM port on one) has no DTR or DSR.
    EXPECT_FALSE(port_->ResetDevice());
    PortOpenParams p;
    p.line = PortLineSettings{9600, 8, 0, 0, 0};
    ASSERT_TRUE(port_->ConfigureLine(&p));
    EXPECT_FALSE(port_->SetLine(1));
    EXPECT_EQ(port_->LineValue(), 0);
    // The line still carries the exchange.
    EXPECT_TRUE(ProbeDevice(*module_));
}

INSTANTIATE_TEST_SUITE_P(Modes, SerialExchangeTest, ::testing::Values(Mode::Direct, Mode::Threaded),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::Direct ? "Direct" : "Threaded";
                         });

#ifndef _WIN32
TEST(SerialLineTest, SetBaudChangesTheRateTheLineCarries) {
    PtyPrinter printer(11, "");
    ASSERT_TRUE(printer.Ok());
    PlatformParts<SystemClock, SystemDevices, NoSpooler> parts;
    Platform& platform = parts.platform;
    Module module(platform);
    module.properties.Timeout = 200;
    CUartPort port(platform, module.portShared);
    PortOpenParams p;
    p.portIndex = 11;
    p.readTimeout = 200;
    p.line = PortLineSettings{9600, 8, 0, 0, 2};
    ASSERT_TRUE(port.OpenPort(&p, OpenOptions::kDirect));
    module.ActivePort = &port;
    ASSERT_TRUE(ProbeDevice(module));
    ASSERT_TRUE(port.SetBaud(19200));
    EXPECT_EQ(port.BaudRate(), 19200u);
    // The printer answers only at its own rate.
    EXPECT_FALSE(ProbeDevice(module));
    module.ActivePort = nullptr;
}

// What ConfigureLine leaves on the tty, read back with tcgetattr after the port has closed.
struct TermiosCase {
    const char* name;
    PortLineSettings line;
    tcflag_t csize;
    bool cstopb;
    bool inpck;
    bool ixon;
    bool carried = true;  // false: the line cannot carry it, the open fails (device kept open)
};

class SerialTermiosTest : public ::testing::TestWithParam<TermiosCase> {};

TEST_P(SerialTermiosTest, ConfigureLineLeavesTheseTermiosSettings) {
    const TermiosCase& c = GetParam();
    PtyPrinter printer(8, "");
    ASSERT_TRUE(printer.Ok());
    // Settings the port must take away: line editing, translation, input flow control.
    {
        const int fd = open(printer.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        t.c_iflag |= ICRNL | IXOFF;
        t.c_lflag |= ICANON | ECHO;
        t.c_oflag |= OPOST;
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        close(fd);
    }
    PlatformParts<SystemClock, SystemDevices, NoSpooler> parts;
    Platform& platform = parts.platform;
    PortShared shared;
    CUartPort port(platform, shared);
    PortOpenParams p;
    p.portIndex = 8;
    p.line = c.line;
    EXPECT_EQ(port.OpenPort(&p, OpenOptions::kDirect), c.carried);
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(port.ClosePort());
    if (!c.carried) return;

    const int fd = open(printer.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "the exclusive flag was given up at close";
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    uint32_t rate = 0;
    ASSERT_TRUE(GetLineSpeed(fd, rate));
    close(fd);

    EXPECT_EQ(rate, c.line.baudRate);
    EXPECT_EQ(t.c_cflag & CSIZE, c.csize);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
    // A pseudo-terminal carries no parity scheme (it forces 8 bits and no parity), so the
    // scheme's survival is shown on the in-memory device.
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.inpck);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon);
    EXPECT_FALSE(t.c_iflag & IXOFF) << "XON/XOFF on output only";
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) << "raw";
    EXPECT_FALSE(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK)) << "raw";
    EXPECT_FALSE(t.c_oflag & OPOST) << "raw";
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SerialTermiosTest,
    ::testing::Values(
        TermiosCase{"flow_none", {9600, 8, 0, 0, 0}, CS8, false, false, false},
        TermiosCase{"flow_xonxoff", {9600, 8, 0, 0, 1}, CS8, false, false, true},
        TermiosCase{"flow_dsrdtr", {115200, 8, 0, 0, 2}, CS8, false, false, false},
        TermiosCase{"parity_check", {9600, 8, 0, 1, 0}, CS8, false, true, false},
        TermiosCase{"two_stops", {4800, 8, 2, 0, 1}, CS8, true, false, true},
        // termios has no 1.5 stop bits: CSTOPB, which a UART sends as 1.5 with 5 data bits.
        TermiosCase{"one_and_a_half_stops", {1200, 8, 1, 0, 0}, CS8, true, false, false},
        // A pseudo-terminal forces 8 data bits: the line cannot carry 7.
        TermiosCase{"seven_bits_not_carried", {9600, 7, 0, 0, 0}, CS7, false, false, false, false},
        TermiosCase{"any_rate", {250000, 8, 0, 0, 0}, CS8, false, false, false}),
    [](const ::testing::TestParamInfo<TermiosCase>& info) { return info.param.name; });

TEST(SerialDeviceTest, ComNameFollowsTheEnvironmentAndTheLineIsExclusive) {
    PtyPrinter printer(9, "");
    ASSERT_TRUE(printer.Ok());
    PlatformParts<SystemClock, SystemDevices, NoSpooler> parts;
    Platform& platform = parts.platform;
    PortShared shared;
    CUartPort first(platform, shared);
    CUartPort second(platform, shared);
    PortOpenParams p;
    p.portIndex = 9;
    p.line = PortLineSettings{9600, 8, 0, 0, 2};
    ASSERT_TRUE(first.OpenPort(&p, OpenOptions::kDirect));
    EXPECT_FALSE(second.OpenPort(&p, OpenOptions::kDirect));
    EXPECT_EQ(second.LastDeviceError(), DeviceError::Busy);
    ASSERT_TRUE(first.ClosePort());
    EXPECT_TRUE(second.OpenPort(&p, OpenOptions::kDirect));
}

TEST(SerialDeviceTest, RateZeroAndUnknownFormatsAreRefused) {
    PtyPrinter printer(10, "");
    ASSERT_TRUE(printer.Ok());
    SystemDevices devices;
    DeviceError error = DeviceError::None;
    auto device = devices.Open(u"COM10", DeviceKind::Serial, error);
    ASSERT_NE(device, nullptr);
    ISerialLine* line = device->Serial();
    ASSERT_NE(line, nullptr);
    SerialConfig config;
    ASSERT_TRUE(line->GetConfig(config));
    EXPECT_EQ(config.baudRate, 9600u);
    SerialConfig bad = config;
    bad.baudRate = 0;
    EXPECT_FALSE(line->SetConfig(bad));
    bad = config;
    bad.dataBits = 9;
    EXPECT_FALSE(line->SetConfig(bad));
    bad = config;
    bad.stopBits = static_cast<StopBits>(3);
    EXPECT_FALSE(line->SetConfig(bad));
    ModemStatus status;
    EXPECT_FALSE(line->GetModemStatus(status));  // a pseudo-terminal has no modem lines
    EXPECT_FALSE(line->SetDtr(true));
    ASSERT_TRUE(line->GetConfig(config));
    EXPECT_EQ(config.baudRate, 9600u) << "a refused setting changes nothing";
}

// A setting the line takes only in part (a pseudo-terminal keeps 8 data bits and no parity):
// SetConfig fails and the line is as it was before, rate and flags alike.
TEST(SerialDeviceTest, SettingTheLineRefusesInPartLeavesTheLineAsItWas) {
    struct Case {
        const char* name;
        uint32_t baudRate;
        uint8_t dataBits;
        Parity parity;
    };
    const Case cases[] = {
        {"seven bits at a standard rate", 19200, 7, Parity::None},
        {"seven bits at any other rate", 250000, 7, Parity::None},
        {"a parity scheme", 4800, 8, Parity::Even},
    };
    PtyPrinter printer(12, "");
    ASSERT_TRUE(printer.Ok());
    SystemDevices devices;
    DeviceError error = DeviceError::None;
    auto device = devices.Open(u"COM12", DeviceKind::Serial, error);
    ASSERT_NE(device, nullptr);
    ISerialLine* line = device->Serial();
    ASSERT_NE(line, nullptr);
    SerialConfig config;
    ASSERT_TRUE(line->GetConfig(config));
    config.baudRate = 9600;
    ASSERT_TRUE(line->SetConfig(config));
    const int fd = open(printer.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);  // the exclusive flag does not keep out root, nor a test run as root
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialConfig refused = config;
        refused.baudRate = c.baudRate;
        refused.dataBits = c.dataBits;
        refused.parity = c.parity;
        refused.flow = SerialFlow::XonXoff;  // a change the line would take
        EXPECT_FALSE(line->SetConfig(refused));
        termios now{};
        ASSERT_EQ(tcgetattr(fd, &now), 0);
        uint32_t rate = 0;
        ASSERT_TRUE(GetLineSpeed(fd, rate));
        EXPECT_EQ(rate, 9600u);
        EXPECT_EQ(now.c_cflag, before.c_cflag);
        EXPECT_EQ(now.c_iflag, before.c_iflag);
        SerialConfig after;
        ASSERT_TRUE(line->GetConfig(after));
        EXPECT_EQ(after.baudRate, 9600u);
        EXPECT_EQ(after.flow, SerialFlow::None);
    }
    close(fd);
}

// COM0 and other port names without a number that names a line are no port at all, not a path
// in the current folder.
TEST(SerialDeviceTest, PortNameWithoutADeviceIsNoSuchPort) {
    PtyPrinter printer(13, "");
    ASSERT_TRUE(printer.Ok());
    char dir[] = "/tmp/prnctrl_com_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A line that a relative open of these names would reach.
    const char* names[] = {"COM0", "COM00", "COM256"};
    for (const char* name : names) {
        ASSERT_EQ(symlink(printer.Slave().c_str(), (std::string(dir) + "/" + name).c_str()), 0);
    }
    ASSERT_EQ(chdir(dir), 0);
    SystemDevices devices;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        DeviceError error = DeviceError::None;
        const std::string text = name;
        EXPECT_EQ(devices.Open(std::u16string(text.begin(), text.end()), DeviceKind::Serial, error),
                  nullptr);
        EXPECT_EQ(error, DeviceError::NotConnected);
    }
    EXPECT_EQ(chdir(cwd), 0);
    for (const char* name : names) unlink((std::string(dir) + "/" + name).c_str());
    rmdir(dir);
}
#endif

}  // namespace
}  // namespace prnctrl::test
