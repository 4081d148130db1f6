// The simulated printer against hand-written byte sequences.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/command_rows.h"
#include "sim/images.h"
#include "sim/printer_model.h"
#include "sim/replies.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hex_bytes.h"

namespace prnsim {
namespace {

// Feeds raw command bytes to the simulated printer and compares its answers, its request log and
// its stored state with values written out by hand. The fixture owns the clock, the current
// PrinterModel and the last Reaction, and its Send() joins what Receive() returns with what
// Settle() adds once the line falls quiet. Make() replaces the whole model, so a test that needs
// another line, rate or reply table calls it before it touches the printer. Tests move the clock
// by hand to end a frame, a burst of reset pulses or a firmware image.
Bytes Hex(const std::string& text) {
    return prnctrl::test::HexBytes(text);
}

std::string Str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// A settings record with a right checksum: a 24-byte header and the data.
Bytes Record(const Bytes& data) {
    // Bytes 16 and 17 hold the data size, 18 and 19 the sum of the data bytes, high byte first;
    // the rest of the header stays zero. Record({1, 2}) has 00 02 and 00 03 there and is 26 bytes
    // long.
    Bytes r(24, 0);
    r[16] = static_cast<uint8_t>(data.size() >> 8);
    r[17] = static_cast<uint8_t>(data.size());
    unsigned sum = 0;
    for (uint8_t b : data) sum += b;
    r[18] = static_cast<uint8_t>(sum >> 8);
    r[19] = static_cast<uint8_t>(sum);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// S-records: a header (S0), data (S1) and the termination (S9). The last byte of each is the ones'
// complement of the low byte of the sum of count, address and data. For the S1 record the sum is
// 07 + 00 + 00 + 01 + 02 + 03 + 04 = 11 in hex, which gives EE.
const char kGoodSRecords[] = "S00600004844521B\r\nS107000001020304EE\r\nS9030000FC\r\n";

class SimModelTest : public ::testing::Test {
protected:
    SimModelTest() {
        clock.SetManualTicks(100000);
        Make(LineKind::Serial, 9600);
    }
    // The new model has none of the old one's requests, values, faults or restarts, so anything
    // set up before this call is lost.
    void Make(LineKind line, uint32_t baud, ReplyTable replies = ReplyTable::Defaults()) {
        model = std::make_unique<PrinterModel>(line, baud, clock, replies);
    }
    // What the printer sends back for data followed by a quiet line, all outputs joined.
    Bytes Send(const Bytes& data, uint32_t rate = 0) {
        // rate is the speed at which the bytes are sent, and 0 stands for a line that cannot
        // report one.
        last = model->Receive(data.data(), data.size(), rate);
        if (last.settleMs != 0) {
            Reaction settled = model->Settle();
            // Outputs and requests of the settled part are appended, so that last reads as one
            // reaction from the first byte to the quiet line.
            last.outputs.insert(last.outputs.end(), settled.outputs.begin(), settled.outputs.end());
            last.requests.insert(last.requests.end(), settled.requests.begin(),
                                 settled.requests.end());
        }
        Bytes out;
        for (const Output& o : last.outputs) out.insert(out.end(), o.bytes.begin(), o.bytes.end());
        return out;
    }
    Bytes Send(const std::string& hex, uint32_t rate = 0) { return Send(Hex(hex), rate); }

    prnctrl::test::FakeClock clock;
    std::unique_ptr<PrinterModel> model;
    Reaction last;
};

// Commands arrive without a separator, so their own bytes must tell where one ends. If 1D02 were a
// command, the printer could not tell it from the start of 1D0240.
TEST(SimCommandTable, NoCommandIsThePrefixOfAnother) {
    for (int a = 0; a < kCommandCount; ++a) {
        for (int b = 0; b < kCommandCount; ++b) {
            // A command is its own prefix, so equal rows are skipped. Both orders of a pair are
            // tried, which also catches two rows with the same bytes.
            if (a == b) continue;
            const Bytes& x = CommandBytes(a);
            const Bytes& y = CommandBytes(b);
            // The size test must come first, or std::equal would read past the end of a shorter y.
            const bool prefix = x.size() <= y.size() && std::equal(x.begin(), x.end(), y.begin());
            EXPECT_FALSE(prefix) << a << " is a prefix of " << b;
        }
    }
}

// Pins row numbers that other tests write as plain numbers, such as 15 for the probe. Rows run
// from 0 to 52, and asking for 53 throws.
TEST(SimCommandTable, HoldsTheLongAndTheSingleByteCommands) {
    EXPECT_EQ(CommandBytes(15), Hex("1D1A1B1C1D4D4F444500"));
    EXPECT_EQ(CommandBytes(49), Hex("43"));
    EXPECT_EQ(CommandBytes(50), Hex("47"));
    EXPECT_EQ(CommandBytes(44), Hex("1D030D"));
    EXPECT_EQ(CommandBytes(52), Hex("1D016102"));
    EXPECT_THROW(CommandBytes(53), std::out_of_range);
}

// With every command set to echo, each of the 53 comes back unchanged.
class SimEchoEveryRow : public SimModelTest, public ::testing::WithParamInterface<int> {};

// Each instance sets only its own row to echo. The bare command is then a complete request, even
// for one like 1D0212 that waits for data by default.
TEST_P(SimEchoEveryRow, EchoesTheCommand) {
    ReplyTable t = ReplyTable::Defaults();
    std::string error;
    ASSERT_TRUE(ApplyReplies(std::to_string(GetParam()) + " echo", t, error)) << error;
    // The model is given its replies when it is built, so the table has to be changed first.
    Make(LineKind::Serial, 9600, t);
    EXPECT_EQ(Send(CommandBytes(GetParam())), CommandBytes(GetParam()));
    ASSERT_EQ(model->Requests().size(), 1u);
    EXPECT_EQ(model->Requests()[0].row, GetParam());
}

// Range leaves out its upper bound, so the rows are 0 to 52.
INSTANTIATE_TEST_SUITE_P(AllRows, SimEchoEveryRow, ::testing::Range(0, kCommandCount));

struct DefaultCase {
    const char* request;
    const char* answer;
};

class SimDefaultAnswers : public SimModelTest, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(SimDefaultAnswers, Answers) {
    EXPECT_EQ(Send(GetParam().request), Hex(GetParam().answer));
}

// Answers have four shapes: the echo alone, the echo with a two-byte length and data, a single
// verdict byte, or nothing. For a data row without a text of its own the data is 00 and the row
// number: 1D0321 gives 002E, so it is row 46.
INSTANTIATE_TEST_SUITE_P(
    Requests, SimDefaultAnswers,
    ::testing::Values(DefaultCase{"1D1A1B1C1D4D4F444500",
                                  "1D1A1B1C1D4D4F444500"},                  // probe: echo only
                      DefaultCase{"1D0302", "1D0302 0006 5052 4E53 494D"},  // data: "PRNSIM"
                      DefaultCase{"1D0303", "1D0303 0004 312E 3030"},       // "1.00"
                      DefaultCase{"1D0321", "1D0321 0002 002E"},  // other data rows: 00 row
                      DefaultCase{"1D0122", "00"},                // a test: verdict only
                      DefaultCase{"1D0240", "00"},                // a reset: verdict
                      DefaultCase{"1D026101", "00"},              // a reset of group 60/61
                      DefaultCase{"1D0220 0002 0A0B", "00"},      // a single value
                      DefaultCase{"1D0250", "1D0250"},            // firmware: echo
                      DefaultCase{"1D0130", ""},                  // restart: nothing
                      DefaultCase{"43", "43"}, DefaultCase{"47", "47"}));

TEST_F(SimModelTest, ReadsTheSettingsBlockBackWithItsLength) {
    const Bytes out = Send("1D0301");
    const Bytes block = model->Settings();
    // The answer opens with three echoed bytes and a two-byte length. A shorter one has to stop
    // the test here, because the iterators at 3 and 5 would lie outside it.
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), Hex("1D0301"));
    EXPECT_EQ(out[3] * 256 + out[4], static_cast<int>(block.size()));
    EXPECT_EQ(Bytes(out.begin() + 5, out.end()), block);
    // The block is itself a settings record: its checksum holds.
    EXPECT_TRUE(SettingsBlockGood(block));
}

// The record is a 24-byte header and 2 data bytes, 26 in all, which is the 001A in the read-back.
// The original is copied before the write, since the reset with 1D026002 has to bring exactly that
// block back.
TEST_F(SimModelTest, SettingsWriteReplacesTheBlockAndResetRestoresIt) {
    const Bytes original = model->Settings();
    Bytes block = Record({0x01, 0x02});
    Bytes request = Hex("1D0212");
    request.insert(request.end(), block.begin(), block.end());
    EXPECT_EQ(Send(request), Hex("00"));
    EXPECT_EQ(model->Settings(), block);
    EXPECT_EQ(Send("1D0301"), Hex("1D0301 001A" + ToHex(block)));
    EXPECT_EQ(Send("1D026002"), Hex("00"));
    EXPECT_EQ(model->Settings(), original);
}

TEST_F(SimModelTest, SettingsWriteWithAWrongChecksumFailsAndKeepsTheBlock) {
    const Bytes original = model->Settings();
    Bytes block = Record({0x01, 0x02});
    // The data sum is 3, so the low checksum byte turns from 03 into 02. The size field stays
    // right: the printer takes the whole record and refuses it only for its sum.
    block[19] ^= 1;
    Bytes request = Hex("1D0212");
    request.insert(request.end(), block.begin(), block.end());
    EXPECT_EQ(Send(request), Hex("01"));
    EXPECT_EQ(model->Settings(), original);
}

// A settings write has no end mark; its size follows from the record header. The 30 single bytes
// (3 of command, 24 of header, 3 of data) must therefore add up to one request with one verdict.
// The clock stands still meanwhile, because a long pause would abandon the request.
TEST_F(SimModelTest, SettingsWriteArrivingInPiecesIsOneRequest) {
    Bytes request = Hex("1D0212");
    const Bytes block = Record({9, 8, 7});
    request.insert(request.end(), block.begin(), block.end());
    Bytes out;
    for (uint8_t b : request) {
        const Bytes o = Send(Bytes{b});
        out.insert(out.end(), o.begin(), o.end());
    }
    EXPECT_EQ(out, Hex("00"));
    ASSERT_EQ(model->Requests().size(), 1u);
    EXPECT_EQ(model->Requests()[0].kind, RequestKind::SettingsWrite);
    EXPECT_EQ(model->Requests()[0].bytes, request);
}

TEST_F(SimModelTest, SingleValueIsKeptByCommand) {
    EXPECT_EQ(Send("1D0224 0003 0A0B0C"), Hex("00"));
    EXPECT_EQ(model->Values().at(40), Hex("0A0B0C"));
}

// With params=2 the request ends after two parameter bytes: AA alone gets nothing, BB brings the
// reply, which is the four bytes from the table. The log joins both pieces into one request.
TEST_F(SimModelTest, TestWithParametersAnswersItsReplyBytes) {
    ReplyTable t = ReplyTable::Defaults();
    std::string error;
    ASSERT_TRUE(ApplyReplies("22 test 00000102 params=2\n", t, error)) << error;
    Make(LineKind::Serial, 9600, t);
    EXPECT_EQ(Send("1D0101 AA"), Bytes{});  // still waiting for its second parameter
    EXPECT_EQ(Send("BB"), Hex("00000102"));
    EXPECT_EQ(model->Requests().back().bytes, Hex("1D0101AABB"));
}

// This test command has neither a count nor an end mark for its parameters, so only the quiet line
// can finish it. Receive() and Settle() are called by hand, because Send() would settle after the
// first piece and cut the request in two.
TEST_F(SimModelTest, TestParametersOfAnyNumberEndWhereTheLineFallsQuiet) {
    for (size_t count : {0u, 1u, 7u, 300u}) {
        Bytes request = Hex("1D012A");
        request.insert(request.end(), count, 0x5A);
        // In two pieces: the first does not end it, however many bytes it brought.
        const size_t half = request.size() / 2;
        // With no parameters the cut falls inside the command, 1 byte and then 2. With 300 the
        // pieces are 151 and 152 bytes.
        Reaction r = model->Receive(request.data(), half);
        EXPECT_TRUE(r.outputs.empty());
        r = model->Receive(request.data() + half, request.size() - half);
        EXPECT_TRUE(r.outputs.empty());
        EXPECT_EQ(r.settleMs, kTestQuietMs);
        r = model->Settle();
        ASSERT_EQ(r.outputs.size(), 1u);
        EXPECT_EQ(r.outputs[0].bytes, Hex("00"));
        ASSERT_EQ(r.requests.size(), 1u);
        EXPECT_EQ(r.requests[0].kind, RequestKind::Test);
        EXPECT_EQ(r.requests[0].bytes, request);
        // Nothing is open any more: a second quiet line changes nothing.
        EXPECT_TRUE(model->Settle().requests.empty());
    }
}

// The frame is the command, three parameters and the entries up to the mark 80. Nothing is
// answered before the mark, and the mark itself belongs to the logged request.
TEST_F(SimModelTest, DotFrameEndsAtItsMark) {
    EXPECT_EQ(Send("1D0223 01 01 00 7F 7F 03"), Bytes{});
    EXPECT_EQ(Send("80"), Hex("00"));
    ASSERT_EQ(model->Requests().size(), 1u);
    EXPECT_EQ(model->Requests()[0].kind, RequestKind::DotFrame);
    EXPECT_EQ(model->Requests()[0].bytes, Hex("1D022301010 07F7F0380"));
}

TEST_F(SimModelTest, DotFrameParameterOf128IsNotTheEndMark) {
    // Positions 4 and 5 are parameters; the mark can only follow an entry.
    EXPECT_EQ(Send("1D0223 00 80 80"), Bytes{});
    // Positions count from zero, with the command at 0 to 2. The 80s at 4 and 5 were passed over,
    // so 05 is the first entry, at 6, and the 80 at 7 ends the frame.
    EXPECT_EQ(Send("05 80"), Hex("00"));
}

// Without a mark the frame ends by its size, and the limit includes the command: the 6 bytes
// written here and 250 of 7F.
TEST_F(SimModelTest, FullDotFrameEndsAt256Bytes) {
    Bytes frame = Hex("1D0223 00 01 02");
    frame.resize(256, 0x7F);
    EXPECT_EQ(Send(frame), Hex("00"));
}

// One length covers both records, 25 + 27 = 52 bytes, sent as 0034, and one verdict answers for
// the whole frame.
TEST_F(SimModelTest, RecordFrameIsJudgedRecordByRecord) {
    const Bytes a = Record({0xAB});
    const Bytes b = Record({0x01, 0x02, 0x03});
    Bytes frame = Hex("1D0262 05");
    PutBe16(frame, static_cast<uint16_t>(a.size() + b.size()));
    frame.insert(frame.end(), a.begin(), a.end());
    frame.insert(frame.end(), b.begin(), b.end());
    EXPECT_EQ(Send(frame), Hex("00"));
    // The first record stays good, so a check that stopped after it would still answer 00.
    frame.back() ^= 0x10;  // the second record's data no longer matches its checksum
    EXPECT_EQ(Send(frame), Hex("01"));
}

TEST_F(SimModelTest, ExchangeTableWriteReadAndDelete) {
    // The smallest image is 20 bytes: the letters CTSR and four-byte fields, with the image's own
    // length, 14 in hex, at offset 12 and the number of tables at offset 16.
    const std::string empty = "43545352 00000000 00000000 00000014 00000000";
    EXPECT_EQ(Send("1D0263 0014" + empty), Hex("00"));
    EXPECT_EQ(model->ExchangeTable(), Hex(empty));
    EXPECT_EQ(Send("1D030D"), Hex("1D030D 0014" + empty));
    // A length of 0000 turns the write into a delete. It is logged under a kind of its own and
    // empties the stored image.
    EXPECT_EQ(Send("1D0263 0000"), Hex("00"));
    EXPECT_TRUE(model->ExchangeTable().empty());
    EXPECT_EQ(model->Requests().back().kind, RequestKind::ExchangeDelete);
    // Without tables the printer still answers with an image, one with no tables.
    EXPECT_EQ(Send("1D030D"), Hex("1D030D 0014" + empty));
}

TEST_F(SimModelTest, DefaultExchangeImageIsAValidImageWithTables) {
    const Bytes out = Send("1D030D");
    // The image starts behind 5 bytes of echo and length, and its fixed part takes 20. More than
    // 25 bytes therefore keeps the read of the table count, at offsets 16 to 19, inside the image.
    ASSERT_GT(out.size(), 25u);
    const Bytes image(out.begin() + 5, out.end());
    EXPECT_EQ(out[3] * 256 + out[4], static_cast<int>(image.size()));
    EXPECT_EQ(Str(Bytes(image.begin(), image.begin() + 4)), "CTSR");
    EXPECT_TRUE(ExchangeImageGood(image));
    EXPECT_EQ(Be32(image.data() + 16), 2u);  // two tables
}

struct BadImageCase {
    const char* name;
    const char* image;
};

class SimBadExchangeImage : public SimModelTest,
                            public ::testing::WithParamInterface<BadImageCase> {};

// The length in front of the image is right in each case, so the printer gets a complete request
// and has to refuse it for what the image holds. A refused write must neither clear nor replace
// the stored tables.
TEST_P(SimBadExchangeImage, IsRefusedAndTheTablesStay) {
    const Bytes before = model->ExchangeTable();
    const Bytes image = Hex(GetParam().image);
    Bytes request = Hex("1D0263");
    PutBe16(request, static_cast<uint16_t>(image.size()));
    request.insert(request.end(), image.begin(), image.end());
    EXPECT_EQ(Send(request), Hex("01"));
    EXPECT_EQ(model->ExchangeTable(), before);
}

// The first case spells CTSS. The second has a length that fits, 15 in hex for 21 bytes, so it is
// its checksum field of 1 that is refused. The third claims 21 bytes where 20 are sent.
INSTANTIATE_TEST_SUITE_P(
    Images, SimBadExchangeImage,
    ::testing::Values(BadImageCase{"magic", "43545353 00000000 00000000 00000014 00000000"},
                      BadImageCase{"checksum", "43545352 00000000 00000001 00000015 00000000 00"},
                      BadImageCase{"length", "43545352 00000000 00000000 00000015 00000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// A restart by command shares the Restarts() counter with the reset signal, and it is logged as a
// request as well.
TEST_F(SimModelTest, CommandRestartsWithoutAnswer) {
    EXPECT_EQ(Send("1D0130"), Bytes{});
    EXPECT_EQ(model->Restarts(), 1);
    EXPECT_EQ(model->Requests().back().kind, RequestKind::Restart);
}

// The burst spans 1000 ms from its first signal to its last and still counts once. The next signal
// comes 2200 ms after the last, 200 from the loop and 2000 more, and counts as a new restart.
TEST_F(SimModelTest, ResetPulsesCloseTogetherAreOneRestart) {
    for (int i = 0; i < 6; ++i) {  // five pulses and the last lowering, 200 ms apart
        model->ResetSignal();
        clock.AdvanceTicks(200);
    }
    EXPECT_EQ(model->Restarts(), 1);
    clock.AdvanceTicks(2000);
    model->ResetSignal();
    EXPECT_EQ(model->Restarts(), 2);
}

// The settings write has two of its 24 header bytes. Without the restart the probe would be taken
// as more of that header and get no echo.
TEST_F(SimModelTest, RestartAbandonsAHalfReceivedRequest) {
    EXPECT_EQ(Send("1D0212 0000"), Bytes{});
    model->ResetSignal();
    EXPECT_EQ(Send("1D1A1B1C1D4D4F444500"), Hex("1D1A1B1C1D4D4F444500"));
}

// The lone 1D could open a command until the next 1D rules that out. Only the first of the two is
// then dropped, and matching goes on with the second, so 3 bytes are ignored and the probe is
// whole.
TEST_F(SimModelTest, SkipsUnknownBytesAndFindsTheNextCommand) {
    EXPECT_EQ(Send("FF 00 1D 1D1A1B1C1D4D4F444500"), Hex("1D1A1B1C1D4D4F444500"));
    EXPECT_EQ(model->IgnoredBytes(), 3u);
}

// The request breaks off inside its length. The clock moves by exactly kFrameIdleMs, so reaching
// the limit is enough for the next bytes to open a new request. The broken piece stays in the log
// as Incomplete.
TEST_F(SimModelTest, PauseInsideARequestAbandonsIt) {
    EXPECT_EQ(Send("1D0224 00"), Bytes{});
    clock.AdvanceTicks(kFrameIdleMs);
    EXPECT_EQ(Send("1D1A1B1C1D4D4F444500"), Hex("1D1A1B1C1D4D4F444500"));
    const auto requests = model->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, RequestKind::Incomplete);
    EXPECT_EQ(requests[0].bytes, Hex("1D022400"));
}

// A long run keeps only the latest requests, but counts them all.
TEST_F(SimModelTest, KeepsABoundedHistoryOfRequests) {
    // The extra 100 push out requests 0 to 99, so the oldest one kept carries the value 100. The
    // values are single bytes and wrap at 256, hence the casts.
    const size_t total = kRequestHistory + 100;
    for (size_t i = 0; i < total; ++i) {
        Bytes value = Hex("1D0220 0001");
        value.push_back(static_cast<uint8_t>(i));
        model->Receive(value.data(), value.size());
    }
    const auto requests = model->Requests();
    ASSERT_EQ(requests.size(), kRequestHistory);
    EXPECT_EQ(model->RequestCount(), total);
    EXPECT_EQ(requests.front().bytes.back(), static_cast<uint8_t>(100));
    EXPECT_EQ(requests.back().bytes.back(), static_cast<uint8_t>(total - 1));
    ASSERT_TRUE(model->LastRequest());
    EXPECT_EQ(model->LastRequest()->bytes, requests.back().bytes);
    // The wait goes by the full count. total is more than the history holds, so counting only the
    // kept requests could not reach it.
    EXPECT_TRUE(model->WaitForRequests(total, 0));
    model->ClearRequests();
    EXPECT_EQ(model->RequestCount(), 0u);
    EXPECT_FALSE(model->LastRequest());
}

// Bytes at another rate leave no entry in the log and do not disturb the probe that follows at the
// right one.
TEST_F(SimModelTest, AnswersOnlyAtItsOwnRate) {
    Make(LineKind::Serial, 38400);
    EXPECT_EQ(Send("1D1A1B1C1D4D4F444500", 9600), Bytes{});
    EXPECT_EQ(model->Requests().size(), 0u);
    EXPECT_EQ(Send("1D1A1B1C1D4D4F444500", 38400), Hex("1D1A1B1C1D4D4F444500"));
    // A rate the line cannot report counts as right.
    EXPECT_EQ(Send("1D1A1B1C1D4D4F444500", 0), Hex("1D1A1B1C1D4D4F444500"));
}

// Bytes sent while the power is off are lost and not stored up: after switching on, one probe
// brings one echo.
TEST_F(SimModelTest, PoweredOffPrinterAnswersNothing) {
    Make(LineKind::Parallel, 0);
    model->SetPowerOff(true);
    EXPECT_EQ(Send("1D1A1B1C1D4D4F444500"), Bytes{});
    EXPECT_EQ(model->ParallelStatus(), kParPowerOff);
    model->SetPowerOff(false);
    EXPECT_EQ(Send("1D1A1B1C1D4D4F444500"), Hex("1D1A1B1C1D4D4F444500"));
}

// Paper empty adds its bit and leaves the others, so the printer stays selected and USB still says
// not-error. Both bytes can be read although this model was built with a serial line.
TEST_F(SimModelTest, PaperEmptyShowsOnTheStatusBytes) {
    model->SetPaperEmpty(true);
    EXPECT_EQ(model->ParallelStatus(), kParSelected | kParPaperEmpty);
    EXPECT_EQ(model->UsbStatus(), kUsbNotError | kUsbSelected | kUsbPaperEmpty);
}

// Firmware download: command 10, the image, then the verdict on the status lines.
struct FirmwareCase {
    const char* name;
    std::string image;
    std::optional<FirmwareVerdict> forced;  // a firmware fault
    FirmwareVerdict shown;
    // DSR, the parallel byte and the USB byte each show the same verdict, so one model is asked
    // for all three.
    bool dsr;
    uint8_t parallel;
    uint8_t usb;
};

class SimFirmware : public SimModelTest, public ::testing::WithParamInterface<FirmwareCase> {};

// The image carries no length, so it ends when kDownloadIdleMs passes without data. The status
// lines are therefore read twice: normal while the image is open, and with the verdict after the
// clock step.
TEST_P(SimFirmware, ShowsItsVerdictOnTheStatusLines) {
    const FirmwareCase& c = GetParam();
    // The fault has to be in place before the download starts. Its value is a plain integer, so
    // the enum is cast.
    if (c.forced) model->AddFault({FaultKind::Firmware, static_cast<int64_t>(*c.forced)});
    EXPECT_EQ(Send("1D0250", 9600), Hex("1D0250"));
    EXPECT_TRUE(model->InDownload());
    // Status lines before the image has gone quiet: the printer is still taking it.
    const Bytes image(c.image.begin(), c.image.end());
    // The command goes at the printer's own 9600, but the image at kDownloadBaud: the sender has
    // to switch rates after the echo.
    Send(image, kDownloadBaud);
    EXPECT_TRUE(model->Dsr());
    EXPECT_EQ(model->ParallelStatus(), kParSelected);
    EXPECT_EQ(model->UsbStatus(), kUsbNotError | kUsbSelected);
    clock.AdvanceTicks(kDownloadIdleMs);
    // The verdict shows without a further Receive() or Settle(); the passing of time is enough.
    EXPECT_EQ(model->ShownVerdict(), c.shown);
    EXPECT_EQ(model->Dsr(), c.dsr);
    EXPECT_EQ(model->ParallelStatus(), c.parallel);
    EXPECT_EQ(model->UsbStatus(), c.usb);
    // The image can still be read after the verdict, even when it was refused.
    EXPECT_EQ(model->DownloadedImage(), image);
    EXPECT_FALSE(model->InDownload());
    // A restart brings the status lines back.
    model->ResetSignal();
    EXPECT_TRUE(model->Dsr());
    EXPECT_EQ(model->ParallelStatus(), kParSelected);
    EXPECT_EQ(model->UsbStatus(), kUsbNotError | kUsbSelected);
}

// A wrong checksum (EF for EE) and a missing S9 record both fail, while LF alone may end a line
// and the last line may have no end. A forced verdict overrides the content. Success takes DSR
// away and leaves USB at 08, which is not-error alone. Failure keeps DSR and gives USB 38:
// not-error 08, selected 10 and paper empty 20. None looks like a printer at rest.
INSTANTIATE_TEST_SUITE_P(
    Images, SimFirmware,
    ::testing::Values(
        FirmwareCase{
            "GoodSRecords", kGoodSRecords, {}, FirmwareVerdict::Success, false, 0x00, 0x08},
        FirmwareCase{"LfOnlyLineEnds",
                     "S107000001020304EE\nS9030000FC",
                     {},
                     FirmwareVerdict::Success,
                     false,
                     0x00,
                     0x08},
        FirmwareCase{"BadChecksum",
                     "S107000001020304EF\r\nS9030000FC\r\n",
                     {},
                     FirmwareVerdict::Failure,
                     true,
                     0x84,
                     0x38},
        FirmwareCase{"NoTermination",
                     "S107000001020304EE\r\n",
                     {},
                     FirmwareVerdict::Failure,
                     true,
                     0x84,
                     0x38},
        FirmwareCase{
            "NotSRecords", std::string(1000, 'x'), {}, FirmwareVerdict::Failure, true, 0x84, 0x38},
        FirmwareCase{"ForcedFailure", kGoodSRecords, FirmwareVerdict::Failure,
                     FirmwareVerdict::Failure, true, 0x84, 0x38},
        FirmwareCase{"ForcedSuccess", "garbage", FirmwareVerdict::Success, FirmwareVerdict::Success,
                     false, 0x00, 0x08},
        FirmwareCase{"ForcedNone", kGoodSRecords, FirmwareVerdict::None, FirmwareVerdict::None,
                     true, 0x80, 0x18}),
    [](const auto& info) { return std::string(info.param.name); });

// The rate decides what becomes of the same ten bytes. At kDownloadBaud they join the image, at
// 9600 they are lost during the download, and after it they are a command again. The image must
// hold them once, not twice.
TEST_F(SimModelTest, DownloadTakesCommandBytesAsImageBytes) {
    Send("1D0250");
    // During a download the probe's bytes are image bytes, not a command.
    EXPECT_EQ(Send("1D1A1B1C1D4D4F444500", kDownloadBaud), Bytes{});
    // ... and at the printer's own rate they are garbage to it.
    EXPECT_EQ(Send("1D1A1B1C1D4D4F444500", 9600), Bytes{});
    clock.AdvanceTicks(kDownloadIdleMs);
    EXPECT_EQ(model->DownloadedImage(), Hex("1D1A1B1C1D4D4F444500"));
    // Judged: commands again, at the printer's rate.
    EXPECT_EQ(Send("1D1A1B1C1D4D4F444500", 9600), Hex("1D1A1B1C1D4D4F444500"));
}

// The wait counts requests made before the call, so the second one succeeds although nothing
// arrives during it.
TEST_F(SimModelTest, WaitForRequestsEndsAtItsBound) {
    EXPECT_FALSE(model->WaitForRequests(1, 10));
    Send("1D1A1B1C1D4D4F444500");
    EXPECT_TRUE(model->WaitForRequests(1, 10));
}

}  // namespace
}  // namespace prnsim
