// The Windows USB printer listing: the walk over the interface class key of the registry, with
// its rules of names, values and buffer sizes, on a fake registry; and the USB port over it.
#include "platform/win32/usb_registry_walk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/memory/memory_device.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "ports/usb_port.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_spooler.h"
#include "tests/support/fake_usb_registry.h"
#include "tests/support/memory_files.h"

namespace prnctrl::test {
namespace {

// An interface key is named like a device path with # for each backslash. Its parts are the bus,
// the identifiers, the instance and the class in braces.
const std::u16string kName1 =
    u"##?#USB#VID_1A2B&PID_0C3D#5&1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
const std::u16string kName2 =
    u"##?#USB#VID_04B8&PID_0202#7&2#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

class UsbRegistryWalkTest : public ::testing::Test {
protected:
    FakeUsbRegistry usb;
    // Built from usb, so it has to stay declared after it. The walk sees whatever a test puts into
    // the registry later on.
    UsbRegistryWalk walk{usb};
};

// ---- names ----

struct IdsCase {
    const char* what;
    std::u16string name;
    std::optional<uint16_t> vid;
    std::optional<uint16_t> pid;
};

class UsbNameIdsTest : public ::testing::TestWithParam<IdsCase> {};

// Tag and digits may be in either case, and reading stops after four hexadecimal digits, so
// VID_1A2B9 gives 0x1A2B. Fewer digits are taken as they are: 1A gives 0x001A. A tag at the very
// start of the name counts as missing, although FindNoCase reports position 0 for it.
TEST_P(UsbNameIdsTest, IdentifiersReadFromTheName) {
    const IdsCase& c = GetParam();
    EXPECT_EQ(UsbRegistryWalk::ReadId(c.name, u"VID_"), c.vid) << c.what;
    EXPECT_EQ(UsbRegistryWalk::ReadId(c.name, u"PID_"), c.pid) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Names, UsbNameIdsTest,
    ::testing::Values(
        IdsCase{"upper case", u"##?#USB#VID_1A2B&PID_0C3D#5", 0x1A2B, 0x0C3D},
        IdsCase{"lower case tags and digits", u"##?#usb#vid_1a2b&pid_0c3d#5", 0x1A2B, 0x0C3D},
        IdsCase{"mixed case digits", u"##?#USB#Vid_1a2B&pId_0C3d#5", 0x1A2B, 0x0C3D},
        IdsCase{"VID_ without digits", u"##?#USB#VID_&PID_0C3D#5", std::nullopt, 0x0C3D},
        IdsCase{"PID_ without digits", u"##?#USB#VID_1A2B&PID_#5", 0x1A2B, std::nullopt},
        IdsCase{"VID_ at position 0", u"VID_1A2B&PID_0C3D", std::nullopt, 0x0C3D},
        IdsCase{"no PID_", u"##?#USB#VID_1A2B#5", 0x1A2B, std::nullopt},
        IdsCase{"at most four digits are read", u"#VID_1A2B9&PID_0C3D7", 0x1A2B, 0x0C3D},
        IdsCase{"fewer digits", u"#VID_1A&PID_C3#", 0x001A, 0x00C3},
        IdsCase{"no identifiers at all", u"no identifiers", std::nullopt, std::nullopt},
        IdsCase{"the first of two", u"#VID_0001#VID_0002&PID_0003", 0x0001, 0x0003}),
    [](const auto& info) {
        std::string s = info.param.what;
        for (char& ch : s) {
            // Spaces and underscores both end up as underscores, so the descriptions have to
            // differ in more than that to give separate test names.
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return s;
    });

TEST(UsbFindNoCaseTest, PositionOfAnUpperCasePatternInTextOfEitherCase) {
    // Eight units come before the tag: "##?#usb#" takes positions 0 to 7.
    EXPECT_EQ(UsbRegistryWalk::FindNoCase(u"##?#usb#vid_1a2b", u"VID_"), 8);
    EXPECT_EQ(UsbRegistryWalk::FindNoCase(u"VID_", u"VID_"), 0);
    EXPECT_EQ(UsbRegistryWalk::FindNoCase(u"PID_VID_", u"VID_"), 4);
    EXPECT_EQ(UsbRegistryWalk::FindNoCase(u"VI", u"VID_"), -1);
    EXPECT_EQ(UsbRegistryWalk::FindNoCase(u"", u"VID_"), -1);
    // The pattern is compared as given: a lower-case pattern never meets upper-cased text.
    EXPECT_EQ(UsbRegistryWalk::FindNoCase(u"vid_", u"vid_"), -1);
}

// The instance is the part after the identifiers. It always serves as the location, and as the
// serial number only in some of the cases.
struct InstanceCase {
    const char* what;
    std::u16string name;
    std::u16string location;
    std::u16string serial;
};

class UsbNameInstanceTest : public ::testing::TestWithParam<InstanceCase> {};

// An instance with an ampersand, such as 5&1, was made up by the system, so it gives a location
// and no serial number. SN0042 has none and is used for both. The part counts only between the
// identifiers and a following #: without the closing # or without identifiers both fields stay
// empty.
TEST_P(UsbNameInstanceTest, LocationAndSerialFromTheInstancePart) {
    const InstanceCase& c = GetParam();
    const UsbPrinterEntry e = UsbRegistryWalk::EntryOf(c.name, u"1", std::nullopt);
    EXPECT_EQ(e.location, c.location) << c.what;
    EXPECT_EQ(e.serial, c.serial) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Names, UsbNameInstanceTest,
    ::testing::Values(
        InstanceCase{"made-up instance", kName1, u"5&1", u""},
        InstanceCase{"the device's serial number",
                     u"##?#USB#VID_1A2B&PID_0C3D#SN0042#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
                     u"SN0042", u"SN0042"},
        InstanceCase{"lower case", u"##?#usb#vid_1a2b&pid_0c3d#6&2b#{x}", u"6&2b", u""},
        InstanceCase{"no part after the identifiers", u"##?#USB#VID_1A2B&PID_0C3D", u"", u""},
        InstanceCase{"no class part after the instance", u"##?#USB#VID_1A2B&PID_0C3D#SN1", u"",
                     u""},
        InstanceCase{"no identifiers", u"##?#USB#X#{x}", u"", u""}),
    [](const auto& info) {
        std::string s = info.param.what;
        for (char& ch : s) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return s;
    });

// ---- the list ----

TEST_F(UsbRegistryWalkTest, ListsEachInterfaceWithItsIdentifiersPathAndLink) {
    usb.AddPrinter(kName1, u"\\\\?\\USB#VID_1A2B&PID_0C3D#5&1#{x}");
    usb.AddPrinter(kName2, u"P2", 0);
    // Without "Linked" the interface is left out altogether, so four keys give three entries.
    usb.AddPrinter(u"##?#USB#VID_1111&PID_2222#9&3#{x}", u"P3", std::nullopt);  // no "Linked"
    const size_t noLink = usb.Add(u"##?#usb#vid_abcd&pid_00ef#SN7#{x}");
    usb.SetLinked(noLink, 1);

    // The fields run VID, PID, serial, location, path, link. The empty third one is thus the
    // serial that an instance like 5&1 does not give.
    std::vector<UsbPrinterEntry> want(3);
    want[0] = {0x1A2B,           0x0C3D, u"", u"5&1", u"\\\\?\\USB#VID_1A2B&PID_0C3D#5&1#{x}",
               UsbLink::Attached};
    want[1] = {0x04B8, 0x0202, u"", u"7&2", u"P2", UsbLink::Detached};
    want[2] = {0xABCD, 0x00EF, u"SN7", u"SN7", u"", UsbLink::Attached};  // no "SymbolicLink"
    EXPECT_EQ(walk.List(), want);
    // A single pass makes the whole list, and it stops at the first report of the end.
    EXPECT_EQ(usb.EndsReached(), 1);
}

struct LinkCase {
    const char* what;
    std::optional<uint32_t> dword;       // "Linked" as a DWORD, or
    std::optional<std::u16string> text;  // as a string; neither: no "Linked"
    std::optional<UsbLink> link;         // none: not listed
};

class UsbLinkedTest : public UsbRegistryWalkTest, public ::testing::WithParamInterface<LinkCase> {};

// A DWORD is first turned into signed decimal text, and then only the first character counts. 10
// becomes "10" and is attached, while 0xFFFFFFFF becomes "-1" and is detached. Empty text still
// lists the printer, with an unknown link; only a missing value drops it.
TEST_P(UsbLinkedTest, LinkedValueGivesTheLink) {
    const LinkCase& c = GetParam();
    // Added without "Linked", so that the value under test is the only one, or none at all.
    const size_t i = usb.AddPrinter(kName1, u"P1", std::nullopt);
    if (c.dword) usb.SetDword(i, {u"#", u"Control"}, u"Linked", *c.dword);
    if (c.text) usb.SetString(i, {u"#", u"Control"}, u"Linked", *c.text);
    const std::vector<UsbPrinterEntry> list = walk.List();
    if (!c.link) {
        EXPECT_TRUE(list.empty()) << c.what;
        return;
    }
    ASSERT_EQ(list.size(), 1u) << c.what;
    EXPECT_EQ(list[0].link, *c.link) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Values, UsbLinkedTest,
    ::testing::Values(LinkCase{"DWORD 1", 1, std::nullopt, UsbLink::Attached},
                      LinkCase{"DWORD 0", 0, std::nullopt, UsbLink::Detached},
                      // Its decimal text begins with "1", which is all that is asked of it.
                      LinkCase{"DWORD 10", 10, std::nullopt, UsbLink::Attached},
                      LinkCase{"DWORD -1", 0xFFFFFFFF, std::nullopt, UsbLink::Detached},
                      LinkCase{"text 1", std::nullopt, u"1", UsbLink::Attached},
                      LinkCase{"text 0", std::nullopt, u"0", UsbLink::Detached},
                      LinkCase{"empty text", std::nullopt, u"", UsbLink::Unknown},
                      LinkCase{"missing", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) {
        std::string s = info.param.what;
        for (char& ch : s) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return s;
    });

TEST_F(UsbRegistryWalkTest, PathIsTheSymbolicLinkAsFarAsItFits) {
    // 260 units fill the 520 bytes a value may have when stored without its terminator.
    const size_t i = usb.AddPrinter(kName1, u"");
    // The false at the end stores the text without a terminator, which is what lets all 260 units
    // fit.
    usb.SetString(i, {u"#"}, u"SymbolicLink", std::u16string(260, u'p'), false);
    ASSERT_EQ(walk.List().size(), 1u);
    EXPECT_EQ(walk.List()[0].path, std::u16string(260, u'p'));
    // With its terminator the same text is 522 bytes: not read, so no path.
    usb.SetString(i, {u"#"}, u"SymbolicLink", std::u16string(260, u'p'));
    ASSERT_EQ(walk.List().size(), 1u);
    EXPECT_EQ(walk.List()[0].path, u"");
}

TEST_F(UsbRegistryWalkTest, CountsPastIndex255ToTheEndOfTheList) {
    // None of these 300 has a "Linked" value, so only the one after them is listed. An index kept
    // in eight bits would wrap at 256 and never reach it.
    for (int i = 0; i < 300; ++i) {
        usb.AddPrinter(kName1 + Utf8ToUtf16(std::to_string(i)), u"P", std::nullopt);
    }
    usb.AddPrinter(kName1 + u"last", u"LAST");
    const std::vector<UsbPrinterEntry> list = walk.List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, u"LAST");
    // 301 interfaces take the indexes 0 to 300, and one more call finds the end.
    EXPECT_EQ(usb.Enumerations(), 302);  // every index, then the end
}

TEST_F(UsbRegistryWalkTest, ClassKeyThatCannotBeOpenedListsNothingAtOnce) {
    usb.AddPrinter(kName1, u"P1");
    usb.FailClassKey(true);
    // The flag starts as the opposite of what is expected, so the check fails if the call leaves
    // it alone.
    bool noMore = false;
    EXPECT_EQ(walk.GetInterfaceValue(1, 0, noMore), std::nullopt);
    EXPECT_TRUE(noMore);
    EXPECT_TRUE(walk.List().empty());
    // The walk gives up at the class key and never asks for an index.
    EXPECT_EQ(usb.Enumerations(), 0);
}

TEST_F(UsbRegistryWalkTest, AnEntryThatCannotBeReadIsPassedOver) {
    usb.AddPrinter(kName1, u"P0");
    usb.AddPrinter(kName2, u"P1");
    usb.FailEnumAt(0);
    bool noMore = true;
    EXPECT_EQ(walk.GetInterfaceValue(1, 0, noMore), std::nullopt);
    // An empty result alone does not tell a bad entry from the end of the list. The flag does:
    // false means go on with the next index, which is how List still gets to P1.
    EXPECT_FALSE(noMore);
    const std::vector<UsbPrinterEntry> list = walk.List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, u"P1");
}

// ---- values ----

struct ValueCase {
    const char* what;
    uint8_t kind;
    std::optional<std::u16string> expected;
};

class UsbInterfaceValueTest : public UsbRegistryWalkTest,
                              public ::testing::WithParamInterface<ValueCase> {
protected:
    // The values lie at different depths: DeviceInstance on the interface key, SymbolicLink one
    // level down under "#", and the others below that, in Control and Device Parameters. Each kind
    // therefore tests its own key path as well.
    void SetUp() override {
        const size_t i = usb.Add(kName1);
        usb.SetString(i, {}, u"DeviceInstance", u"USB\\VID_1A2B&PID_0C3D\\5&1");
        usb.SetString(i, {u"#"}, u"SymbolicLink", u"\\\\?\\USB#VID_1A2B&PID_0C3D#5&1#{x}");
        // All bits set shows that a DWORD is read as signed: the text is "-1", not 4294967295.
        usb.SetDword(i, {u"#", u"Control"}, u"Linked", 0xFFFFFFFF);
        usb.SetString(i, {u"#", u"Device Parameters"}, u"Port Description", u"USB printer",
                      false);  // stored without its terminator
        usb.SetDword(i, {u"#", u"Device Parameters"}, u"Port Number", 1);
    }
};

TEST_P(UsbInterfaceValueTest, ValueOfEachKind) {
    bool noMore = true;
    EXPECT_EQ(walk.GetInterfaceValue(GetParam().kind, 0, noMore), GetParam().expected)
        << GetParam().what;
    // This holds for the unknown kind too: a value that is missing does not mean that the list has
    // ended.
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

TEST_F(UsbRegistryWalkTest, InterfaceValuePastTheEndReportsNoMore) {
    usb.AddPrinter(kName1, u"P1");
    bool noMore = false;
    EXPECT_NE(walk.GetInterfaceValue(1, 0, noMore), std::nullopt);
    EXPECT_FALSE(noMore);
    // Index 1 is one past the only interface, so here the empty result comes with the flag set.
    EXPECT_EQ(walk.GetInterfaceValue(1, 1, noMore), std::nullopt);
    EXPECT_TRUE(noMore);
}

TEST_F(UsbRegistryWalkTest, KeyPathThatDoesNotFitIsNotOpened) {
    // 255 units is the longest key name; with "\#\Control" and the terminator it is too long.
    const std::u16string name = u"#VID_1A2B&PID_0C3D#" + std::u16string(236, u'x');
    ASSERT_EQ(name.size(), 255u);
    const size_t i = usb.AddPrinter(name, u"P1");
    usb.SetString(i, {}, u"DeviceInstance", u"D");
    bool noMore = true;
    EXPECT_EQ(walk.GetInterfaceValue(2, 0, noMore), std::nullopt);
    // DeviceInstance sits on the interface key itself, whose path is 255 units and a terminator,
    // so it can still be read.
    EXPECT_EQ(walk.GetInterfaceValue(0, 0, noMore), u"D");
    EXPECT_TRUE(walk.List().empty());  // its "Linked" is out of reach
    // name + "\#\Control" + terminator = 256 units exactly still fits.
    usb.Clear();
    // 245 + 10 + 1 = 256, the longest name whose Control key can be opened.
    const std::u16string fits = name.substr(0, 245);
    usb.AddPrinter(fits, u"P1");
    EXPECT_NE(walk.GetInterfaceValue(2, 0, noMore), std::nullopt);
    EXPECT_EQ(walk.List().size(), 1u);
}

TEST_F(UsbRegistryWalkTest, ReadPortValueChecksTheCapacity) {
    const size_t i = usb.Add(kName1);
    usb.SetString(i, {u"#"}, u"SymbolicLink", u"ABCD");  // 10 bytes with the terminator
    usb.SetDword(i, {u"#", u"Control"}, u"Linked", 1);
    uint8_t text[16] = {};

    // Below the smallest buffer accepted, the call reports that minimum and not what this value
    // needs. The 6 used further down is enough.
    uint32_t size = 5;
    EXPECT_FALSE(walk.ReadPortValue({kName1, u"#"}, 1, text, size));
    EXPECT_EQ(size, kMinPortValueBytes);

    // Above the minimum but short of the value: four characters and a terminator take 5 units, or
    // 10 bytes.
    size = 8;
    EXPECT_FALSE(walk.ReadPortValue({kName1, u"#"}, 1, text, size));
    EXPECT_EQ(size, 10u);  // what it would need

    size = sizeof text;
    ASSERT_TRUE(walk.ReadPortValue({kName1, u"#"}, 1, text, size));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::vector<uint8_t>(text, text + 10), RegistryString(u"ABCD"));

    size = 6;
    ASSERT_TRUE(walk.ReadPortValue({kName1, u"#", u"Control"}, 2, text, size));
    // The buffer holds the number as text, "1" and a terminator in 16-bit units, while size tells
    // what the registry stores.
    EXPECT_EQ(size, 4u);  // the stored length of a DWORD
    EXPECT_EQ(text[0], '1');
    EXPECT_EQ(text[2], 0);

    size = sizeof text;
    // Control lies under "#", not directly under the interface key, so leaving out that step finds
    // nothing.
    EXPECT_FALSE(walk.ReadPortValue({kName1, u"Control"}, 2, text, size));  // no such key
}

TEST_F(UsbRegistryWalkTest, ValueLongerThanTheRegistryBufferIsNotRead) {
    const size_t i = usb.Add(kName1);
    usb.SetString(i, {u"#"}, u"SymbolicLink", std::u16string(260, u'a'));  // 522 bytes
    bool noMore = false;
    // With its terminator the text is two bytes over the limit. The result is no value at all, not
    // a shortened one.
    EXPECT_EQ(walk.GetInterfaceValue(1, 0, noMore), std::nullopt);
    usb.SetString(i, {u"#"}, u"SymbolicLink", std::u16string(259, u'a'));  // 520 bytes
    EXPECT_EQ(walk.GetInterfaceValue(1, 0, noMore), std::u16string(259, u'a'));
}

// ---- the USB port over the walk ----

class UsbPortOverRegistryTest : public UsbRegistryWalkTest {
protected:
    UsbPortOverRegistryTest() { clock.SetManualTicks(1000); }
    // Closes the port while the platform, the walk and the registry it works on still exist.
    ~UsbPortOverRegistryTest() override { port.ClosePort(); }

    bool Open() { return port.OpenPort(nullptr, OpenOptions::kDirect); }

    FakeClock clock;
    MemoryFileSystem files;
    MemoryDeviceProvider devices;
    FakeSpooler spooler;
    // walk belongs to the base class and is therefore complete before platform is built from it.
    Platform platform{clock, files, devices, walk, spooler};
    PortShared shared;
    CUSBPort port{platform, shared};
};

TEST_F(UsbPortOverRegistryTest, FilterMatchesNamesOfEitherCaseAndNotAPidOneOff) {
    // Listed first, attached and able to open, so nothing but the PID, 0x0C3E against 0x0C3D,
    // keeps this printer from being taken.
    usb.AddPrinter(u"##?#USB#VID_1A2B&PID_0C3E#1#{x}", u"ONE-OFF");
    usb.AddPrinter(u"##?#usb#vid_1a2b&pid_0c3d#2#{x}", u"LOWER");
    devices.Add(u"ONE-OFF", DeviceKind::Usb);
    devices.Add(u"LOWER", DeviceKind::Usb);
    port.SetIds(0x0C3D, 0x1A2B);
    ASSERT_TRUE(Open());
    EXPECT_EQ(devices.OpenAttempts(), std::vector<std::u16string>{u"LOWER"});
}

TEST_F(UsbPortOverRegistryTest, OpenTriesLinkedZeroAndReopenSkipsIt) {
    // "Linked" 0 becomes a detached link: known, which is enough for an open, but not attached,
    // which a reopen with rediscovery asks for.
    usb.AddPrinter(kName1, u"ZERO", 0);
    usb.AddPrinter(kName2, u"ONE", 1);
    devices.Add(u"ZERO", DeviceKind::Usb);
    devices.Add(u"ONE", DeviceKind::Usb);

    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), u"ZERO");
    ASSERT_TRUE(port.ReopenPort(true));
    EXPECT_EQ(port.RememberedPath(), u"ONE");
    EXPECT_EQ(devices.OpenAttempts(), (std::vector<std::u16string>{u"ZERO", u"ONE"}));
}

TEST_F(UsbPortOverRegistryTest, LinkedStoredAsTextCountsAndAnEmptyOneOnlyForCheckConnected) {
    const size_t i = usb.Add(kName1);
    usb.SetString(i, {u"#"}, u"SymbolicLink", u"P1");
    usb.SetString(i, {u"#", u"Control"}, u"Linked", u"1");
    devices.Add(u"P1", DeviceKind::Usb);
    ASSERT_TRUE(Open());
    // Rediscovery takes attached printers only, so this succeeds because the text "1" counts just
    // like the number.
    ASSERT_TRUE(port.ReopenPort(true));
    EXPECT_EQ(port.RememberedPath(), u"P1");

    // An empty text is a "Linked" value for CheckConnected, none for an open.
    usb.SetString(i, {u"#", u"Control"}, u"Linked", u"");
    EXPECT_TRUE(port.CheckConnected());
    ASSERT_TRUE(port.ClosePort());
    // Setting 0, 0 when both are already 0 would change nothing and keep the path, and P1 would
    // then open without a look at the list. Hence the step through another pair.
    port.SetIds(0x0C3D, 0x1A2B);
    port.SetIds(0, 0);  // forget the path
    EXPECT_FALSE(Open());
}

TEST_F(UsbPortOverRegistryTest, DiscoveryAndCheckConnectedCountPastIndex255) {
    for (int i = 0; i < 300; ++i) {
        usb.AddPrinter(kName1 + Utf8ToUtf16(std::to_string(i)), u"P", std::nullopt);
    }
    usb.AddPrinter(kName1 + u"last", u"LAST");
    devices.Add(u"LAST", DeviceKind::Usb);
    ASSERT_TRUE(Open());
    EXPECT_EQ(port.RememberedPath(), u"LAST");
    EXPECT_TRUE(port.CheckConnected());
    // The 300 printers before it take the indexes 0 to 299, so 300 is LAST. Without its "Linked"
    // nothing is listed any more, and the open port no longer counts as connected.
    usb.SetLinked(300, std::nullopt);
    EXPECT_FALSE(port.CheckConnected());
}

TEST_F(UsbPortOverRegistryTest, ClassKeyThatCannotBeOpenedOpensNothing) {
    usb.AddPrinter(kName1, u"P1");
    devices.Add(u"P1", DeviceKind::Usb);
    usb.FailClassKey(true);
    EXPECT_FALSE(Open());
    // The device is there, but its path is known only through the registry, so no open is
    // attempted.
    EXPECT_TRUE(devices.OpenAttempts().empty());
}

}  // namespace
}  // namespace prnctrl::test
