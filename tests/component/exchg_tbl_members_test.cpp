#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "control/cmd_table.h"
#include "control/exchange.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "sim/sim_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/log_transfers.h"
#include "tests/support/memory_files.h"

namespace prnctrl {
namespace {

using Bytes = std::vector<uint8_t>;
using prnsim::Fault;
using prnsim::FaultKind;
using prnsim::RequestKind;
using test::HexBytes;

// Long enough for any simulated answer; each read of a silent printer costs this much.
constexpr uint32_t kTestTimeoutMs = 400;

// A control connected to a simulated printer on COM1, its log in memory, in the I/O mode of the
// parameter (true: direct).
class ExchgTblMembersTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ctrl.openLogFile(u"log");
        ctrl.put_Timeout(kTestTimeoutMs);
        ctrl.put_ioMode(GetParam() ? 1 : 0);
        uint8_t result = 0;
        ctrl.Connect(1, result);
        ASSERT_EQ(result, 3);
        com1.Model().ClearRequests();
    }

    uint8_t Set(int16_t emulType, int16_t itemIdx, std::optional<std::u16string> text = u"") {
        uint8_t result = 0xEE;
        EXPECT_EQ(ctrl.setExchgTblInfo(emulType, itemIdx, text, result), kSOk);
        return result;
    }
    std::optional<std::u16string> Get(int16_t emulType, int16_t itemIdx) {
        std::optional<std::u16string> text = u"stale";
        EXPECT_EQ(ctrl.getExchgTblInfo(emulType, itemIdx, text), kSOk);
        return text;
    }
    // Begin, table 1 with data, two items, table 2: every step accepted.
    void BuildSample() {
        for (uint8_t r : {Set(-1, 0), Set(1, -1), Set(1, -2, u"0102"),
                          Set(1, -3, u"41;01;4243;02;0001;0002;03;04;0005;01"),
                          Set(1, -3, u"44;02"), Set(2, -1)}) {
            ASSERT_EQ(r, 2);
        }
    }
    Bytes Built() const {
        const CExchgTbl& t = module.TheExchgTbl;
        return Bytes(t.Image(), t.Image() + t.Length());
    }
    static Bytes WriteRequest(const Bytes& image) {
        Bytes request = HexBytes("1D 02 63");
        request.push_back(static_cast<uint8_t>(image.size() >> 8));
        request.push_back(static_cast<uint8_t>(image.size()));
        request.insert(request.end(), image.begin(), image.end());
        return request;
    }
    std::vector<prnsim::Request> Requests() { return com1.Requests(); }
    // The log from the first record with this text on.
    std::string LogFrom(const std::string& record) {
        ctrl.saveLogFile();
        const std::string log = files.Contents(u"log");
        const size_t at = log.find(record + "\r\n");
        return at == std::string::npos ? std::string() : log.substr(at);
    }

    test::FakeClock clock;
    test::MemoryFileSystem files;
    prnsim::SimPlatform sim{&clock, &files, nullptr};
    prnsim::SimPrinter& com1 = sim.AttachSerialPrinter(1, 9600);
    Module module{sim};
    CPrnCtrl ctrl{module};
};

INSTANTIATE_TEST_SUITE_P(IoModes, ExchgTblMembersTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Threaded"; });

TEST_P(ExchgTblMembersTest, BuildStepsGiveTwoOrOneAndSendNothing) {
    EXPECT_EQ(Set(-1, 0), 2);
    EXPECT_EQ(Set(5, -1), 1);
    EXPECT_EQ(Set(1, -3, u"41"), 1);  // no table yet
    EXPECT_EQ(Set(1, -1), 2);
    EXPECT_EQ(Set(1, -3, u"42"), 2);
    EXPECT_EQ(Set(1, -3, u"41"), 1);  // keys ascend
    EXPECT_EQ(Set(1, -3, std::nullopt), 1);
    EXPECT_EQ(Set(1, -2, u"AABB"), 2);
    EXPECT_EQ(Set(1, -7), 1);
    EXPECT_EQ(Get(-1, 0), std::nullopt);  // still being built
    EXPECT_TRUE(Requests().empty());
}

TEST_P(ExchgTblMembersTest, WriteReportsThePrintersVerdict) {
    struct Case {
        const char* name;
        std::optional<Fault> fault;
        uint8_t result;
    };
    const std::vector<Case> cases = {
        {"answers 0x00", std::nullopt, 2},
        {"answers 0x01", Fault{FaultKind::Verdict, 1, kCmdExchangeTableWrite, 1}, 1},
        {"answers 0xFF", Fault{FaultKind::Verdict, 0xFF, kCmdExchangeTableWrite, 1}, 1},
        {"stays silent", Fault{FaultKind::Silent, -1, kCmdExchangeTableWrite, 1}, 0},
    };
    for (const Case& c : cases) {
        com1.Model().ClearRequests();
        if (c.fault) com1.AddFault(*c.fault);
        ASSERT_EQ(Set(-1, 0), 2);
        ASSERT_EQ(Set(1, -1), 2);
        ASSERT_EQ(Set(1, -3, u"41;01;42"), 2);
        EXPECT_EQ(Set(-2, 0), c.result) << c.name;
        const std::vector<prnsim::Request> requests = Requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].kind, RequestKind::ExchangeWrite) << c.name;
        EXPECT_EQ(requests[0].bytes, WriteRequest(Built())) << c.name;
        // The image stays finished and readable whatever the printer said.
        EXPECT_EQ(Get(-1, 0), u"0001;0001") << c.name;
    }
}

TEST_P(ExchgTblMembersTest, TheSecondReadMayBringTheVerdict) {
    BuildSample();
    // The answer comes after the first read has given up: the request's time on the line, then
    // the time limit, have passed.
    const uint32_t lineMs = module.ActivePort.load()->LineTimeMs(WriteRequest(Built()).size());
    com1.AddFault(Fault{FaultKind::Delay, static_cast<int64_t>(lineMs) + kTestTimeoutMs + 200,
                        kCmdExchangeTableWrite, 1});
    EXPECT_EQ(Set(-2, 0), 2);
    const std::vector<test::LoggedTransfer> reads = [&] {
        std::vector<test::LoggedTransfer> out;
        for (const auto& t : test::Transfers(LogFrom("Write Exchg Tbl")))
            if (t.record == "Read Data") out.push_back(t);
        return out;
    }();
    EXPECT_EQ(reads, (std::vector<test::LoggedTransfer>{{"Read Data", {}}, {"Read Data", {0}}}));
}

TEST_P(ExchgTblMembersTest, AWriteNeedsABuildOfItsOwn) {
    EXPECT_EQ(Set(-2, 0), 1);  // nothing built yet
    BuildSample();
    EXPECT_EQ(Set(-2, 0), 2);
    EXPECT_EQ(Set(-2, 0), 1);
    ASSERT_TRUE(
        module.TheExchgTbl.LoadImage(Built().data(), static_cast<uint32_t>(Built().size())));
    EXPECT_EQ(Set(-2, 0), 1);  // a loaded image is no build
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_P(ExchgTblMembersTest, DeleteSendsFiveBytesAndKeepsTheImageHeld) {
    EXPECT_EQ(Set(-3, 0), 2);  // with nothing built or loaded as well
    BuildSample();
    ASSERT_EQ(Set(-2, 0), 2);
    ASSERT_FALSE(com1.Model().ExchangeTable().empty());
    EXPECT_EQ(Set(-3, 7, u"anything"), 2);
    const std::vector<prnsim::Request> requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].kind, RequestKind::ExchangeDelete);
    EXPECT_EQ(requests[2].kind, RequestKind::ExchangeDelete);
    EXPECT_EQ(requests[2].bytes, HexBytes("1D 02 63 00 00"));
    EXPECT_TRUE(com1.Model().ExchangeTable().empty());
    EXPECT_EQ(Get(-1, 0), u"0001;0002;0002;0000");

    com1.AddFault(Fault{FaultKind::Silent, -1, kCmdExchangeTableWrite, 1});
    EXPECT_EQ(Set(-3, 0), 0);
}

// The write's reply read leaves the port ready for the next exchange: in threaded mode a writer
// thread left running would send the next command before its reply is asked for.
TEST_P(ExchgTblMembersTest, TheNextExchangeGetsItsReply) {
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(Set(-3, 0), 2);
        EXPECT_TRUE(ProbeDevice(module)) << "round " << round;
    }
}

TEST_P(ExchgTblMembersTest, AWrittenImageReadsBackThroughCommand44) {
    BuildSample();
    ASSERT_EQ(Set(-2, 0), 2);
    const Bytes built = Built();
    EXPECT_EQ(com1.Model().ExchangeTable(), built);

    // What the printer answers to command 44 now, loaded the way the settings block member
    // loads it, after a build of something else.
    ASSERT_EQ(Set(-1, 0), 2);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(SendCommand(module, kCmdExchangeTable, &reply));
    EXPECT_EQ(reply, built);
    ASSERT_TRUE(module.TheExchgTbl.LoadImage(reply.data(), static_cast<uint32_t>(reply.size())));
    EXPECT_EQ(Get(-1, 0), u"0001;0002;0002;0000");
    EXPECT_EQ(Get(1, -1), u"0102");
    EXPECT_EQ(Get(1, 0), u"41;01;4243;02;0001;0002;03;04;0005;01");
    EXPECT_EQ(Get(1, 1), u"44;02;;00;0000;0000;00;00;0000;00");
    EXPECT_EQ(Get(2, -1), std::nullopt);
    EXPECT_EQ(Get(2, 0), std::nullopt);
}

TEST_P(ExchgTblMembersTest, TheLogShowsTheRequestInTwoWritesAndTheVerdict) {
    ASSERT_EQ(Set(-1, 0), 2);
    ASSERT_EQ(Set(-2, 0), 2);
    const Bytes header = Built();
    ASSERT_EQ(header.size(), 20u);
    EXPECT_EQ(test::Transfers(LogFrom("Write Exchg Tbl")),
              (std::vector<test::LoggedTransfer>{{"Write Data ", HexBytes("1D 02 63 00 14")},
                                                 {"Write Data ", header},
                                                 {"Read Data", {0}}}));

    com1.AddFault(Fault{FaultKind::Silent, -1, kCmdExchangeTableWrite, 1});
    ASSERT_EQ(Set(-3, 0), 0);
    EXPECT_EQ(
        test::Transfers(LogFrom("Delete Exchg Tbl")),
        (std::vector<test::LoggedTransfer>{
            {"Write Data ", HexBytes("1D 02 63 00 00")}, {"Read Data", {}}, {"Read Data", {}}}));
}

// A threaded port queues a write whole in its transmit ring: an image that does not fit goes
// nowhere rather than cut short, where the printer would take later requests for its rest.
TEST_P(ExchgTblMembersTest, AnImageLargerThanTheTransmitRingGoesOnlyInDirectMode) {
    const uint32_t ring = module.serialPort.TransmitRing().size;
    ASSERT_GT(ring, 1000u);
    // The longest image (a multiple of 4 bytes) that fits with the request's head, and one word
    // more.
    const uint32_t fits = (ring - 5) / 4 * 4;
    for (uint32_t length : {fits, fits + 4}) {
        com1.Model().ClearRequests();
        ASSERT_EQ(Set(-1, 0), 2);
        ASSERT_EQ(Set(1, -1), 2);
        for (uint32_t n = 0; module.TheExchgTbl.Length() < length; ++n) {
            // Items of 28 to 540 bytes; the last one makes up the length exactly.
            const uint32_t room = length - module.TheExchgTbl.Length();
            uint32_t size = std::min<uint32_t>(room, 540);
            if (room - size > 0 && room - size < 32) size -= 32;
            const uint32_t k = std::min<uint32_t>(size - 28, 255);
            const uint32_t v = std::min<uint32_t>(size - 28 - k, 255);  // the rest is fill
            char key[5];
            std::snprintf(key, sizeof key, "%04X", n);
            const std::string item =
                key + std::string(2 * (k - 2), '0') + ";00;" + std::string(2 * v, 'E');
            ASSERT_EQ(Set(1, -3, std::u16string(item.begin(), item.end())), 2);
        }
        ASSERT_EQ(module.TheExchgTbl.Length(), length);
        const bool sent = GetParam() || length == fits;
        EXPECT_EQ(Set(-2, 0), sent ? 2 : 1) << length;
        EXPECT_EQ(Requests().size(), sent ? 1u : 0u) << length;
        EXPECT_EQ(com1.Model().ExchangeTable() == Built(), sent) << length;
        EXPECT_TRUE(Get(-1, 0).has_value());
    }
}

TEST(ExchgTblMembersNoPort, WriteAndDeleteGiveOneAndTheImageStays) {
    prnsim::SimPlatform sim;
    Module module(sim);
    CPrnCtrl ctrl(module);
    uint8_t result = 0;
    for (int16_t emulType : {-1, 1}) {
        ASSERT_EQ(ctrl.setExchgTblInfo(emulType, -1, std::nullopt, result), kSOk);
        ASSERT_EQ(result, 2);
    }
    EXPECT_EQ(ctrl.setExchgTblInfo(-2, 0, std::nullopt, result), kSOk);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ctrl.setExchgTblInfo(-3, 0, std::nullopt, result), kSOk);
    EXPECT_EQ(result, 1);
    std::optional<std::u16string> text;
    EXPECT_EQ(ctrl.getExchgTblInfo(-1, 0, text), kSOk);
    EXPECT_EQ(text, u"0001;0000");
    EXPECT_TRUE(module.TheExchgTbl.Valid());
}

// Every control object of a process sees the one image.
TEST(ExchgTblMembersNoPort, ControlObjectsShareTheImage) {
    prnsim::SimPlatform sim;
    Module module(sim);
    CPrnCtrl builder(module);
    CPrnCtrl reader(module);
    uint8_t result = 0;
    builder.setExchgTblInfo(-1, 0, std::nullopt, result);
    builder.setExchgTblInfo(3, -1, std::nullopt, result);
    builder.setExchgTblInfo(3, -3, u"61;01", result);
    builder.setExchgTblInfo(-2, 0, std::nullopt, result);
    std::optional<std::u16string> text;
    reader.getExchgTblInfo(3, 0, text);
    EXPECT_EQ(text, u"61;01;;00;0000;0000;00;00;0000;00");
}

}  // namespace
}  // namespace prnctrl
