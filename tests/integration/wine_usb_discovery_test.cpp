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
#include "platform/utf.h"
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

    // Index of the listed interface whose "SymbolicLink" is link, or -1.
    int IndexOf(CUSBPort& p, const std::u16string& link) {
        for (uint32_t i = 0; i < kMaxInterfaceIndex; ++i) {
            bool noMore = false;
            const auto value = p.GetInterfaceValue(1, i, noMore);
            if (noMore) break;
            if (value == link) return static_cast<int>(i);
        }
        return -1;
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
    const int index = IndexOf(port, expected);
    ASSERT_GE(index, 0) << "no interface with SymbolicLink " << Utf16ToUtf8(expected);
    bool noMore = true;
    EXPECT_EQ(port.GetInterfaceValue(2, static_cast<uint32_t>(index), noMore), u"1");
    EXPECT_FALSE(noMore);
    // The lower-case entry with "Linked" 0 reads back as such.
    port.SetIds(0x0C3D, 0x1A2B);
    bool sawZero = false;
    for (uint32_t i = 0; i < kMaxInterfaceIndex; ++i) {
        const auto linked = port.GetInterfaceValue(2, i, noMore);
        if (noMore) break;
        if (linked == u"0") sawZero = true;
    }
    EXPECT_TRUE(sawZero);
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
