/*
 * Checks how the USB port finds, opens, reopens and questions a printer, with in-memory parts in
 * place of the operating system. A test lists printers in usb and adds devices under the same
 * paths to memory, and the two are independent: a listed printer may have no device, and a device
 * may go unlisted. Driver requests from the port arrive back at the fixture, which records them in
 * calls and answers from portStatus, deviceId and failRequests. Open attempts and list passes add
 * up over a test, so expected values include the earlier opens or are taken as differences.
 */
#include "ports/usb_port.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/memory_device.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_spooler.h"
#include "tests/support/fake_usb_printers.h"
#include "tests/support/memory_files.h"
#include "tests/support/platform_parts.h"

namespace prnctrl::test {
namespace {

// In-memory devices, some of which refuse to open with a chosen reason.
class RefusingDevices final : public IDeviceProvider {
public:
    // A second call for the same path replaces the reason. Opens refused here do not reach memory,
    // so they are missing from its OpenAttempts.
    void Refuse(const std::u16string& path, DeviceError why) { refused_[path] = why; }
    std::unique_ptr<IDevice> Open(const std::u16string& path, DeviceKind kind,
                                  DeviceError& error) override {
        auto it = refused_.find(path);
        if (it == refused_.end()) return memory.Open(path, kind, error);
        error = it->second;
        return nullptr;
    }

    MemoryDeviceProvider memory;  // where what is not refused opens

private:
    std::map<std::u16string, DeviceError> refused_;
};

enum class Op { DeviceId, PortStatus, Vendor };

// One recorded driver request. Built from the op alone, as in {Op::DeviceId}, it keeps request and
// value at 0.
struct ControlCall {
    Op op;
    uint8_t request = 0;  // Vendor
    uint8_t value = 0;    // Vendor
};

// The fixture is itself the printer behind every device it adds. PlatformParts supplies clock,
// devices, usb and platform. As a base it is built before the members, so memory and port can be
// made from its parts.
class UsbPortTest : public ::testing::Test,
                    protected PlatformParts<FakeClock, RefusingDevices, FakeSpooler,
                                            MemoryFileSystem, NoFileDialogs, FakeUsbPrinters>,
                    private IUsbPrinter {
protected:
    UsbPortTest() { clock.SetManualTicks(1000); }
    // The port is closed first, while everything it uses is alive. Then each far end lets go of
    // the fixture, because it is held by shared pointers and could outlast it.
    ~UsbPortTest() override {
        port.ClosePort();
        for (auto& far : added) far->SetUsbPrinter(nullptr);
    }

    // A printer device at path whose class requests are recorded and answered by the fixture.
    std::shared_ptr<MemoryFarEnd> AddDevice(const std::u16string& path) {
        // Adds the device only. For a discovery to find it, the test also has to list the same
        // path in usb.
        auto far = memory.Add(path, DeviceKind::Usb);
        far->SetUsbPrinter(this);
        added.push_back(far);
        return far;
    }

    // Records call and answers with reply (none for a request without data).
    bool Answer(const ControlCall& call, const std::vector<uint8_t>* reply, uint8_t* out,
                uint32_t& outSize, DeviceError& error) {
        bool ok = true;
        std::vector<uint8_t> bytes;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Recorded before the outcome is known, so refused requests count in calls too.
            calls.push_back(call);
            ok = !failRequests;
            // The reply is copied under the lock and used after it is released, so the rest of the
            // method works on its own bytes.
            if (reply != nullptr) bytes = *reply;
        }
        if (!ok) {
            // What the parallel port counts as sent is a failure here.
            error = DeviceError::NotConnected;
            outSize = 0;
            return false;
        }
        // A reply that does not fit fails as a whole and reports size 0; nothing is cut short. A
        // 26-byte identifier asked for with room for 4 ends here.
        if (bytes.size() > outSize) {
            error = DeviceError::Other;
            outSize = 0;
            return false;
        }
        std::copy(bytes.begin(), bytes.end(), out);
        outSize = static_cast<uint32_t>(bytes.size());
        return true;
    }

    bool GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) override {
        return Answer({Op::DeviceId}, &deviceId, buffer, size, error);
    }
    bool GetPortStatus(uint8_t* buffer, uint32_t& size, DeviceError& error) override {
        const std::vector<uint8_t> status = {portStatus};
        return Answer({Op::PortStatus}, &status, buffer, size, error);
    }
    bool VendorRequest(uint8_t request, uint8_t value, DeviceError& error) override {
        // No data comes back: with a null reply bytes stays empty, 0 is not more than 0, and the
        // copy of an empty range never touches the null buffer.
        uint32_t none = 0;
        return Answer({Op::Vendor, request, value}, nullptr, nullptr, none, error);
    }

    // Returns a copy taken under the lock, so a test can go through it while further requests are
    // recorded.
    std::vector<ControlCall> Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }

    bool Open(OpenOptions options = OpenOptions::kDirect) {
        // A null parameter block is enough here, because the port finds the device through the
        // list and not by an index.
        return port.OpenPort(nullptr, options);
    }

    MemoryDeviceProvider& memory = devices.memory;
    PortShared shared;
    CUSBPort port{platform, shared};

    std::mutex lock;
    std::vector<std::shared_ptr<MemoryFarEnd>> added;
    std::vector<ControlCall> calls;
    // The default status gives neither verdict: 0x18 reads as Undecided in the verdict cases
    // below.
    uint8_t portStatus = 0x18;
    std::vector<uint8_t> deviceId;
    bool failRequests = false;
};

// ---- identifiers ----

struct MatchCase {
    const char* what;
    uint16_t pid;  // stored
    uint16_t vid;
    std::optional<uint16_t> printerPid;  // listed
    std::optional<uint16_t> printerVid;
    bool matches;
};

class UsbMatchIdsTest : public UsbPortTest, public ::testing::WithParamInterface<MatchCase> {};

// Both identifiers must be equal, and one that is not told never equals a stored value. A 0 in
// either stored identifier turns the whole filter off: with VID 0, a stored PID of 0x0C3D still
// accepts a printer whose PID is 0x0202.
TEST_P(UsbMatchIdsTest, ListedPrinterCarriesTheStoredIds) {
    const MatchCase& c = GetParam();
    port.SetIds(c.pid, c.vid);
    UsbPrinterEntry printer;
    printer.pid = c.printerPid;
    printer.vid = c.printerVid;
    EXPECT_EQ(port.MatchIds(printer), c.matches) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Ids, UsbMatchIdsTest,
    ::testing::Values(MatchCase{"both equal", 0x0C3D, 0x1A2B, 0x0C3D, 0x1A2B, true},
                      MatchCase{"PID one off", 0x0C3D, 0x1A2B, 0x0C3E, 0x1A2B, false},
                      MatchCase{"VID one off", 0x0C3D, 0x1A2B, 0x0C3D, 0x1A2C, false},
                      MatchCase{"swapped", 0x0C3D, 0x1A2B, 0x1A2B, 0x0C3D, false},
                      MatchCase{"VID not told", 0x0C3D, 0x1A2B, 0x0C3D, std::nullopt, false},
                      MatchCase{"PID not told", 0x0C3D, 0x1A2B, std::nullopt, 0x1A2B, false},
                      MatchCase{"PID 0 matches all", 0, 0x1A2B, std::nullopt, std::nullopt, true},
                      MatchCase{"VID 0 matches all", 0x0C3D, 0, 0x0202, 0x04B8, true}),
    [](const auto& info) {
        std::string s = info.param.what;
        for (char& ch : s) {
            // Test names may hold letters, digits and underscores only, so "PID one off" becomes
            // PID_one_off. The cast is needed because isalnum is undefined for negative char
            // values.
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return s;
    });

TEST_F(UsbPortTest, SetIdsWithTheSameValuesKeepsThePathAndWithANewOneEmptiesIt) {
    usb.Add(u"\\\\?\\usb#a");
    AddDevice(u"\\\\?\\usb#a");
    port.SetIds(0x0C3D, 0x1A2B);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.ClosePort());
    EXPECT_EQ(port.RememberedPath(), u"\\\\?\\usb#a");

    // The same pair again is no change, so the port keeps the shortcut to its last device.
    port.SetIds(0x0C3D, 0x1A2B);
    EXPECT_EQ(port.RememberedPath(), u"\\\\?\\usb#a");
    // One changed identifier is enough to drop the path, since the remembered device may not match
    // the new pair.
    port.SetIds(0x0C3D, 0x04B8);
    EXPECT_EQ(port.RememberedPath(), u"");
    uint16_t pid = 0;
    uint16_t vid = 0;
    port.GetIds(pid, vid);
    EXPECT_EQ(pid, 0x0C3D);
    EXPECT_EQ(vid, 0x04B8);

    // The next open rediscovers, and no printer carries the new identifiers.
    const int before = usb.Listings();
    EXPECT_FALSE(Open());
    // Still the one attempt of the first open. The emptied path is not tried, and the listed
    // printer is filtered out before its device is touched.
    EXPECT_EQ(memory.OpenAttempts().size(), 1u);
    EXPECT_EQ(usb.Listings(), before + 1);
}

// ---- OpenPort ----

TEST_F(UsbPortTest, OpenTakesTheFirstListedPrinterWhoseDeviceOpens) {
    usb.Add(u"P0", 0x1A2B, 0x0C3D, UsbLink::Unknown);  // its link reads as nothing: not tried
    usb.Add(u"P1", 0x04B8, 0x0202);                    // its device is absent
    usb.Add(u"", 0x1A2B, 0x0C3D);                      // no path: not tried
    usb.Add(u"P2", 0x1A2B, 0x0C3E);
    usb.Add(u"P3");
    AddDevice(u"P0");
    AddDevice(u"P2");
    AddDevice(u"P3");

    ASSERT_TRUE(Open());
    // P1 costs an attempt because the list alone cannot tell that its device is missing. P3 is not
    // reached, as the search ends at the first device that opens.
    EXPECT_EQ(memory.OpenAttempts(), (std::vector<std::u16string>{u"P1", u"P2"}));
    EXPECT_EQ(port.RememberedPath(), u"P2");
    EXPECT_EQ(port.PortType(), kPortUsb);
    EXPECT_TRUE(port.Mode() & PM_DIRECT);

    // The remembered path is tried first next time, without a discovery.
    ASSERT_TRUE(port.ClosePort());
    const int before = usb.Listings();
    ASSERT_TRUE(Open());
    EXPECT_EQ(usb.Listings(), before);
    EXPECT_EQ(memory.OpenAttempts().back(), u"P2");
}

TEST_F(UsbPortTest, OpenHonoursTheIdFilter) {
    usb.Add(u"P0", std::nullopt, std::nullopt);  // identifiers not told: filtered out
    usb.Add(u"P1");
    usb.Add(u"P2", 0x04B8, 0x0202);
    AddDevice(u"P0");
    AddDevice(u"P1");
    AddDevice(u"P2");
    port.SetIds(0x0202, 0x04B8);
    ASSERT_TRUE(Open());
    // The filter works on the list, so P0 and P1 are passed over without an open, although their
    // devices exist.
    EXPECT_EQ(memory.OpenAttempts(), std::vector<std::u16string>{u"P2"});

    // With the filter cleared, the first listed printer, whatever its identifiers.
    ASSERT_TRUE(port.ClosePort());
    // Changing the identifiers also forgets P2. Otherwise the next open would go straight back to
    // it and not look at the list.
    port.SetIds(0, 0);
    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), u"P0");
}

TEST_F(UsbPortTest, OpenOnAnOpenPortFailsWithoutTouchingTheDevice) {
    usb.Add(u"P1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open());
    const int before = usb.Listings();
    // The second open is turned down before any search, and the connection already open stays as
    // it was.
    EXPECT_FALSE(Open());
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(memory.OpenAttempts().size(), 1u);
    EXPECT_EQ(usb.Listings(), before);
}

TEST_F(UsbPortTest, RememberedPathThatNoLongerOpensCostsOneAttemptThenDiscovers) {
    usb.Add(u"OLD");
    AddDevice(u"OLD");
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.ClosePort());
    memory.Remove(u"OLD");
    usb.Clear();
    usb.Add(u"NEW");
    AddDevice(u"NEW");

    ASSERT_TRUE(Open());
    // The first OLD is the original open, the second the try on the remembered path. Only when
    // that fails is the list read and NEW found.
    EXPECT_EQ(memory.OpenAttempts(), (std::vector<std::u16string>{u"OLD", u"OLD", u"NEW"}));
    EXPECT_EQ(port.RememberedPath(), u"NEW");
}

TEST_F(UsbPortTest, NothingThatOpensEmptiesTheRememberedPath) {
    usb.Add(u"P1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.ClosePort());
    memory.Remove(u"P1");
    // P1 is still listed, so it fails both as the remembered path and in the discovery. The path
    // is then dropped, and the next open starts from the list.
    EXPECT_FALSE(Open());
    EXPECT_EQ(port.RememberedPath(), u"");
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(UsbPortTest, OpenFailureTellsWhyADeviceWasRefused) {
    usb.Add(u"P1");
    usb.Add(u"P2");
    devices.Refuse(u"P1", DeviceError::AccessDenied);  // the reason the user can act on
    EXPECT_FALSE(Open());                              // P2 is simply absent
    // P2 fails later and for another reason, yet the refusal of P1 is what gets reported: a
    // missing device does not replace it.
    EXPECT_EQ(port.OpenFailure(), DeviceError::AccessDenied);

    AddDevice(u"P2");
    EXPECT_TRUE(Open());
    // P1 is still refused on the way to P2, but an open that succeeds in the end leaves no reason
    // behind.
    EXPECT_EQ(port.OpenFailure(), DeviceError::None);
}

TEST_F(UsbPortTest, PathTooLongToRememberStillOpens) {
    // One unit over the limit. The device opens, but its path is not kept, so the next open has to
    // go through the list again.
    const std::u16string longPath(kMaxRememberedPath + 1, u'p');
    usb.Add(longPath);
    AddDevice(longPath);
    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), u"");

    const std::u16string fits(kMaxRememberedPath, u'q');
    ASSERT_TRUE(port.ClosePort());
    // The long path has to leave the list, or it would come first and open again before the one
    // that just fits.
    usb.Clear();
    usb.Add(fits);
    AddDevice(fits);
    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), fits);
}

// OpenPort tries every printer whose link is known, ReopenPort only the attached ones.
TEST_F(UsbPortTest, OpenTriesADetachedPrinterAndReopenSkipsIt) {
    usb.Add(u"DETACHED", 0x1A2B, 0x0C3D, UsbLink::Detached);
    usb.Add(u"ATTACHED", 0x04B8, 0x0202, UsbLink::Attached);
    AddDevice(u"DETACHED");
    AddDevice(u"ATTACHED");

    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), u"DETACHED");
    ASSERT_TRUE(port.ReopenPort(true));
    EXPECT_EQ(port.RememberedPath(), u"ATTACHED");
    // No second try on DETACHED: with rediscovery the reopen ignores the remembered path, and its
    // pass over the list leaves out printers that are not attached.
    EXPECT_EQ(memory.OpenAttempts(), (std::vector<std::u16string>{u"DETACHED", u"ATTACHED"}));
}

// ---- ReopenPort ----

TEST_F(UsbPortTest, ReopenWithARememberedPathOpensItWithoutDiscoveryAfterThePause) {
    usb.Add(u"P1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open(OpenOptions::kDirect));
    const int before = usb.Listings();
    const uint32_t start = clock.TickCount();

    ASSERT_TRUE(port.ReopenPort(false));
    // Only the port's own waiting moves the manual clock, so the difference is exactly the pause
    // before the device is opened again.
    EXPECT_EQ(clock.TickCount() - start, kUsbReopenPauseMs);
    EXPECT_EQ(usb.Listings(), before);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(port.Mode() & PM_DIRECT);  // the I/O mode of the previous open
}

TEST_F(UsbPortTest, ReopenWithRediscoverAlwaysLooksThroughTheList) {
    usb.Add(u"P1");
    AddDevice(u"P1");
    // P2 has a device from the start but is not listed yet, so the first open can only find P1.
    AddDevice(u"P2");
    ASSERT_TRUE(Open());
    // The printer re-enumerated under a new path; the old one would still open.
    usb.Clear();
    usb.Add(u"P2", 0x04B8, 0x0202);

    ASSERT_TRUE(port.ReopenPort(true));
    EXPECT_EQ(port.RememberedPath(), u"P2");
    // P1 appears once, for the first open. With rediscovery the reopen does not fall back on it,
    // although its device is still there.
    EXPECT_EQ(memory.OpenAttempts(), (std::vector<std::u16string>{u"P1", u"P2"}));
}

TEST_F(UsbPortTest, ReopenOfAClosedPortFailsAtOnce) {
    const uint32_t start = clock.TickCount();
    // With no open to repeat, the port neither pauses nor reads the list, even when rediscovery is
    // asked for.
    EXPECT_FALSE(port.ReopenPort(true));
    EXPECT_EQ(clock.TickCount(), start);
    EXPECT_EQ(usb.Listings(), 0);
}

TEST_F(UsbPortTest, ReopenThatFindsNothingMakesTenPassesAndForgetsThePath) {
    usb.Add(u"P1");
    auto far = AddDevice(u"P1");
    ASSERT_TRUE(Open());
    // Detached, P1 is skipped in every pass over the list. The second attempt on P1 can therefore
    // only come from the remembered path.
    usb.SetLink(0, UsbLink::Detached);
    memory.Remove(u"P1");
    const int before = usb.Listings();

    EXPECT_FALSE(port.ReopenPort(false));
    // One failed attempt on the remembered path, then ten passes over the list.
    EXPECT_EQ(memory.OpenAttempts(), (std::vector<std::u16string>{u"P1", u"P1"}));
    EXPECT_EQ(usb.Listings(), before + kReopenDiscoveryPasses);
    EXPECT_EQ(port.RememberedPath(), u"");
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(UsbPortTest, ReopenClearsBothRings) {
    usb.Add(u"P1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open());
    // Nine bytes still expected from before the reopen must not be waited for afterwards, so the
    // count has to be back at 0.
    port.ExpectBytes(9);
    ASSERT_TRUE(port.ReopenPort(false));
    EXPECT_EQ(port.ExpectedReplyCount(), 0);
}

// ---- CheckConnected ----

TEST_F(UsbPortTest, CheckConnectedWantsAnOpenPortAndAMatchingListedPrinter) {
    usb.Add(u"P1", 0x1A2B, 0x0C3D, UsbLink::Detached);
    AddDevice(u"P1");
    EXPECT_FALSE(port.CheckConnected());  // closed
    ASSERT_TRUE(Open());
    EXPECT_TRUE(port.CheckConnected());  // detached still counts
    usb.SetLink(0, UsbLink::Unknown);
    EXPECT_TRUE(port.CheckConnected());  // and so does a link that reads as nothing
    // This also forgets the path but does not close the port, so clearing the filter is enough to
    // be connected again.
    port.SetIds(0x0202, 0x04B8);         // no printer matches now
    EXPECT_FALSE(port.CheckConnected());
    port.SetIds(0, 0);
    EXPECT_TRUE(port.CheckConnected());
    usb.Remove(0);
    EXPECT_FALSE(port.CheckConnected());
    ASSERT_TRUE(port.ClosePort());
    EXPECT_FALSE(port.CheckConnected());
}

TEST_F(UsbPortTest, CheckConnectedLeavesTheRememberedPath) {
    usb.Add(u"P1");
    usb.Add(u"P2", 0x04B8, 0x0202);
    AddDevice(u"P1");
    ASSERT_TRUE(Open());
    EXPECT_TRUE(port.CheckConnected());
    EXPECT_EQ(port.RememberedPath(), u"P1");
}

// ---- driver requests ----

TEST_F(UsbPortTest, SetLineSendsVendorRequestOneEveryTime) {
    usb.Add(u"P1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.SetLine(5));
    // The same value is sent a second time and not skipped as unchanged, so two requests are
    // recorded.
    ASSERT_TRUE(port.SetLine(5));
    EXPECT_EQ(port.LineValue(), 5);
    const auto c = Calls();
    ASSERT_EQ(c.size(), 2u);
    for (const ControlCall& call : c) {
        EXPECT_EQ(call.op, Op::Vendor);
        EXPECT_EQ(call.request, kUsbVendorSetLine);
        EXPECT_EQ(call.value, 5);
    }

    failRequests = true;
    EXPECT_FALSE(port.SetLine(7));
    // LineValue changes only when the driver accepts the request, so the refused 7 leaves 5 in
    // place.
    EXPECT_EQ(port.LineValue(), 5);
}

TEST_F(UsbPortTest, ResetDeviceSendsVendorRequestTwo) {
    usb.Add(u"P1");
    AddDevice(u"P1");
    EXPECT_FALSE(port.ResetDevice());  // closed
    ASSERT_TRUE(Open());
    EXPECT_TRUE(port.ResetDevice());
    // The reset on the closed port sent nothing, so the only request is the one made after the
    // open.
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].op, Op::Vendor);
    EXPECT_EQ(Calls()[0].request, kUsbVendorReset);
    EXPECT_EQ(Calls()[0].value, 0);
    failRequests = true;
    EXPECT_FALSE(port.ResetDevice());
}

TEST_F(UsbPortTest, PortStatusFollowsThePrinter) {
    usb.Add(u"P1");
    AddDevice(u"P1");
    uint8_t status = 0;
    uint32_t size = 1;
    EXPECT_FALSE(port.GetPortStatus(&status, size));  // closed
    // A failed request reports 0 bytes, so size has to be put back to 1 before every further call.
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(Open());
    for (uint8_t byte : {0x18, 0x38, 0x00, 0x18}) {
        portStatus = byte;
        size = 1;
        ASSERT_TRUE(port.GetPortStatus(&status, size));
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(status, byte);
    }
    EXPECT_EQ(Calls().back().op, Op::PortStatus);
}

struct UsbVerdictCase {
    uint8_t portStatus;
    bool fails;
    LineVerdict verdict;
};

class UsbVerdictTest : public UsbPortTest, public ::testing::WithParamInterface<UsbVerdictCase> {};

// Bit 0x10 (selected) decides together with 0x20 (paper empty). With 0x10 clear, as in 0x08 and
// 0x28, the reply was accepted; with both set, as in 0x38, it was refused; 0x10 without 0x20, as
// in 0x18, leaves it open. A failed request is Undecided even when the status would say accepted.
TEST_P(UsbVerdictTest, SelectedAndPaperEmptyBitsCarryTheVerdict) {
    const UsbVerdictCase& c = GetParam();
    usb.Add(u"P1");
    AddDevice(u"P1");
    EXPECT_EQ(port.ReadVerdictLine(), LineVerdict::Undecided);  // closed
    ASSERT_TRUE(Open());
    portStatus = c.portStatus;
    failRequests = c.fails;
    EXPECT_EQ(port.ReadVerdictLine(), c.verdict);
    // Each reading costs one request, and the reading on the closed port cost none.
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].op, Op::PortStatus);
}

INSTANTIATE_TEST_SUITE_P(Status, UsbVerdictTest,
                         ::testing::Values(UsbVerdictCase{0x08, false, LineVerdict::Accepted},
                                           UsbVerdictCase{0x28, false,
                                                          LineVerdict::Accepted},  // paper alone
                                           UsbVerdictCase{0x38, false, LineVerdict::Refused},
                                           UsbVerdictCase{0x18, false, LineVerdict::Undecided},
                                           UsbVerdictCase{0x08, true, LineVerdict::Undecided}));

TEST_F(UsbPortTest, DeviceIdAsTheDriverDeliversIt) {
    usb.Add(u"P1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open());
    const std::string text = "MFG:ACME;MDL:T1;CMD:ESC;";
    // The length comes first, high byte then low byte, and counts itself: 24 characters + 2 = 26.
    // The braces make a string of two chars, so the leading zero is kept.
    const std::string id = std::string{'\0', static_cast<char>(text.size() + 2)} + text;
    deviceId.assign(id.begin(), id.end());
    uint8_t buffer[64] = {};
    uint32_t size = sizeof buffer;
    ASSERT_TRUE(port.GetDeviceId(buffer, size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), id);
    EXPECT_EQ(Calls().back().op, Op::DeviceId);

    size = 4;  // too small: the driver's failure is the result
    EXPECT_FALSE(port.GetDeviceId(buffer, size));
}

TEST_F(UsbPortTest, ThreadedOpenMovesBytesThroughTheDevice) {
    usb.Add(u"P1");
    auto far = AddDevice(u"P1");
    ASSERT_TRUE(port.OpenPort(nullptr, OpenOptions::kLocked));
    EXPECT_TRUE(port.ThreadsRunning());
    const uint8_t command[] = {0x1D, 0x03, 0x0D};
    uint32_t count = 0;
    ASSERT_TRUE(port.WritePort(command, sizeof command, count));
    // In this mode a successful WritePort does not mean that the device has the bytes. The writer
    // is resumed, and the test waits for all three to arrive before comparing.
    port.ResumeWriter();
    ASSERT_TRUE(far->WaitWritten(3, 5000));
    EXPECT_EQ(far->TakeWritten(), std::vector<uint8_t>(command, command + 3));
    EXPECT_TRUE(port.ClosePort());
    EXPECT_FALSE(port.ThreadsRunning());
}

}  // namespace
}  // namespace prnctrl::test
