// The Win32 USB printer discovery against interface entries written into the registry of a Wine
// prefix, whose "SymbolicLink" names a COM port that Wine maps to the simulator's
// pseudo-terminal. scripts/suites.d/windows-usb.sh lays the entries out and sets
// PRNCTRL_WINE_USB_LINK to that link; without it the test skips.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/usb_printers.h"
#include "platform/utf.h"
#include "platform/win32/usb_registry.h"
#include "ports/usb_port.h"
#include "tests/support/fake_clock.h"

namespace prnctrl::test {
namespace {

const std::vector<uint8_t> kProbe = {0x1D, 0x1A, 0x1B, 0x1C, 0x1D, 0x4D, 0x4F, 0x44, 0x45, 0x00};

class WineUsbDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* link = std::getenv("PRNCTRL_WINE_USB_LINK");
        if (link == nullptr || *link == '\0') {
            GTEST_SKIP() << "PRNCTRL_WINE_USB_LINK is not set (run by the windows-usb suite)";
        }
        expected = Utf8ToUtf16(link);
        clock.SetManualTicks(0);
    }

    // Index of the interface subkey whose "SymbolicLink" is link, or -1.
    int IndexOf(UsbRegistryWalk& walk, const std::u16string& link) {
        for (uint32_t i = 0; i < kMaxInterfaceIndex; ++i) {
            bool noMore = false;
            const auto value = walk.GetInterfaceValue(1, i, noMore);
            if (noMore) break;
            if (value == link) return static_cast<int>(i);
        }
        return -1;
    }

    // The entry of the system's USB printer list whose path is path, or none.
    static std::optional<UsbPrinterEntry> Listed(const std::u16string& path) {
        for (const UsbPrinterEntry& e : SystemPlatform().usb.List()) {
            if (e.path == path) return e;
        }
        return std::nullopt;
    }

    bool Probe() {
        uint32_t count = 0;
        if (!port.WritePort(kProbe.data(), static_cast<uint32_t>(kProbe.size()), count)) {
            return false;
        }
        std::vector<uint8_t> echo(kProbe.size());
        return port.ReadPort(echo.data(), static_cast<uint32_t>(echo.size()), count) &&
               count == echo.size() && echo == kProbe;
    }

    bool Open() {
        PortOpenParams p;
        p.readTimeout = 3000;
        p.writeTimeout = 3000;
        return port.OpenPort(&p, OpenOptions::kDirect);
    }

    std::u16string expected;
    // The machine's registry and devices, with a clock whose pauses cost nothing.
    FakeClock clock;
    Platform platform{clock, SystemPlatform().files, SystemPlatform().devices, SystemPlatform().usb,
                      SystemPlatform().spooler};
    PortShared shared;
    CUSBPort port{platform, shared};
};

TEST_F(WineUsbDiscoveryTest, RegistryListsTheEntriesWithTheirValues) {
    Win32UsbInterfaces registry;
    UsbRegistryWalk walk(registry);
    const int index = IndexOf(walk, expected);
    ASSERT_GE(index, 0) << "no interface with SymbolicLink " << Utf16ToUtf8(expected);
    bool noMore = true;
    EXPECT_EQ(walk.GetInterfaceValue(2, static_cast<uint32_t>(index), noMore), u"1");
    EXPECT_FALSE(noMore);

    // The system's list names it with the identifiers and instance of its key.
    const std::optional<UsbPrinterEntry> com7 = Listed(expected);
    ASSERT_TRUE(com7.has_value());
    EXPECT_EQ(com7->vid, 0x1A2B);
    EXPECT_EQ(com7->pid, 0x0C3D);
    EXPECT_EQ(com7->location, u"7&3c");
    EXPECT_EQ(com7->link, UsbLink::Attached);
    // The lower-case entry with "Linked" 0 reads back as such.
    const std::optional<UsbPrinterEntry> com8 = Listed(u"\\\\.\\COM8");
    ASSERT_TRUE(com8.has_value());
    EXPECT_EQ(com8->vid, 0x1A2B);
    EXPECT_EQ(com8->pid, 0x0C3D);
    EXPECT_EQ(com8->link, UsbLink::Detached);
    EXPECT_EQ(SystemPlatform().usb.List().size(), 3u);
}

TEST_F(WineUsbDiscoveryTest, FindsOpensAndTalksThroughTheRegisteredInterface) {
    port.SetIds(0x0C3D, 0x1A2B);
    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), expected);
    EXPECT_TRUE(port.CheckConnected());
    EXPECT_TRUE(Probe());

    // A COM port answers none of the USB printer class driver's requests.
    uint8_t buffer[64];
    uint32_t size = 1;
    EXPECT_FALSE(port.GetPortStatus(buffer, size));
    size = sizeof buffer;
    EXPECT_FALSE(port.GetDeviceId(buffer, size));
    EXPECT_FALSE(port.SetLine(1));
    EXPECT_FALSE(port.ResetDevice());

    // Closed and found again, through the remembered path and through a fresh discovery.
    ASSERT_TRUE(port.ReopenPort(false));
    EXPECT_TRUE(Probe());
    ASSERT_TRUE(port.ReopenPort(true));
    EXPECT_EQ(port.RememberedPath(), expected);
    EXPECT_TRUE(Probe());
    EXPECT_TRUE(port.ClosePort());
}

TEST_F(WineUsbDiscoveryTest, IdsThatNoEntryCarriesFindNothing) {
    port.SetIds(0x0001, 0x1A2B);
    EXPECT_FALSE(Open());
    EXPECT_EQ(port.RememberedPath(), u"");
}

}  // namespace
}  // namespace prnctrl::test

#endif
