// The Linux USB and parallel devices where no printer is attached: every open fails cleanly and
// says why. (Talking to a printer needs the hardware; the ports' logic is tested on the
// simulated platform.)
#ifndef _WIN32

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/parallel_lines.h"
#include "platform/system_devices.h"
#ifdef PRNCTRL_HAVE_LIBUSB
#include "platform/posix/usb_common.h"
#include "platform/posix/usb_printers.h"
#endif
#include "platform/utf.h"
#include "ports/ecp_port.h"
#include "ports/usb_port.h"
#include "tests/support/test_directory.h"

namespace prnctrl::test {
namespace {

bool Exists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

struct OpenCase {
    const char* what;
    std::u16string path;
    DeviceKind kind;
    const char* env;    // PRNCTRL_LPTn set for the case, or null
    const char* value;  // its value
    DeviceError error;
};

class PosixOpenFailureTest : public ::testing::TestWithParam<OpenCase> {
protected:
    void TearDown() override {
        if (GetParam().env != nullptr) unsetenv(GetParam().env);
    }
};

TEST_P(PosixOpenFailureTest, FailsWithItsReason) {
    const OpenCase& c = GetParam();
    if (c.env != nullptr) setenv(c.env, c.value, 1);
    DeviceError error = DeviceError::None;
    SystemDevices devices;
    EXPECT_EQ(devices.Open(c.path, c.kind, error), nullptr) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PosixOpenFailureTest,
    ::testing::Values(OpenCase{"lpt0 has no node", u"LPT0:", DeviceKind::Parallel, nullptr, nullptr,
                               DeviceError::NotConnected},
                      OpenCase{"not a parallel name", u"PRN", DeviceKind::Parallel, nullptr,
                               nullptr, DeviceError::NotConnected},
                      OpenCase{"node named by the environment is missing", u"LPT4:",
                               DeviceKind::Parallel, "PRNCTRL_LPT4", "/nonexistent/parport",
                               DeviceError::NotConnected},
                      OpenCase{"node that is no parallel port", u"LPT3:", DeviceKind::Parallel,
                               "PRNCTRL_LPT3", "/dev/null", DeviceError::NotSupported},
                      OpenCase{"not a usb location", u"\\\\?\\USB#VID_1A2B", DeviceKind::Usb,
                               nullptr, nullptr, DeviceError::NotConnected},
                      OpenCase{"malformed usb location", u"usb:1-:1.0", DeviceKind::Usb, nullptr,
                               nullptr, DeviceError::NotConnected}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A port number that a program maps to a device path leads there, before the environment's.
struct MappedCase {
    const char* what;
    std::u16string name;  // as the port opens it
    DeviceKind kind;
    DeviceKind mapped;  // the kind of port mapped
    unsigned number;    // its number
    const char* path;   // where it is mapped to
    const char* env;    // a variable naming another device for the same port, or null
    DeviceError error;
};

class PosixMappedPortTest : public ::testing::TestWithParam<MappedCase> {
protected:
    void TearDown() override {
        if (GetParam().env != nullptr) unsetenv(GetParam().env);
    }
};

TEST_P(PosixMappedPortTest, OpensTheMappedPath) {
    const MappedCase& c = GetParam();
    // The variable names a device that fails otherwise than the mapped path does.
    if (c.env != nullptr) setenv(c.env, "/nonexistent/device", 1);
    SystemDevices devices;
    devices.MapPort(c.mapped, c.number, c.path);
    DeviceError error = DeviceError::None;
    EXPECT_EQ(devices.Open(c.name, c.kind, error), nullptr) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PosixMappedPortTest,
    ::testing::Values(
        // /dev/null opens, and is no serial line nor parallel port: the path was taken.
        MappedCase{"serial port mapped", u"COM200", DeviceKind::Serial, DeviceKind::Serial, 200,
                   "/dev/null", nullptr, DeviceError::NotSupported},
        MappedCase{"serial map before the environment", u"COM201", DeviceKind::Serial,
                   DeviceKind::Serial, 201, "/dev/null", "PRNCTRL_COM201",
                   DeviceError::NotSupported},
        MappedCase{"parallel port mapped", u"LPT5:", DeviceKind::Parallel, DeviceKind::Parallel, 5,
                   "/dev/null", "PRNCTRL_LPT5", DeviceError::NotSupported},
        // Only the number mapped: COM202 is still /dev/ttyS201, which no machine has.
        MappedCase{"another serial port", u"COM202", DeviceKind::Serial, DeviceKind::Serial, 203,
                   "/dev/null", nullptr, DeviceError::NotConnected},
        // A serial map does not lead a parallel port of the same number.
        MappedCase{"another kind", u"LPT6:", DeviceKind::Parallel, DeviceKind::Serial, 6,
                   "/dev/null", "PRNCTRL_LPT6", DeviceError::NotConnected}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct NodeCase {
    std::u16string name;
    const char* env;   // PRNCTRL_LPT2, or null
    const char* node;  // null: no parallel port name
};

class ParallelNodeTest : public ::testing::TestWithParam<NodeCase> {
protected:
    void TearDown() override { unsetenv("PRNCTRL_LPT2"); }
};

TEST_P(ParallelNodeTest, NameToNode) {
    const NodeCase& c = GetParam();
    if (c.env != nullptr) setenv("PRNCTRL_LPT2", c.env, 1);
    std::string node;
    EXPECT_EQ(ParallelNode(c.name, node), c.node != nullptr) << Utf16ToUtf8(c.name);
    if (c.node != nullptr) {
        EXPECT_EQ(node, c.node) << Utf16ToUtf8(c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ParallelNodeTest,
    ::testing::Values(
        NodeCase{u"LPT1:", nullptr, "/dev/parport0"}, NodeCase{u"LPT2:", nullptr, "/dev/parport1"},
        NodeCase{u"lpt2", nullptr, "/dev/parport1"}, NodeCase{u"LPT12:", nullptr, "/dev/parport11"},
        NodeCase{u"LPT2:", "/dev/parport7", "/dev/parport7"},
        NodeCase{u"LPT2:", "", "/dev/parport1"},               // empty: not set
        NodeCase{u"LPT1:", "/dev/parport7", "/dev/parport0"},  // only its own
        NodeCase{u"/dev/parport3", nullptr, "/dev/parport3"}, NodeCase{u"LPT0:", nullptr, nullptr},
        NodeCase{u"LPT:", nullptr, nullptr}, NodeCase{u"LPTX:", nullptr, nullptr},
        NodeCase{u"COM1", nullptr, nullptr}, NodeCase{u"LPT1::", nullptr, nullptr},
        NodeCase{u"LPT1234:", nullptr, nullptr}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct StatusLines {
    const char* what;
    uint8_t reg;
    ParallelStatus status;
};

class ParallelStatusTest : public ::testing::TestWithParam<StatusLines> {};

TEST_P(ParallelStatusTest, RegisterToStatus) {
    EXPECT_TRUE(ParallelStatusOf(GetParam().reg) == GetParam().status) << GetParam().what;
}

// Register bits: 0x80 not busy (the line inverted), 0x40 ack, 0x20 paper out, 0x10 select,
// 0x08 no error; the low three bits mean nothing.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParallelStatusTest,
    ::testing::Values(
        StatusLines{"ready", 0xD8, {.selected = true}},
        StatusLines{"ready, low bits ignored", 0xDF, {.selected = true}},
        StatusLines{"busy", 0x58, {.selected = true, .busy = true}},
        StatusLines{"paper out", 0xB0, {.selected = true, .paperEmpty = true, .offLine = true}},
        StatusLines{"deselected", 0xC8, {}},
        StatusLines{"no power: every line low", 0x80, {.powerOff = true}},
        StatusLines{"nothing attached: every line high", 0x78, {.notConnected = true}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(PosixUsbTest, NoDeviceAtALocationIsNotConnectedOrUnsupported) {
    DeviceError error = DeviceError::None;
    SystemDevices devices;
    EXPECT_EQ(devices.Open(u"usb:250-7.7:1.0", DeviceKind::Usb, error), nullptr);
    // Unsupported where this machine has no USB for libusb to look at.
    EXPECT_TRUE(error == DeviceError::NotConnected || error == DeviceError::NotSupported);
}

TEST(PosixParallelTest, MissingPortFailsTheOpenAndLeavesModeOne) {
    if (Exists("/dev/parport8")) GTEST_SKIP() << "this machine has an LPT9";
    PortShared shared;
    CECP port(SystemPlatform(), shared);
    PortOpenParams p;
    p.portIndex = 9;
    EXPECT_FALSE(port.OpenPort(&p, OpenOptions::kDirect));
    EXPECT_EQ(port.LastDeviceError(), DeviceError::NotConnected);
    EXPECT_FALSE(port.CheckConnected());
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
}

TEST(PosixUsbTest, DiscoveryOnThisMachineEndsAndNeverLeavesAHalfOpenPort) {
    PortShared shared;
    CUSBPort port(SystemPlatform(), shared);
    port.SetIds(0xFFFE, 0xFFFE);  // no real printer carries these
    EXPECT_FALSE(port.OpenPort(nullptr, OpenOptions::kDirect));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.RememberedPath(), u"");
    EXPECT_EQ(port.OpenFailure(), DeviceError::None);  // nothing matched, nothing was tried
}

#ifdef PRNCTRL_HAVE_LIBUSB
// The device path names the socket: bus, hub ports, configuration, interface.
TEST(PosixUsbTest, DevicePathRoundTripsAndRejectsWhatIsNoLocation) {
    UsbLocation l;
    l.bus = 3;
    l.ports = {1, 4, 12};
    l.configuration = 1;
    l.interface = 0;
    EXPECT_EQ(UsbDevicePath(l), u"usb:3-1.4.12:1.0");
    UsbLocation back;
    ASSERT_TRUE(ParseUsbDevicePath(UsbDevicePath(l), back));
    EXPECT_EQ(back, l);

    for (const char16_t* bad : {u"", u"usb:", u"usb:3", u"usb:3-", u"usb:3-1", u"usb:3-1:1",
                                u"usb:3-1:1.", u"usb:3-1.:1.0", u"usb:3-1:1.0x", u"usb:256-1:1.0",
                                u"usb:3-1:1.0:", u"USB:3-1:1.0", u"usb:-1:1.0"}) {
        UsbLocation out;
        EXPECT_FALSE(ParseUsbDevicePath(bad, out)) << Utf16ToUtf8(bad);
    }
}

TEST(PosixUsbTest, ListedEntryCarriesIdsLocationPathAndTheSerialSysfsHolds) {
    UsbPrinterInterface p;
    p.location.bus = 1;
    p.location.ports = {2, 4};
    p.location.configuration = 1;
    p.location.interface = 1;
    p.vendorId = 0x1a2b;
    p.productId = 0x0c3d;
    TestDirectory sys("posix-usb-sysfs");
    const std::string root = sys.path().string();
    UsbPrinterEntry e = SystemUsbPrinters::EntryOf(p, root);
    EXPECT_EQ(e.vid, 0x1A2B);
    EXPECT_EQ(e.pid, 0x0C3D);
    EXPECT_EQ(e.location, u"1-2.4:1.1");
    EXPECT_EQ(e.path, u"usb:1-2.4:1.1");
    EXPECT_EQ(e.serial, u"");  // sysfs holds none
    EXPECT_EQ(e.link, UsbLink::Attached);

    // The device's serial, not the interface's folder (which has none).
    std::filesystem::create_directories(sys.path() / "bus/usb/devices/1-2.4");
    std::ofstream(sys.path() / "bus/usb/devices/1-2.4/serial") << "SN0042\n";
    e = SystemUsbPrinters::EntryOf(p, root);
    EXPECT_EQ(e.serial, u"SN0042");

    PortShared shared;
    CUSBPort port(SystemPlatform(), shared);
    port.SetIds(0x0C3D, 0x1A2B);
    EXPECT_TRUE(port.MatchIds(e));
    port.SetIds(0x0C3E, 0x1A2B);
    EXPECT_FALSE(port.MatchIds(e));
}
#endif

}  // namespace
}  // namespace prnctrl::test

#endif
