/*
 * Checks how the USB port finds, opens, reopens and queries a printer, using an in-memory
 * interface registry and in-memory devices in place of Windows. A test registers interfaces in the
 * registry and separately adds the devices that can be opened, so an interface without a device,
 * or a device without an interface, is easy to set up. The port walks the registry, filters by
 * identifiers and linked state, opens a path and remembers it for next time. Requests to an opened
 * device come back to the fixture, which records and answers them. Time is manual, so pauses can
 * be measured exactly.
 */
#include "ports/usb_port.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/memory_device.h"
#include "platform/utf.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_spooler.h"
#include "tests/support/fake_usb_registry.h"
#include "tests/support/memory_files.h"
#include "tests/support/platform_parts.h"

namespace prnctrl::test {
namespace {

// In-memory devices, some of which refuse to open with a chosen reason.
class RefusingDevices final : public IDeviceProvider {
public:
    // Takes effect on the next Open of that path and overrides a device added to memory under the
    // same path. A second call for a path replaces its reason.
    void Refuse(const std::u16string& path, DeviceError why) { refused_[path] = why; }
    std::unique_ptr<IDevice> Open(const std::u16string& path, DeviceKind kind,
                                  DeviceError& error) override {
        auto it = refused_.find(path);
        // A refused path never gets as far as the memory provider, so it does not appear in
        // memory.OpenAttempts().
        if (it == refused_.end()) return memory.Open(path, kind, error);
        error = it->second;
        return nullptr;
    }

    MemoryDeviceProvider memory;  // where what is not refused opens

private:
    std::map<std::u16string, DeviceError> refused_;
};

enum class Op { DeviceId, PortStatus, Vendor };

// Request and value stay 0 for operations other than Vendor, so comparing them is meaningful for
// vendor requests alone.
struct ControlCall {
    Op op;
    uint8_t request = 0;  // Vendor
    uint8_t value = 0;    // Vendor
};

// Interface names have '#' where a device path has a backslash, since a registry key name cannot
// contain one. The first and third names share a vendor and differ in the last product digit.
const std::u16string kName1 =
    u"##?#USB#VID_1A2B&PID_0C3D#5&1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
const std::u16string kName2 =
    u"##?#USB#VID_04B8&PID_0202#7&2#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
const std::u16string kName3 =
    u"##?#USB#VID_1A2B&PID_0C3E#9&3#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

// The fixture is also the far side of each USB device: AddDevice hooks it in, and the port's class
// requests arrive at the overrides below. The platform parts are a base class, so they are built
// before the port member and destroyed after it.
class UsbPortTest : public ::testing::Test,
                    protected PlatformParts<FakeClock, RefusingDevices, FakeSpooler,
                                            MemoryFileSystem, NoFileDialogs, FakeUsbRegistry>,
                    private IUsbPrinter {
protected:
    UsbPortTest() { clock.SetManualTicks(1000); }
    ~UsbPortTest() override {
        // Closing first stops the port's use of the devices. The far ends are shared and can
        // outlive the fixture, so their plain pointers back to it are then cleared.
        port.ClosePort();
        for (auto& far : added) far->SetUsbPrinter(nullptr);
    }

    // A printer device at path whose class requests are recorded and answered by the fixture.
    std::shared_ptr<MemoryFarEnd> AddDevice(const std::u16string& path) {
        // This makes the path openable and nothing more. Discovery does not see it until
        // usb.AddPrinter registers an interface whose link is the same path.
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
            // The call is recorded before the outcome is chosen, so Calls() counts failed requests
            // as well. The lock covers just the record and the copy of the reply, not the
            // delivery.
            std::lock_guard<std::mutex> guard(lock);
            calls.push_back(call);
            ok = !failRequests;
            if (reply != nullptr) bytes = *reply;
        }
        if (!ok) {
            // What the parallel port counts as sent is a failure here.
            error = DeviceError::NotConnected;
            outSize = 0;
            return false;
        }
        // A reply that does not fit is an error and is not cut short: 26 bytes for a capacity of 4
        // deliver nothing and set the size to 0.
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
        // A vendor request returns no data. With a capacity of 0 and an empty reply the size check
        // passes and nothing is copied, so the null output pointer is not written to.
        uint32_t none = 0;
        return Answer({Op::Vendor, request, value}, nullptr, nullptr, none, error);
    }

    // Returns a copy taken under the lock, so a test can go through it without holding the lock.
    std::vector<ControlCall> Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }

    // The parameters may be null for a USB port, which needs no port index or line settings.
    bool Open(OpenOptions options = OpenOptions::kDirect) {
        return port.OpenPort(nullptr, options);
    }

    // An alias into the refusing provider, so devices added here are the ones the port's opens
    // reach.
    MemoryDeviceProvider& memory = devices.memory;
    PortShared shared;
    CUSBPort port{platform, shared};

    std::mutex lock;
    std::vector<std::shared_ptr<MemoryFarEnd>> added;
    std::vector<ControlCall> calls;
    // The starting value is one that ReadVerdictLine treats as undecided, so a test that wants a
    // verdict must set its own.
    uint8_t portStatus = 0x18;
    std::vector<uint8_t> deviceId;
    bool failRequests = false;
};

// ---- identifiers ----

struct MatchCase {
    // Becomes part of the test's name, so the texts must still differ once punctuation and spaces
    // have turned into underscores.
    const char* what;
    std::u16string name;
    uint16_t pid;
    uint16_t vid;
    bool matches;
};

class UsbMatchIdsTest : public UsbPortTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(UsbMatchIdsTest, NameCarriesTheStoredIds) {
    const MatchCase& c = GetParam();
    port.SetIds(c.pid, c.vid);
    EXPECT_EQ(port.MatchIds(c.name), c.matches) << c.what;
}

// A tag at position 0 does not count as found, though FindNoCase can report that position. Digits
// are read up to the first that is not hexadecimal and four at most: 1A2B9 gives 0x1A2B, and C3
// followed by '#' gives 0x00C3. If either stored identifier is 0, the other is not checked, so
// even a name without tags matches.
INSTANTIATE_TEST_SUITE_P(
    Names, UsbMatchIdsTest,
    ::testing::Values(
        MatchCase{"upper case", u"##?#USB#VID_1A2B&PID_0C3D#5", 0x0C3D, 0x1A2B, true},
        MatchCase{"lower case tags and digits", u"##?#usb#vid_1a2b&pid_0c3d#5", 0x0C3D, 0x1A2B,
                  true},
        MatchCase{"mixed case digits", u"##?#USB#Vid_1a2B&pId_0C3d#5", 0x0C3D, 0x1A2B, true},
        MatchCase{"PID one off", u"##?#USB#VID_1A2B&PID_0C3E#5", 0x0C3D, 0x1A2B, false},
        MatchCase{"VID one off", u"##?#USB#VID_1A2C&PID_0C3D#5", 0x0C3D, 0x1A2B, false},
        MatchCase{"VID_ without digits", u"##?#USB#VID_&PID_0C3D#5", 0x0C3D, 0x1A2B, false},
        MatchCase{"PID_ without digits", u"##?#USB#VID_1A2B&PID_#5", 0x0C3D, 0x1A2B, false},
        MatchCase{"VID_ at position 0", u"VID_1A2B&PID_0C3D", 0x0C3D, 0x1A2B, false},
        MatchCase{"no PID_", u"##?#USB#VID_1A2B#5", 0x0C3D, 0x1A2B, false},
        MatchCase{"at most four digits are read", u"#VID_1A2B9&PID_0C3D7", 0x0C3D, 0x1A2B, true},
        MatchCase{"fewer digits", u"#VID_1A&PID_C3#", 0x00C3, 0x001A, true},
        MatchCase{"PID 0 matches all", u"no identifiers at all", 0, 0x1A2B, true},
        MatchCase{"VID 0 matches all", u"VID_", 0x0C3D, 0, true}),
    [](const auto& info) {
        std::string s = info.param.what;
        // GoogleTest accepts only letters, digits and underscores in a parameter's name. The cast
        // is needed because isalnum is undefined for negative char values.
        for (char& ch : s) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return s;
    });

TEST(UsbFindNoCaseTest, PositionOfAnUpperCasePatternInTextOfEitherCase) {
    // The eight characters "##?#usb#" come before the tag, so it is found at 8. Position 0 is a
    // real find and -1 means none; callers must keep the two apart.
    EXPECT_EQ(CUSBPort::FindNoCase(u"##?#usb#vid_1a2b", u"VID_"), 8);
    EXPECT_EQ(CUSBPort::FindNoCase(u"VID_", u"VID_"), 0);
    EXPECT_EQ(CUSBPort::FindNoCase(u"PID_VID_", u"VID_"), 4);
    EXPECT_EQ(CUSBPort::FindNoCase(u"VI", u"VID_"), -1);
    EXPECT_EQ(CUSBPort::FindNoCase(u"", u"VID_"), -1);
    // The pattern is compared as given: a lower-case pattern never meets upper-cased text.
    EXPECT_EQ(CUSBPort::FindNoCase(u"vid_", u"vid_"), -1);
}

TEST_F(UsbPortTest, SetIdsWithTheSameValuesKeepsThePathAndWithANewOneEmptiesIt) {
    usb.AddPrinter(kName1, u"\\\\?\\usb#a");
    AddDevice(u"\\\\?\\usb#a");
    port.SetIds(0x0C3D, 0x1A2B);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.ClosePort());
    EXPECT_EQ(port.RememberedPath(), u"\\\\?\\usb#a");

    port.SetIds(0x0C3D, 0x1A2B);
    EXPECT_EQ(port.RememberedPath(), u"\\\\?\\usb#a");
    // Changing one of the two identifiers is enough to empty the path, because the remembered
    // device may no longer be the one wanted.
    port.SetIds(0x0C3D, 0x04B8);
    EXPECT_EQ(port.RememberedPath(), u"");
    uint16_t pid = 0;
    uint16_t vid = 0;
    port.GetIds(pid, vid);
    EXPECT_EQ(pid, 0x0C3D);
    EXPECT_EQ(vid, 0x04B8);

    // The next open rediscovers, and no interface carries the new identifiers.
    EXPECT_FALSE(Open());
    // Still the single attempt of the first open: an interface that fails the filter is not tried.
    // The first open stopped at its match, so the one end reached belongs to the second.
    EXPECT_EQ(memory.OpenAttempts().size(), 1u);
    EXPECT_EQ(usb.EndsReached(), 1);
}

// ---- OpenPort ----

TEST_F(UsbPortTest, OpenTakesTheFirstLinkedInterfaceWhoseDeviceOpens) {
    usb.AddPrinter(kName1, u"P0", std::nullopt);  // no Linked value: not tried
    usb.AddPrinter(kName2, u"P1");                // its device is absent
    usb.AddPrinter(kName3, u"P2");
    usb.AddPrinter(kName1 + u"x", u"P3");
    AddDevice(u"P0");
    AddDevice(u"P2");
    AddDevice(u"P3");

    ASSERT_TRUE(Open());
    // P0 has a device but is passed over, P1 is tried and fails, and P2 opens. P3 would open too,
    // but the walk stops at the first success.
    EXPECT_EQ(memory.OpenAttempts(), (std::vector<std::u16string>{u"P1", u"P2"}));
    EXPECT_EQ(port.RememberedPath(), u"P2");
    EXPECT_EQ(port.PortType(), kPortUsb);
    EXPECT_TRUE(port.Mode() & PM_DIRECT);

    // The remembered path is tried first next time, without a discovery.
    ASSERT_TRUE(port.ClosePort());
    const int before = usb.Enumerations();
    ASSERT_TRUE(Open());
    // An unchanged count means the registry list was not walked at all; the path came from the
    // port's own memory.
    EXPECT_EQ(usb.Enumerations(), before);
    EXPECT_EQ(memory.OpenAttempts().back(), u"P2");
}

TEST_F(UsbPortTest, OpenHonoursTheIdFilter) {
    usb.AddPrinter(kName1, u"P1");
    usb.AddPrinter(kName2, u"P2");
    AddDevice(u"P1");
    AddDevice(u"P2");
    port.SetIds(0x0202, 0x04B8);
    ASSERT_TRUE(Open());
    EXPECT_EQ(memory.OpenAttempts(), std::vector<std::u16string>{u"P2"});
}

TEST_F(UsbPortTest, OpenOnAnOpenPortFailsWithoutTouchingTheDevice) {
    usb.AddPrinter(kName1, u"P1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open());
    const int before = usb.Enumerations();
    // The second open must fail before any lookup and leave the first connection open, which the
    // three checks below confirm.
    EXPECT_FALSE(Open());
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(memory.OpenAttempts().size(), 1u);
    EXPECT_EQ(usb.Enumerations(), before);
}

TEST_F(UsbPortTest, RememberedPathThatNoLongerOpensCostsOneAttemptThenDiscovers) {
    usb.AddPrinter(kName1, u"OLD");
    AddDevice(u"OLD");
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.ClosePort());
    memory.Remove(u"OLD");
    usb.Clear();
    usb.AddPrinter(kName1, u"NEW");
    AddDevice(u"NEW");

    ASSERT_TRUE(Open());
    // The first OLD is the original open, the second is the single try of the remembered path, and
    // NEW comes from the discovery that follows.
    EXPECT_EQ(memory.OpenAttempts(), (std::vector<std::u16string>{u"OLD", u"OLD", u"NEW"}));
    EXPECT_EQ(port.RememberedPath(), u"NEW");
}

TEST_F(UsbPortTest, NothingThatOpensEmptiesTheRememberedPath) {
    usb.AddPrinter(kName1, u"P1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.ClosePort());
    memory.Remove(u"P1");
    EXPECT_FALSE(Open());
    // Both the remembered path and the discovery failed, so the path is dropped and the next open
    // will go straight to discovery.
    EXPECT_EQ(port.RememberedPath(), u"");
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(UsbPortTest, OpenFailureTellsWhyADeviceWasRefused) {
    usb.AddPrinter(kName1, u"P1");
    usb.AddPrinter(kName2, u"P2");
    devices.Refuse(u"P1", DeviceError::AccessDenied);  // the reason the user can act on
    EXPECT_FALSE(Open());                              // P2 is simply absent
    // P2 fails after P1, yet its plain absence must not replace the more useful reason found
    // earlier.
    EXPECT_EQ(port.OpenFailure(), DeviceError::AccessDenied);

    AddDevice(u"P2");
    EXPECT_TRUE(Open());
    // P1 is still refused on this pass, but a successful open clears the reason, so OpenFailure
    // does not report a fault for a port that is open.
    EXPECT_EQ(port.OpenFailure(), DeviceError::None);
}

TEST_F(UsbPortTest, PathTooLongToRememberStillOpens) {
    // 260 units fill the 520 bytes a value may have when stored without its terminator.
    const std::u16string longPath(kMaxRememberedPath + 1, u'p');
    const size_t i = usb.AddPrinter(kName1, u"");
    // Stored without a terminator, 260 units take exactly 520 bytes and can still be read. With
    // one they would take 522 and be rejected before the open.
    usb.SetString(i, {u"#"}, u"SymbolicLink", longPath, false);
    AddDevice(longPath);
    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), u"");

    // At 259 units the path and its terminator fill the same 520 bytes, and this is the longest
    // path that is remembered.
    const std::u16string fits(kMaxRememberedPath, u'q');
    ASSERT_TRUE(port.ClosePort());
    usb.Clear();
    usb.AddPrinter(kName1, fits);
    AddDevice(fits);
    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), fits);
}

// "Linked" 0, 1 or missing: OpenPort tries every interface that has the value, ReopenPort only
// those where it reads 1.
TEST_F(UsbPortTest, OpenTriesLinkedZeroAndReopenSkipsIt) {
    usb.AddPrinter(kName1, u"ZERO", 0);
    usb.AddPrinter(kName2, u"ONE", 1);
    AddDevice(u"ZERO");
    AddDevice(u"ONE");

    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), u"ZERO");
    // Passing true matters: with false the port would simply open the remembered ZERO again
    // without looking at the linked state.
    ASSERT_TRUE(port.ReopenPort(true));
    EXPECT_EQ(port.RememberedPath(), u"ONE");
    EXPECT_EQ(memory.OpenAttempts(), (std::vector<std::u16string>{u"ZERO", u"ONE"}));
}

TEST_F(UsbPortTest, LinkedStoredAsTextCounts) {
    const size_t i = usb.Add(kName1);
    usb.SetString(i, {u"#"}, u"SymbolicLink", u"P1");
    usb.SetString(i, {u"#", u"Control"}, u"Linked", u"1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.ReopenPort(true));
    EXPECT_EQ(port.RememberedPath(), u"P1");

    // An empty text is no "Linked" value for an open.
    usb.SetString(i, {u"#", u"Control"}, u"Linked", u"");
    ASSERT_TRUE(port.ClosePort());
    // Setting the same identifiers again keeps the path, so it takes a real change to empty it.
    // The second call then lets every interface match, leaving the empty linked text as the one
    // reason for failure.
    port.SetIds(0x0C3D, 0x1A2B);
    port.SetIds(0, 0);  // forget the path
    EXPECT_FALSE(Open());
}

// ---- ReopenPort ----

TEST_F(UsbPortTest, ReopenWithARememberedPathOpensItWithoutDiscoveryAfterThePause) {
    usb.AddPrinter(kName1, u"P1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open(OpenOptions::kDirect));
    const int before = usb.Enumerations();
    const uint32_t start = clock.TickCount();

    ASSERT_TRUE(port.ReopenPort(false));
    // The clock is manual, so the difference is exactly the pause the port asked for. The reopen
    // waits once and adds no other delay.
    EXPECT_EQ(clock.TickCount() - start, kUsbReopenPauseMs);
    EXPECT_EQ(usb.Enumerations(), before);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(port.Mode() & PM_DIRECT);  // the I/O mode of the previous open
}

TEST_F(UsbPortTest, ReopenWithRediscoverAlwaysLooksThroughTheList) {
    usb.AddPrinter(kName1, u"P1");
    AddDevice(u"P1");
    AddDevice(u"P2");
    ASSERT_TRUE(Open());
    // The printer re-enumerated under a new path; the old one would still open.
    usb.Clear();
    usb.AddPrinter(kName2, u"P2");

    ASSERT_TRUE(port.ReopenPort(true));
    EXPECT_EQ(port.RememberedPath(), u"P2");
    // P1 would still open, so its single entry proves that the remembered path was not tried when
    // rediscovery was asked for.
    EXPECT_EQ(memory.OpenAttempts(), (std::vector<std::u16string>{u"P1", u"P2"}));
}

TEST_F(UsbPortTest, ReopenOfAClosedPortFailsAtOnce) {
    const uint32_t start = clock.TickCount();
    EXPECT_FALSE(port.ReopenPort(true));
    // An unchanged clock shows that the check for an open port comes before the pause.
    EXPECT_EQ(clock.TickCount(), start);
    EXPECT_EQ(usb.Enumerations(), 0);
}

TEST_F(UsbPortTest, ReopenThatFindsNothingMakesTenPassesAndForgetsThePath) {
    usb.AddPrinter(kName1, u"P1");
    auto far = AddDevice(u"P1");
    ASSERT_TRUE(Open());
    // A reopen skips an interface whose linked value is 0, so the passes find no candidate and add
    // no open attempts.
    usb.SetLinked(0, 0);  // registered but detached
    memory.Remove(u"P1");

    EXPECT_FALSE(port.ReopenPort(false));
    // One failed attempt on the remembered path, then ten passes that reach the end each.
    EXPECT_EQ(memory.OpenAttempts(), (std::vector<std::u16string>{u"P1", u"P1"}));
    // The first open stopped at its match without reaching the end, so each end counted here is
    // one full pass of the reopen.
    EXPECT_EQ(usb.EndsReached(), kReopenDiscoveryPasses);
    EXPECT_EQ(port.RememberedPath(), u"");
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(UsbPortTest, ReopenClearsBothRings) {
    usb.AddPrinter(kName1, u"P1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open());
    // A reply still expected from the old connection will not arrive on the new one, so the count
    // must drop from 9 to 0.
    port.ExpectBytes(9);
    ASSERT_TRUE(port.ReopenPort(false));
    EXPECT_EQ(port.ExpectedReplyCount(), 0);
}

// ---- the interface list ----

TEST_F(UsbPortTest, DiscoveryAndCheckConnectedCountPastIndex255) {
    // These fill indexes 0 to 299 without a linked value, so the printer that can be opened is at
    // 300. An index kept in eight bits would wrap to 44 and never reach it.
    for (int i = 0; i < 300; ++i) {
        usb.AddPrinter(kName1 + Utf8ToUtf16(std::to_string(i)), u"P", std::nullopt);
    }
    usb.AddPrinter(kName1 + u"last", u"LAST");
    AddDevice(u"LAST");
    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), u"LAST");
    EXPECT_TRUE(port.CheckConnected());
    // With the last linked value gone, CheckConnected has to go through the whole list before it
    // can say no.
    usb.SetLinked(300, std::nullopt);
    EXPECT_FALSE(port.CheckConnected());
}

TEST_F(UsbPortTest, CheckConnectedWantsAnOpenPortAndAMatchingLinkedInterface) {
    usb.AddPrinter(kName1, u"P1", 0);
    AddDevice(u"P1");
    EXPECT_FALSE(port.CheckConnected());  // closed
    ASSERT_TRUE(Open());
    EXPECT_TRUE(port.CheckConnected());  // "Linked" 0 still counts
    // The port stays open here. CheckConnected applies the identifiers as they are now, not as
    // they were when the port was opened.
    port.SetIds(0x0202, 0x04B8);         // no interface matches now
    EXPECT_FALSE(port.CheckConnected());
    port.SetIds(0, 0);
    EXPECT_TRUE(port.CheckConnected());
    usb.SetLinked(0, std::nullopt);
    EXPECT_FALSE(port.CheckConnected());
    ASSERT_TRUE(port.ClosePort());
    EXPECT_FALSE(port.CheckConnected());
}

TEST_F(UsbPortTest, CheckConnectedLeavesTheRememberedPath) {
    usb.AddPrinter(kName1, u"P1");
    usb.AddPrinter(kName2, u"P2");
    AddDevice(u"P1");
    // Both interfaces match and only P1 has a device, so the path must still be P1 after the check
    // has walked the same list.
    ASSERT_TRUE(Open());
    EXPECT_TRUE(port.CheckConnected());
    EXPECT_EQ(port.RememberedPath(), u"P1");
}

TEST_F(UsbPortTest, ClassKeyThatCannotBeOpenedEndsEveryLookupAtOnce) {
    usb.AddPrinter(kName1, u"P1");
    AddDevice(u"P1");
    usb.FailClassKey(true);
    bool noMore = false;
    EXPECT_EQ(port.GetInterfaceValue(1, 0, noMore), std::nullopt);
    // The end flag tells a caller to stop, so a class key that cannot be opened ends discovery at
    // index 0 without an attempt.
    EXPECT_TRUE(noMore);
    EXPECT_FALSE(Open());
    EXPECT_TRUE(memory.OpenAttempts().empty());
}

TEST_F(UsbPortTest, AnEntryThatCannotBeReadIsSkipped) {
    usb.AddPrinter(kName1, u"P0");
    usb.AddPrinter(kName2, u"P1");
    AddDevice(u"P0");
    AddDevice(u"P1");
    usb.FailEnumAt(0);
    bool noMore = true;
    EXPECT_EQ(port.GetInterfaceValue(1, 0, noMore), std::nullopt);
    // No value together with a false flag means that this entry is unreadable but the list goes
    // on. If the flag were true, discovery would stop before P1.
    EXPECT_FALSE(noMore);
    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), u"P1");
}

// The kind is the number that GetInterfaceValue takes, and an empty expected value means that
// nothing is read for it.
struct ValueCase {
    const char* what;
    uint8_t kind;
    std::optional<std::u16string> expected;
};

class UsbInterfaceValueTest : public UsbPortTest, public ::testing::WithParamInterface<ValueCase> {
protected:
    // The values sit at three depths: in the interface key, in its "#" subkey and in the keys
    // below that. A kind therefore selects a key as well as a value name.
    void SetUp() override {
        const size_t i = usb.Add(kName1);
        usb.SetString(i, {}, u"DeviceInstance", u"USB\\VID_1A2B&PID_0C3D\\5&1");
        usb.SetString(i, {u"#"}, u"SymbolicLink", u"\\\\?\\USB#VID_1A2B&PID_0C3D#5&1#{x}");
        // A number comes back as signed decimal text, so this one with all 32 bits set reads as
        // "-1".
        usb.SetDword(i, {u"#", u"Control"}, u"Linked", 0xFFFFFFFF);
        usb.SetString(i, {u"#", u"Device Parameters"}, u"Port Description", u"USB printer",
                      false);  // stored without its terminator
        usb.SetDword(i, {u"#", u"Device Parameters"}, u"Port Number", 1);
    }
};

TEST_P(UsbInterfaceValueTest, ValueOfEachKind) {
    bool noMore = true;
    EXPECT_EQ(port.GetInterfaceValue(GetParam().kind, 0, noMore), GetParam().expected)
        << GetParam().what;
    // Holds for the unknown kind 5 as well: a missing value is not the end of the list. The flag
    // starts as true so that the call has to clear it.
    EXPECT_FALSE(noMore);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UsbInterfaceValueTest,
    ::testing::Values(ValueCase{"DeviceInstance", 0, u"USB\\VID_1A2B&PID_0C3D\\5&1"},
                      ValueCase{"SymbolicLink", 1, u"\\\\?\\USB#VID_1A2B&PID_0C3D#5&1#{x}"},
                      ValueCase{"Linked as signed decimal", 2, u"-1"},
                      ValueCase{"unterminated string", 3, u"USB printer"},
                      ValueCase{"Port Number", 4, u"1"},
                      ValueCase{"no such kind", 5, std::nullopt}));

TEST_F(UsbPortTest, InterfaceValuePastTheEndReportsNoMore) {
    usb.AddPrinter(kName1, u"P1");
    bool noMore = false;
    EXPECT_NE(port.GetInterfaceValue(1, 0, noMore), std::nullopt);
    EXPECT_FALSE(noMore);
    // Index 1 is one past the single entry, and this is where a walk learns that it is done.
    EXPECT_EQ(port.GetInterfaceValue(1, 1, noMore), std::nullopt);
    EXPECT_TRUE(noMore);
}

TEST_F(UsbPortTest, KeyPathThatDoesNotFitIsNotOpened) {
    // 255 units is the longest key name; with "\#\Control" and the terminator it is too long.
    const std::u16string name = u"#VID_1A2B&PID_0C3D#" + std::u16string(236, u'x');
    ASSERT_EQ(name.size(), 255u);
    const size_t i = usb.AddPrinter(name, u"P1");
    usb.SetString(i, {}, u"DeviceInstance", u"D");
    bool noMore = true;
    // Kind 2 needs 10 more units for "\#\Control" and one for the terminator: 255 + 10 + 1 = 266,
    // over the limit of 256.
    EXPECT_EQ(port.GetInterfaceValue(2, 0, noMore), std::nullopt);
    // Kind 0 is read from the interface key itself, so 255 units and the terminator just fit. One
    // interface can thus have some values that are readable and others that are not.
    EXPECT_EQ(port.GetInterfaceValue(0, 0, noMore), u"D");
    // name + "\#\Control" + terminator = 256 units exactly still fits.
    usb.Clear();
    const std::u16string fits = name.substr(0, 245);
    usb.AddPrinter(fits, u"P1");
    EXPECT_NE(port.GetInterfaceValue(2, 0, noMore), std::nullopt);
}

TEST_F(UsbPortTest, ReadPortValueChecksTheCapacity) {
    const size_t i = usb.Add(kName1);
    usb.SetString(i, {u"#"}, u"SymbolicLink", u"ABCD");  // 10 bytes with the terminator
    usb.SetDword(i, {u"#", u"Control"}, u"Linked", 1);
    uint8_t text[16] = {};

    // Below the minimum capacity the size returned is that minimum and not the 10 bytes this value
    // needs, so a caller may have to enlarge its buffer twice.
    uint32_t size = 5;
    EXPECT_FALSE(port.ReadPortValue({kName1, u"#"}, 1, text, size));
    EXPECT_EQ(size, kMinPortValueBytes);

    // This is above the minimum but below the 10 bytes of the text, so now the real need is
    // returned.
    size = 8;
    EXPECT_FALSE(port.ReadPortValue({kName1, u"#"}, 1, text, size));
    EXPECT_EQ(size, 10u);  // what it would need

    size = sizeof text;
    ASSERT_TRUE(port.ReadPortValue({kName1, u"#"}, 1, text, size));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::vector<uint8_t>(text, text + 10), RegistryString(u"ABCD"));

    size = 6;
    ASSERT_TRUE(port.ReadPortValue({kName1, u"#", u"Control"}, 2, text, size));
    // The text "1" and its terminator also take 4 bytes, but a longer number would take more than
    // the size says. The text has to be read up to its terminator.
    EXPECT_EQ(size, 4u);  // the stored length of a DWORD
    EXPECT_EQ(text[0], '1');
    EXPECT_EQ(text[2], 0);

    size = sizeof text;
    // Control lies below "#", not directly under the interface, so this key path leads nowhere.
    EXPECT_FALSE(port.ReadPortValue({kName1, u"Control"}, 2, text, size));  // no such key
}

TEST_F(UsbPortTest, ValueLongerThanTheRegistryBufferIsNotRead) {
    const size_t i = usb.Add(kName1);
    // 260 units and a terminator make 522 bytes, two more than the 520 that are read. One unit
    // less fits exactly.
    usb.SetString(i, {u"#"}, u"SymbolicLink", std::u16string(260, u'a'));  // 522 bytes
    bool noMore = false;
    EXPECT_EQ(port.GetInterfaceValue(1, 0, noMore), std::nullopt);
    usb.SetString(i, {u"#"}, u"SymbolicLink", std::u16string(259, u'a'));  // 520 bytes
    EXPECT_EQ(port.GetInterfaceValue(1, 0, noMore), std::u16string(259, u'a'));
}

// ---- driver requests ----

TEST_F(UsbPortTest, SetLineSendsVendorRequestOneEveryTime) {
    usb.AddPrinter(kName1, u"P1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.SetLine(5));
    // The value is the one already set, yet it must be sent again, as the two recorded calls show.
    // The port does not skip a request because its own record agrees.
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
    // LineValue changes after the request has succeeded, so it still shows the last value the
    // device accepted.
    EXPECT_EQ(port.LineValue(), 5);
}

TEST_F(UsbPortTest, ResetDeviceSendsVendorRequestTwo) {
    usb.AddPrinter(kName1, u"P1");
    AddDevice(u"P1");
    EXPECT_FALSE(port.ResetDevice());  // closed
    ASSERT_TRUE(Open());
    EXPECT_TRUE(port.ResetDevice());
    // The reset on the closed port failed without reaching the device, so the one call recorded is
    // the reset on the open port.
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].op, Op::Vendor);
    EXPECT_EQ(Calls()[0].request, kUsbVendorReset);
    EXPECT_EQ(Calls()[0].value, 0);
    failRequests = true;
    EXPECT_FALSE(port.ResetDevice());
}

TEST_F(UsbPortTest, PortStatusFollowsThePrinter) {
    usb.AddPrinter(kName1, u"P1");
    AddDevice(u"P1");
    uint8_t status = 0;
    uint32_t size = 1;
    EXPECT_FALSE(port.GetPortStatus(&status, size));  // closed
    // A failed call sets the size to 0, so a caller that looks at the size alone does not take the
    // old byte for a status.
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(Open());
    // The first value returns at the end, which shows that each call asks the device and that no
    // earlier answer is kept.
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

// The status is set after the open and read once. The earlier call on the closed port must give a
// verdict without a request, otherwise two would be recorded.
TEST_P(UsbVerdictTest, SelectedAndPaperEmptyBitsCarryTheVerdict) {
    const UsbVerdictCase& c = GetParam();
    usb.AddPrinter(kName1, u"P1");
    AddDevice(u"P1");
    EXPECT_EQ(port.ReadVerdictLine(), LineVerdict::Undecided);  // closed
    ASSERT_TRUE(Open());
    portStatus = c.portStatus;
    failRequests = c.fails;
    EXPECT_EQ(port.ReadVerdictLine(), c.verdict);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].op, Op::PortStatus);
}

// Bit 0x10 is selected and 0x20 is paper empty. Selected off means accepted, whatever the paper
// bit says: 0x08 and 0x28. Both on, as in 0x38, means refused. Selected alone, 0x18, decides
// nothing, and neither does a failed request, even with a byte that would otherwise mean accepted.
INSTANTIATE_TEST_SUITE_P(Status, UsbVerdictTest,
                         ::testing::Values(UsbVerdictCase{0x08, false, LineVerdict::Accepted},
                                           UsbVerdictCase{0x28, false,
                                                          LineVerdict::Accepted},  // paper alone
                                           UsbVerdictCase{0x38, false, LineVerdict::Refused},
                                           UsbVerdictCase{0x18, false, LineVerdict::Undecided},
                                           UsbVerdictCase{0x08, true, LineVerdict::Undecided}));

TEST_F(UsbPortTest, DeviceIdAsTheDriverDeliversIt) {
    usb.AddPrinter(kName1, u"P1");
    AddDevice(u"P1");
    ASSERT_TRUE(Open());
    const std::string text = "MFG:ACME;MDL:T1;CMD:ESC;";
    // The identifier starts with its length in two bytes, high byte first, and the length counts
    // those two bytes: 24 characters give 26. The low byte alone holds it here, as the high one is
    // fixed at 0.
    const std::string id = std::string{'\0', static_cast<char>(text.size() + 2)} + text;
    deviceId.assign(id.begin(), id.end());
    uint8_t buffer[64] = {};
    uint32_t size = sizeof buffer;
    ASSERT_TRUE(port.GetDeviceId(buffer, size));
    // The length bytes are passed on unchanged, so a caller that wants just the text has to skip
    // the first two.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), id);
    EXPECT_EQ(Calls().back().op, Op::DeviceId);

    // The size now holds 26 from the call above, so it is lowered on purpose to make the reply too
    // long.
    size = 4;  // too small: the driver's failure is the result
    EXPECT_FALSE(port.GetDeviceId(buffer, size));
}

TEST_F(UsbPortTest, ThreadedOpenMovesBytesThroughTheDevice) {
    usb.AddPrinter(kName1, u"P1");
    auto far = AddDevice(u"P1");
    ASSERT_TRUE(port.OpenPort(nullptr, OpenOptions::kLocked));
    EXPECT_TRUE(port.ThreadsRunning());
    const uint8_t command[] = {0x1D, 0x03, 0x0D};
    uint32_t count = 0;
    ASSERT_TRUE(port.WritePort(command, sizeof command, count));
    // The bytes go out on the writer thread, so they need not have reached the device when
    // WritePort returns. The test resumes the writer and then waits for all three before taking
    // them.
    port.ResumeWriter();
    ASSERT_TRUE(far->WaitWritten(3, 5000));
    EXPECT_EQ(far->TakeWritten(), std::vector<uint8_t>(command, command + 3));
    EXPECT_TRUE(port.ClosePort());
    // ClosePort has ended the threads by the time it returns, so nothing still uses the device
    // when the fixture is taken down.
    EXPECT_FALSE(port.ThreadsRunning());
}

}  // namespace
}  // namespace prnctrl::test
