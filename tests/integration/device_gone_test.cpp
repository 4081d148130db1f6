// A serial line whose far end goes away in the middle of a conversation (the printer is unplugged,
// a USB-serial adapter is pulled, the simulator vanishes): the exchange fails within Timeout and
// the port reports the error, in both I/O modes, and prnctl's connect comes to an end.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/prnctl.h"
#include "control/exchange.h"
#include "control/module.h"
#include "platform/system_devices.h"
#include "platform/utf.h"
#include "tests/support/child_process.h"
#include "tests/support/platform_parts.h"
#include "tests/support/port_harness.h"
#include "tests/support/prnsim_process.h"
#include "tests/support/raw_pty.h"

namespace prnctrl::test {
namespace {

constexpr uint32_t kTimeoutMs = 300;

// A module on the system platform whose active port is a serial port on the slave side of a
// pseudo-terminal; the test holds the master, the printer's end of the line.
class HungUpLineTest : public ::testing::TestWithParam<bool>,
                       protected PlatformParts<FakeClock, SystemDevices, NoSpooler> {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Open());
        port = std::make_unique<BasePort>(platform, module.portShared, kPortSerial,
                                          Utf8ToUtf16(pty.Slave()));
        PortOpenParams p;
        p.readTimeout = kTimeoutMs;
        p.writeTimeout = kTimeoutMs;
        ASSERT_TRUE(port->OpenPort(&p, GetParam() ? OpenOptions::kDirect : OpenOptions::kKeepMode));
        module.properties.Timeout = kTimeoutMs;
        module.ActivePort = port.get();
    }
    void TearDown() override {
        module.ActivePort = nullptr;
        port.reset();
    }

    Module module{platform};
    RawPty pty;
    std::unique_ptr<BasePort> port;
};

TEST_P(HungUpLineTest, ExchangeFailsWithinTimeoutAndThePortSaysSo) {
    pty.HangUp();  // the far end goes away
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ProbeDevice(module));
    const auto took = std::chrono::steady_clock::now() - start;
    // The write may fail at once; the read gives up within Timeout of the last byte (none).
    EXPECT_LT(took, std::chrono::milliseconds(2 * kTimeoutMs + 200));
    EXPECT_NE(port->Status() & PS_IO_ERROR, 0);
    // Later reads fail as well, each within the limit.
    uint8_t buffer[4];
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadBytes(module, buffer, 4), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - again,
              std::chrono::milliseconds(kTimeoutMs + 200));
}

INSTANTIATE_TEST_SUITE_P(IoModes, HungUpLineTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Threaded"; });

// prnctl's connect against a simulator that vanishes at the first byte it receives.
class VanishingPrinterTest : public ::testing::TestWithParam<bool> {};

TEST_P(VanishingPrinterTest, PrnctlConnectEndsAndSaysNoPrinterAnswered) {
    char dir[] = "/tmp/prnctl_gone_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/printer";
    {
        test::PrnsimProcess prnsim(PRNSIM_EXECUTABLE, link, {"--fault", "vanish=0"});
        ASSERT_TRUE(prnsim.Ready()) << prnsim.Banner();

        std::vector<std::string> args = {"--serial", link, "--timeout", "100"};
        if (!GetParam()) args.push_back("--threaded");
        args.push_back("connect");
        ChildProcess prnctl(PRNCTL_EXECUTABLE, args);
        ASSERT_TRUE(prnctl.Started());
        // Two probes of 100 ms each, and the rest of the connect: well under this.
        const int code = prnctl.WaitExit(10000);
        const std::string output = prnctl.ReadAll(1000);
        EXPECT_EQ(code, 1) << output;
        EXPECT_NE(output.find("no printer answered over serial"), std::string::npos) << output;
    }
    unlink(link.c_str());
    rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(IoModes, VanishingPrinterTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Threaded"; });

// A line another user holds fails the open at once, and prnctl says why. (The parallel device
// reports a port held through ppdev as Busy the same way; that needs the hardware, and is shown
// on faked ppdev requests.)
TEST(BusyLineTest, PrnctlSaysAnotherProgramHoldsTheLine) {
    RawPty pty;
    ASSERT_TRUE(pty.Open());
    const std::string name = pty.Slave();
    SystemDevices devices;
    DeviceError error = DeviceError::None;
    auto holder = devices.Open(Utf8ToUtf16(name), DeviceKind::Serial, error);
    ASSERT_NE(holder, nullptr);
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const auto start = std::chrono::steady_clock::now();
    const int code = cli::Prnctl({"--serial", name, "--timeout", "5000", "connect"}, in, out, err);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out.str(), std::string("no printer: serial (COM1 = ") + name +
                             ") cannot be opened: another program holds it\n");
}

}  // namespace
}  // namespace prnctrl::test

#endif  // _WIN32
