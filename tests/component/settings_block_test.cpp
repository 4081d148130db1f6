// The settings-block members against the simulated printer on COM1, in both I/O modes: what
// reaches the printer, what comes back, and what is refused before anything is sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/module.h"
#include "control/prn_ctrl.h"
#include "sim/bytes.h"
#include "sim/faults.h"
#include "sim/images.h"
#include "sim/printer_model.h"
#include "sim/replies.h"
#include "sim/sim_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/memory_files.h"
#include "tests/support/settings_record.h"

namespace prnctrl {
namespace {

using Bytes = std::vector<uint8_t>;
using prnsim::Fault;
using prnsim::FaultKind;
using prnsim::Request;
using prnsim::RequestKind;
using test::HexBytes;

// Long enough for any simulated answer, short enough that a silent printer costs little.
constexpr uint32_t kTestTimeoutMs = 300;
// A data command the simulator answers with data of the test's choosing.
constexpr uint8_t kDataCommand = 32;

// A settings block with `data` after a header that names the data length and carries the
// checksum `checksum` (right or wrong, as the test wants).
Bytes Block(const Bytes& data, uint16_t checksum) {
    Bytes block(24);
    for (size_t i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>('A' + i);
    block[16] = static_cast<uint8_t>(data.size() >> 8);
    block[17] = static_cast<uint8_t>(data.size());
    block[18] = static_cast<uint8_t>(checksum >> 8);
    block[19] = static_cast<uint8_t>(checksum);
    for (size_t i = 20; i < 24; ++i) block[i] = static_cast<uint8_t>(0xF0 + i);
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A module on the simulated platform with a printer on COM1, connected, its log in memory, in
// the I/O mode of the parameter (true: direct). Requests start empty after the connection.
class SettingsBlockTest : public ::testing::TestWithParam<bool> {
protected:
    SettingsBlockTest() : printer(sim.AttachSerialPrinter(1)) {
        ctrl.openLogFile(u"log");
        ctrl.put_Timeout(kTestTimeoutMs);
        ctrl.put_ioMode(GetParam() ? 1 : 0);
    }

    void SetUp() override {
        uint8_t result = 0;
        ASSERT_EQ(ctrl.Connect(1, result), kSOk);
        ASSERT_EQ(result, 3);
        printer.Model().ClearRequests();
    }

    // The printer answers command kDataCommand with these bytes.
    void Answer(const Bytes& data) {
        prnsim::ReplyTable replies = prnsim::ReplyTable::Defaults();
        replies.rows[kDataCommand] = prnsim::RowReply{prnsim::RowKind::Data, data, 0};
        printer.Model().SetReplies(replies);
    }

    uint8_t SetEds(const std::u16string& text, int32_t datLng) {
        uint8_t result = 0xEE;
        EXPECT_EQ(ctrl.setEDS(text, datLng, result), kSOk);
        return result;
    }
    uint8_t ResetEds(int32_t index) {
        uint8_t result = 0xEE;
        EXPECT_EQ(ctrl.resetEDS(index, result), kSOk);
        return result;
    }
    std::optional<std::u16string> GetEds(uint16_t command, uint16_t form) {
        std::optional<std::u16string> text = u"untouched";
        EXPECT_EQ(ctrl.getEDS(command, form, text), kSOk);
        return text;
    }
    std::vector<Request> Requests() { return printer.Requests(); }
    std::string Log() {
        ctrl.saveLogFile();
        return files.Contents(u"log");
    }

    test::FakeClock clock;
    test::MemoryFileSystem files;
    prnsim::SimPlatform sim{&clock, &files, nullptr};
    prnsim::SimPrinter& printer;
    Module module{sim};
    CPrnCtrl ctrl{module};
};

INSTANTIATE_TEST_SUITE_P(IoModes, SettingsBlockTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Threaded"; });

TEST_P(SettingsBlockTest, SetEdsSendsCommand6ThenTheBlockWithItsOwnChecksum) {
    struct Case {
        const char* what;
        Bytes data;
        uint16_t givenChecksum;
        uint16_t sentChecksum;
    };
    const Case cases[] = {
        // 75 characters, the smallest block: its checksum is its one data byte.
        {"one data byte", {0xC3}, 0x0000, 0x00C3},
        {"wrong checksum corrected", {0x80, 0x90, 0xFF}, 0x1234, 0x020F},
        {"right checksum kept", {0x01, 0x02}, 0x0003, 0x0003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer.Model().ClearRequests();
        const Bytes given = Block(c.data, c.givenChecksum);
        const std::u16string text = test::DecimalTriplets(given);
        EXPECT_EQ(SetEds(text, static_cast<int32_t>(text.size())), 2);
        const auto requests = Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].kind, RequestKind::SettingsWrite);
        EXPECT_EQ(requests[0].bytes, Concat(HexBytes("1D 02 12"), Block(c.data, c.sentChecksum)));
        EXPECT_EQ(printer.Model().Settings(), Block(c.data, c.sentChecksum));
    }
}

TEST_P(SettingsBlockTest, SetEdsUsesOnlyTheFirstDatLngCharacters) {
    const Bytes block = Block({0x05, 0x06}, 0x000B);
    // Characters past datLng (here a whole extra triplet and a stray digit) are not sent.
    const std::u16string text = test::DecimalTriplets(block) + u"0991";
    EXPECT_EQ(SetEds(text, static_cast<int32_t>(test::DecimalTriplets(block).size())), 2);
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].bytes, Concat(HexBytes("1D 02 12"), block));
}

TEST_P(SettingsBlockTest, SetEdsTripletsWrapModulo256) {
    // "999" is 231 and "256" is 0: the data bytes as the printer gets them.
    const Bytes header = Block({}, 0);
    std::u16string text = test::DecimalTriplets(header) + u"999256";
    text[3 * 17 + 2] = u'2';  // data length 2
    EXPECT_EQ(SetEds(text, static_cast<int32_t>(text.size())), 2);
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].bytes, Concat(HexBytes("1D 02 12"), Block({231, 0}, 231)));
}

TEST_P(SettingsBlockTest, SetEdsRefusesLengthsItCannotSendWithoutTouchingThePort) {
    const std::u16string text = test::DecimalTriplets(Block({0x01}, 0x01));  // 75 characters
    struct Case {
        const char* what;
        int32_t datLng;
    };
    const Case cases[] = {
        {"72: a header without data", 72},
        {"76: not whole triplets", 76},
        {"74: not whole triplets", 74},
        {"0", 0},
        {"negative", -75},
        {"smallest negative", INT32_MIN},
        {"78: more than the text holds", 78},
        {"above 65535", 65538},
    };
    const std::string before = Log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SetEds(text, c.datLng), 0);
    }
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(Log(), before) << "nothing was written, so nothing was logged";
}

TEST_P(SettingsBlockTest, SetEdsSendsABlockLargerThanTheTransmitRingOnlyInDirectMode) {
    // Command and block fill the threaded port's 4096-byte transmit ring exactly, or pass it by
    // one byte: a block cut short would make the printer take later requests for its rest.
    for (size_t data : {4069u, 4070u}) {
        SCOPED_TRACE(data);
        printer.Model().ClearRequests();
        const Bytes block = Block(Bytes(data, 0x11), static_cast<uint16_t>(data * 0x11));
        const std::u16string text = test::DecimalTriplets(block);
        const std::string before = Log();
        const bool sent = GetParam() || data == 4069u;
        EXPECT_EQ(SetEds(text, static_cast<int32_t>(text.size())), sent ? 2 : 0);
        if (sent) {
            ASSERT_EQ(Requests().size(), 1u);
            EXPECT_EQ(Requests()[0].bytes, Concat(HexBytes("1D 02 12"), block));
        } else {
            EXPECT_EQ(Log(), before) << "not a byte was written";
        }
    }
}

TEST_P(SettingsBlockTest, SetEdsOfNoStringSendsNothing) {
    uint8_t result = 0xEE;
    EXPECT_EQ(ctrl.setEDS(std::nullopt, 75, result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Requests().empty());
}

TEST_P(SettingsBlockTest, SetEdsReportsThePrintersVerdict) {
    const std::u16string text = test::DecimalTriplets(Block({0x11, 0x22}, 0x0033));
    const int32_t n = static_cast<int32_t>(text.size());
    struct Case {
        const char* what;
        Fault fault;
        uint8_t result;
    };
    const Case cases[] = {
        {"another byte than 0x00", {FaultKind::Verdict, 0x01, prnsim::kAnyRow, 1}, 1},
        {"0xFF", {FaultKind::Verdict, 0xFF, prnsim::kAnyRow, 1}, 1},
        {"nothing within both reads", {FaultKind::Silent, -1, prnsim::kAnyRow, 1}, 0},
        // The first read gives up after the time limit, the second gets the verdict.
        {"0x00 after the first read timed out",
         {FaultKind::Delay, 100 + kTestTimeoutMs + 150, prnsim::kAnyRow, 1},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer.AddFault(c.fault);
        EXPECT_EQ(SetEds(text, n), c.result);
    }
    EXPECT_EQ(Requests().size(), std::size(cases));
}

TEST_P(SettingsBlockTest, ResetEdsSendsTheCommandOfItsIndex) {
    const char* const sent[] = {"1D 02 40",    "1D 02 60 01", "1D 02 60 02", "1D 02 61 00",
                                "1D 02 61 01", "1D 02 41",    "1D 02 42"};
    for (int32_t index = 0; index < 7; ++index) {
        SCOPED_TRACE(index);
        printer.Model().ClearRequests();
        EXPECT_EQ(ResetEds(index), 2);
        const auto requests = Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].kind, RequestKind::Reset);
        EXPECT_EQ(requests[0].bytes, HexBytes(sent[index]));
    }
}

TEST_P(SettingsBlockTest, ResetEdsRefusesIndicesOutsideTheTable) {
    for (int32_t index : {-1, 7, 8, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(ResetEds(index), 0);
    }
    EXPECT_TRUE(Requests().empty());
}

TEST_P(SettingsBlockTest, ResetEdsReportsThePrintersVerdictFromOneRead) {
    printer.AddFault({FaultKind::Verdict, 0x07, prnsim::kAnyRow, 1});
    EXPECT_EQ(ResetEds(0), 1);
    printer.AddFault({FaultKind::Silent, -1, prnsim::kAnyRow, 1});
    EXPECT_EQ(ResetEds(0), 0);
    // No second read: a verdict later than the one read's limit is not waited for.
    printer.AddFault({FaultKind::Delay, 100 + kTestTimeoutMs + 150, prnsim::kAnyRow, 1});
    EXPECT_EQ(ResetEds(0), 0);
}

TEST_P(SettingsBlockTest, GetEdsGivesTheReplyInTheTextFormOfModidx) {
    Answer(HexBytes("41 42 00 43"));
    struct Case {
        uint16_t form;
        std::u16string text;
    };
    const Case cases[] = {
        {0, u"000004065066000067"},  // count prefix, then three digits per byte
        {1, u"41420043"},
        {2, u"AB"},  // plain text ends before the zero byte
        {7, u"AB"},
        {0xFFFF, u"AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(GetEds(kDataCommand, c.form), c.text);
    }
}

TEST_P(SettingsBlockTest, GetEdsTakesTheLowEightBitsOfTheCommandNumber) {
    // 300 is command 44 on the wire but not the image listing: its reply comes back as text.
    const std::string image = prnsim::ToHex(prnsim::DefaultExchangeImage());
    EXPECT_EQ(GetEds(300, 1), std::u16string(image.begin(), image.end()));
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].bytes, HexBytes("1D 03 0D"));
    EXPECT_FALSE(module.TheExchgTbl.Valid()) << "the reply was not taken as the image";

    Answer(HexBytes("01 02"));
    EXPECT_EQ(GetEds(256 + kDataCommand, 1), u"0102");
}

TEST_P(SettingsBlockTest, GetEds44LoadsTheImageAndListsItsTables) {
    // The simulator's image: table 1 with two items, table 2 with none.
    for (uint16_t form : {0, 1, 2}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(GetEds(44, form), u"0001;0002;0002;0000");
    }
    std::optional<std::u16string> data;
    EXPECT_EQ(module.TheExchgTbl.QueryText(1, -1, data), 0);
    EXPECT_EQ(data, u"0102") << "the image stays loaded for the table queries";
}

TEST_P(SettingsBlockTest, GetEds44GivesNoStringForAnImageItCannotList) {
    ASSERT_EQ(GetEds(44, 1), u"0001;0002;0002;0000");
    Bytes badMagic = prnsim::DefaultExchangeImage();
    badMagic[0] = 'X';
    Bytes badChecksum = prnsim::DefaultExchangeImage();
    badChecksum.back() ^= 0x01;
    struct Case {
        const char* what;
        Bytes reply;
    };
    const Case cases[] = {
        {"wrong magic", badMagic},
        {"checksum off", badChecksum},
        {"shorter than a header", HexBytes("43 54 53 52")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prnsim::ReplyTable replies = prnsim::ReplyTable::Defaults();
        replies.rows[44] = prnsim::RowReply{prnsim::RowKind::Data, c.reply, 0};
        printer.Model().SetReplies(replies);
        EXPECT_EQ(GetEds(44, 1), std::nullopt);
        std::optional<std::u16string> list;
        EXPECT_EQ(module.TheExchgTbl.QueryText(-1, 0, list), 0)
            << "a refused image changes nothing";
    }
    // A good image without tables is taken but has no list.
    prnsim::ReplyTable replies = prnsim::ReplyTable::Defaults();
    replies.exchange.clear();
    printer.Model().SetReplies(replies);
    EXPECT_EQ(GetEds(44, 1), std::nullopt);
}

TEST_P(SettingsBlockTest, GetEdsOfANumberNamingNoCommandSendsNothing) {
    for (uint16_t number : {53, 255, 256 + 53, 0xFFFF}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(GetEds(number, 1), std::nullopt);
    }
    EXPECT_TRUE(Requests().empty());
}

TEST_P(SettingsBlockTest, GetEdsGivesNoStringWhenTheExchangeFails) {
    for (FaultKind kind :
         {FaultKind::Silent, FaultKind::WrongEcho, FaultKind::ZeroLength, FaultKind::ShortReply}) {
        SCOPED_TRACE(static_cast<int>(kind));
        printer.AddFault({kind, -1, prnsim::kAnyRow, 1});
        EXPECT_EQ(GetEds(kDataCommand, 1), std::nullopt);
    }
}

TEST_P(SettingsBlockTest, GetEdsValGivesTheReplyBytes) {
    Answer(HexBytes("01 FF 00"));
    std::optional<Bytes> bytes;
    EXPECT_EQ(ctrl.getEDSVal(kDataCommand, bytes), kSOk);
    EXPECT_EQ(bytes, (Bytes{0x01, 0xFF, 0x00}));
    EXPECT_NE(Log().find("Get EDS Val\r\n"), std::string::npos);
}

TEST_P(SettingsBlockTest, GetEdsValFailsWithSFalseAndLeavesItsResult) {
    const Bytes kept{0xAA};
    std::optional<Bytes> bytes = kept;
    printer.AddFault({FaultKind::Silent, -1, prnsim::kAnyRow, 1});
    EXPECT_EQ(ctrl.getEDSVal(kDataCommand, bytes), kSFalse);
    EXPECT_EQ(bytes, kept);
    EXPECT_EQ(ctrl.getEDSVal(53, bytes), kSFalse);
    EXPECT_EQ(ctrl.getEDSVal(0xFFFF, bytes), kSFalse);
    EXPECT_EQ(bytes, kept);
    EXPECT_EQ(Requests().size(), 1u) << "only the exchange with a real command number";
}

// Without a connection nothing reaches any device and nothing is logged but "Get EDS Val".
TEST(SettingsBlockNoPortTest, EveryMemberFailsInItsUsualWay) {
    test::FakeClock clock;
    test::MemoryFileSystem files;
    prnsim::SimPlatform sim{&clock, &files, nullptr};
    prnsim::SimPrinter& printer = sim.AttachSerialPrinter(1);
    Module module{sim};
    CPrnCtrl ctrl{module};
    ctrl.openLogFile(u"log");

    const std::u16string text = test::DecimalTriplets(Block({0x01}, 0x01));
    uint8_t result = 0xEE;
    EXPECT_EQ(ctrl.setEDS(text, 75, result), kSOk);
    EXPECT_EQ(result, 0);
    result = 0xEE;
    EXPECT_EQ(ctrl.resetEDS(0, result), kSOk);
    EXPECT_EQ(result, 0);
    std::optional<std::u16string> listing = u"untouched";
    EXPECT_EQ(ctrl.getEDS(0, 1, listing), kSOk);
    EXPECT_EQ(listing, std::nullopt);
    std::optional<Bytes> bytes;
    EXPECT_EQ(ctrl.getEDSVal(0, bytes), kSFalse);
    EXPECT_EQ(bytes, std::nullopt);

    EXPECT_EQ(printer.FarEnd().OpenCount(), 0);
    ctrl.saveLogFile();
    const std::string log = files.Contents(u"log");
    EXPECT_NE(log.find("Get EDS Val"), std::string::npos);
    EXPECT_EQ(log.find("~~"), std::string::npos);
}

}  // namespace
}  // namespace prnctrl
