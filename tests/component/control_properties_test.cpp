/*
 * Runs a CPrnCtrl on a Module whose platform has no devices and checks its properties, the log
 * records its setters leave, the log's opening and closing, and a Connect that finds nothing.
 * ControlTest gives a test a fixed clock and files in memory, so log text can be compared byte for
 * byte. Where a getter's answer is not proof enough, the tests also read the module's own state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "control/module.h"
#include "control/prn_ctrl.h"
#include "platform/null_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_files.h"
#include "tests/support/platform_parts.h"

namespace prnctrl {
namespace {

// A module on a platform without devices; the log goes to memory at a fixed time of day.
class ControlTest : public ::testing::Test,
                    protected test::PlatformParts<test::FakeClock, NoDevices, NoSpooler> {
protected:
    // These numbers show up in the log as 09-05-03+0007, so a change here needs the same change in
    // kStamp.
    ControlTest() { clock.SetLocalTime({9, 5, 3, 7}); }

    // The log's contents after the given calls, with the log opened first.
    std::string LogOf(const std::function<void()>& calls) {
        // The first open leaves no record of its own, so the returned text holds just what the
        // calls wrote. The save has to come before the file is read, because records gather in a
        // buffer until then.
        ctrl.openLogFile(u"log");
        calls();
        ctrl.saveLogFile();
        return files.Contents(u"log");
    }

    Module module{platform};
    CPrnCtrl ctrl{module};
};

constexpr char kStamp[] = "09-05-03+0007 : ";

TEST_F(ControlTest, InitialValues) {
    // The outputs start at values no check expects, so a getter that returns kSOk without writing
    // to a fresh output is caught.
    uint32_t u32 = 0xEEEE;
    uint16_t u16 = 0xEEEE;
    uint8_t u8 = 0xEE;
    EXPECT_EQ(ctrl.get_Timeout(u32), kSOk);
    EXPECT_EQ(u32, 5000u);
    EXPECT_EQ(ctrl.get_baud(u32), kSOk);
    EXPECT_EQ(u32, 9600u);
    EXPECT_EQ(ctrl.get_Port(u32), kSOk);
    EXPECT_EQ(u32, 0u);
    EXPECT_EQ(ctrl.get_LPTMode(u8), kSOk);
    EXPECT_EQ(u8, 0);
    EXPECT_EQ(ctrl.get_LPTPortIdx(u8), kSOk);
    EXPECT_EQ(u8, 1);
    EXPECT_EQ(ctrl.get_exitRestart(u8), kSOk);
    EXPECT_EQ(u8, 0);
    EXPECT_EQ(ctrl.get_initDevice(u8), kSOk);
    EXPECT_EQ(u8, 0);
    EXPECT_EQ(ctrl.get_ioMode(u8), kSOk);
    EXPECT_EQ(u8, 1);
    EXPECT_EQ(ctrl.get_isConnected(u8), kSOk);
    EXPECT_EQ(u8, 0);
    EXPECT_EQ(ctrl.get_PID(u16), kSOk);
    EXPECT_EQ(u16, 0);
    EXPECT_EQ(ctrl.get_VID(u16), kSOk);
    EXPECT_EQ(u16, 0);
    // Compares the whole word: the I/O mode bit is set and no other, in line with the getters
    // above.
    EXPECT_EQ(module.properties.flags.load(), kFlagIoMode);
    EXPECT_EQ(module.properties.parallelMode.load(), kParallelNibble);
    EXPECT_EQ(module.ActivePort.load(), nullptr);
    EXPECT_FALSE(module.TheLogFile.HasBuffer());
}

struct RecordCase {
    const char* name;
    std::function<void(CPrnCtrl&)> put;
    std::string record;  // empty: no record at all
};

class PropertyRecordTest : public ControlTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(PropertyRecordTest, WritesItsRecordOrNone) {
    const RecordCase& c = GetParam();
    const std::string log = LogOf([&] { c.put(ctrl); });
    // The whole file is compared, so an extra record fails too; a setter without a record must not
    // leave even a stamp.
    EXPECT_EQ(log, c.record.empty() ? "" : kStamp + c.record + "\r\n");
}

// Numbers are logged in decimal: 0x1A2B is 4096 + 2560 + 32 + 11 = 6699. PidSame writes the value
// the property already has and still expects a record.
INSTANTIATE_TEST_SUITE_P(
    Setters, PropertyRecordTest,
    ::testing::Values(
        RecordCase{"Timeout", [](CPrnCtrl& c) { c.put_Timeout(250); }, "Set Timeout250"},
        RecordCase{"TimeoutZero", [](CPrnCtrl& c) { c.put_Timeout(0); }, "Set Timeout0"},
        // An unsigned value past the signed range keeps its digits.
        RecordCase{"TimeoutMax", [](CPrnCtrl& c) { c.put_Timeout(4294967295u); },
                   "Set Timeout4294967295"},
        RecordCase{"PortIdx", [](CPrnCtrl& c) { c.put_LPTPortIdx(255); }, "Set Port Index 255"},
        RecordCase{"PortIdxZero", [](CPrnCtrl& c) { c.put_LPTPortIdx(0); }, "Set Port Index 0"},
        RecordCase{"Ecp", [](CPrnCtrl& c) { c.put_LPTMode(1); }, "Set ecp mode"},
        RecordCase{"Nibble", [](CPrnCtrl& c) { c.put_LPTMode(0); }, "Set nibble mode"},
        RecordCase{"ModeTwo", [](CPrnCtrl& c) { c.put_LPTMode(2); }, "Set nibble mode"},
        RecordCase{"InitDevice", [](CPrnCtrl& c) { c.put_initDevice(7); }, "initDevice 7"},
        RecordCase{"Pid", [](CPrnCtrl& c) { c.put_PID(65535); }, "PID : 65535"},
        RecordCase{"Vid", [](CPrnCtrl& c) { c.put_VID(0x1A2B); }, "VID : 6699"},
        RecordCase{"PidSame", [](CPrnCtrl& c) { c.put_PID(0); }, "PID : 0"},
        RecordCase{"Baud", [](CPrnCtrl& c) { c.put_baud(12345); }, ""},
        RecordCase{"IoMode", [](CPrnCtrl& c) { c.put_ioMode(0); }, ""},
        RecordCase{"ExitRestart", [](CPrnCtrl& c) { c.put_exitRestart(1); }, ""},
        RecordCase{"Port", [](CPrnCtrl& c) { c.put_Port(77); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, SettersStoreWhatTheyAreGiven) {
    ctrl.put_Timeout(0);
    ctrl.put_LPTPortIdx(0);
    ctrl.put_baud(1);
    // The outputs start at 1 so that the zeros expected first prove a write; u32 then holds 0 when
    // the baud rate 1 is read.
    uint32_t u32 = 1;
    uint8_t u8 = 1;
    ctrl.get_Timeout(u32);
    EXPECT_EQ(u32, 0u);
    ctrl.get_LPTPortIdx(u8);
    EXPECT_EQ(u8, 0);
    ctrl.get_baud(u32);
    EXPECT_EQ(u32, 1u);
}

// The getter reports the chosen mode, not the byte written: 2 reads back as 0.
struct ModeCase {
    uint8_t written;
    uint8_t read;
    uint8_t setting;
};

class LptModeTest : public ControlTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(LptModeTest, OneIsEcpAnythingElseNibble) {
    ctrl.put_LPTMode(GetParam().written);
    uint8_t value = 0xEE;
    ctrl.get_LPTMode(value);
    EXPECT_EQ(value, GetParam().read);
    EXPECT_EQ(module.properties.parallelMode.load(), GetParam().setting);
}

// 255 has its lowest bit set and still selects nibble, so the setter has to compare the whole byte
// with 1.
INSTANTIATE_TEST_SUITE_P(Values, LptModeTest,
                         ::testing::Values(ModeCase{1, 1, kParallelEcp},
                                           ModeCase{0, 0, kParallelNibble},
                                           ModeCase{2, 0, kParallelNibble},
                                           ModeCase{4, 0, kParallelNibble},
                                           ModeCase{255, 0, kParallelNibble}));

// The three flags share one word; each member touches only its own bit.
TEST_F(ControlTest, FlagsAreIndependentBits) {
    struct Flag {
        HResult (CPrnCtrl::*put)(uint8_t);
        HResult (CPrnCtrl::*get)(uint8_t&);
        uint32_t bit;
    };
    const Flag flags[] = {
        {&CPrnCtrl::put_exitRestart, &CPrnCtrl::get_exitRestart, kFlagExitRestart},
        {&CPrnCtrl::put_initDevice, &CPrnCtrl::get_initDevice, kFlagInitDevice},
        {&CPrnCtrl::put_ioMode, &CPrnCtrl::get_ioMode, kFlagIoMode}};
    // A round ends with its flag set by 255, so the next flag is tested with the earlier bits set.
    // The I/O mode bit is set from the start, so the first two rounds would show it being lost.
    for (const Flag& f : flags) {
        const uint32_t before = module.properties.flags.load();
        // A zero follows a nonzero value, so the bit is seen to clear as well as to set; 200 has
        // to read back as 1.
        for (uint8_t value : {200, 0, 1, 0, 255}) {
            EXPECT_EQ((ctrl.*f.put)(value), kSOk);
            uint8_t read = 0xEE;
            EXPECT_EQ((ctrl.*f.get)(read), kSOk);
            EXPECT_EQ(read, value != 0 ? 1 : 0);
            EXPECT_EQ(module.properties.flags.load() & ~f.bit, before & ~f.bit);
        }
    }
    EXPECT_EQ(module.properties.flags.load(), kFlagExitRestart | kFlagInitDevice | kFlagIoMode);
}

TEST_F(ControlTest, MembersWithoutEffect) {
    ctrl.put_Port(12345);
    uint32_t port = 1;
    EXPECT_EQ(ctrl.get_Port(port), kSOk);
    EXPECT_EQ(port, 0u);
    std::optional<std::u16string> info;
    EXPECT_EQ(ctrl.getPrnInfo(info), kSOk);
    // An empty string is expected, which is not the same as no string; ASSERT stops the test
    // before an empty optional is dereferenced.
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->empty());
}

TEST_F(ControlTest, FirstOpenOfTheLogRecordsNothingASecondRecordsItsPath) {
    ctrl.openLogFile(u"first");
    ctrl.openLogFile(u"second");
    ctrl.saveLogFile();
    // The second open keeps the first file and just logs the new path, so the save still goes to
    // "first".
    EXPECT_EQ(files.Contents(u"first"), std::string(kStamp) + "second\r\n");
    EXPECT_FALSE(files.Exists(u"second"));
    EXPECT_EQ(files.CreateCount(), 1);
}

TEST_F(ControlTest, LogWithoutPathCollectsUntilAFileIsOpened) {
    // Opening without a path still gives the log a buffer, which keeps the setter's record. The
    // open of "later" then counts as a second one and logs its path after that record; the save
    // writes both.
    ctrl.openLogFile(std::nullopt);
    ctrl.put_LPTPortIdx(3);
    ctrl.openLogFile(u"later");
    ctrl.saveLogFile();
    EXPECT_EQ(files.Contents(u"later"),
              std::string(kStamp) + "Set Port Index 3\r\n" + kStamp + "later\r\n");
}

TEST_F(ControlTest, CloseLogfileEndsTheLog) {
    ctrl.openLogFile(u"log");
    ctrl.put_Timeout(1);
    ctrl.saveLogFile();
    ctrl.closeLogfile();
    EXPECT_FALSE(module.TheLogFile.HasFile());
    ctrl.put_Timeout(2);  // dropped: no buffer
    // With the log closed this save has nothing to add, so the file keeps the text of the first
    // one.
    ctrl.saveLogFile();
    EXPECT_EQ(files.Contents(u"log"), std::string(kStamp) + "Set Timeout1\r\n");
}

TEST_F(ControlTest, ConnectWithoutAnyDeviceGivesZero) {
    // Types 1 to 3 select a transport and the others lie outside that range. kSOk reports that the
    // call ran; whether a printer was found is told by result alone.
    for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
        uint8_t result = 0xEE;
        EXPECT_EQ(ctrl.Connect(type, result), kSOk);
        EXPECT_EQ(result, 0) << type;
        EXPECT_EQ(module.ActivePort.load(), nullptr);
    }
    EXPECT_FALSE(module.usbPort.IsOpen());
    EXPECT_FALSE(module.parallelPort.IsOpen());
    EXPECT_FALSE(module.serialPort.IsOpen());
}

}  // namespace
}  // namespace prnctrl
