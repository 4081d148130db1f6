// Faults of the simulated printer, and the texts that ask for them (prnsim's options, replies).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/faults.h"
#include "sim/printer_model.h"
#include "sim/prnsim_options.h"
#include "sim/replies.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hex_bytes.h"

namespace prnsim {
namespace {

// Makes a simulated printer misbehave on request and checks both the misbehaviour and the texts
// that ask for it. The first group turns a fault text into a Fault, adds it to a fresh
// PrinterModel, feeds raw request bytes and compares the joined answer with hex. A fault has to be
// added before the bytes it should affect. The later groups need no model: they hand fault texts,
// command-line arguments and replies text to the parsers and check the stored values or the error
// message.
Bytes Hex(const std::string& text) {
    return prnctrl::test::HexBytes(text);
}

// Request and answer are hex, with spaces only to group the bytes. An empty answer means that the
// printer must send nothing.
struct FaultCase {
    const char* name;
    const char* fault;  // as --fault takes it
    const char* request;
    const char* answer;
};

// The fixture serves TEST_P and TEST_F alike. A TEST_F has no parameter, so it must not call
// GetParam(); those tests build their faults by hand.
class SimFaultAnswers : public ::testing::TestWithParam<FaultCase> {
protected:
    // No test here advances the clock, so two sends in a row have no pause between them that could
    // break a request up.
    SimFaultAnswers() { clock.SetManualTicks(1000); }
    // What the printer sends back for data followed by a quiet line.
    Bytes Send(PrinterModel& model, const Bytes& data) {
        // A nonzero settleMs says that a request is still open and ends only when the line falls
        // quiet. Settle() plays that moment without moving the clock.
        Reaction r = model.Receive(data.data(), data.size());
        if (r.settleMs != 0) {
            const Reaction settled = model.Settle();
            r.outputs.insert(r.outputs.end(), settled.outputs.begin(), settled.outputs.end());
        }
        Bytes out;
        // Joining the bytes drops the delayMs and gapMs of each output, so tests about timing call
        // Receive() themselves.
        for (const Output& o : r.outputs) out.insert(out.end(), o.bytes.begin(), o.bytes.end());
        return out;
    }
    prnctrl::test::FakeClock clock;
};

// Judges a fault text by its effect on the bytes. A verdict fault replaces the one-byte answer of
// a reset, value, test or delete, and leaves an answer that opens with an echo as it is.
TEST_P(SimFaultAnswers, ChangesTheAnswer) {
    const FaultCase& c = GetParam();
    Fault fault;
    std::string error;
    // A text that fails to parse has to end the test here, or a default Fault would be added and
    // the comparison below would say nothing about the text.
    ASSERT_TRUE(ParseFault(c.fault, fault, error)) << error;
    PrinterModel model(LineKind::Usb, 0, clock);
    model.AddFault(fault);
    EXPECT_EQ(Send(model, Hex(c.request)), Hex(c.answer));
}

// A data answer is the echoed command, a two-byte length and the data. The short faults cut the
// data but leave the length at 0006: half of six bytes is three, and short=1 sends one. A wrong
// echo inverts one byte: 1D becomes E2 at index 0, and 00 becomes FF at the end of the probe.
// Index 11 lies beyond the three echoed bytes and changes the last one, 02 to FD. The probe is row
// 15, so a filter for row 2 leaves it alone.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimFaultAnswers,
    ::testing::Values(
        FaultCase{"SilentProbe", "silent", "1D1A1B1C1D4D4F444500", ""},
        FaultCase{"SilentVerdict", "silent", "1D0240", ""},
        FaultCase{"WrongEchoLastByte", "wrong-echo", "1D1A1B1C1D4D4F444500",
                  "1D1A1B1C1D4D4F4445FF"},
        FaultCase{"WrongEchoFirstByte", "wrong-echo=0", "1D0302", "E20302 0006 50524E53494D"},
        FaultCase{"WrongEchoIndexPastTheEnd", "wrong-echo=11", "1D0302",
                  "1D03FD 0006 50524E53494D"},
        FaultCase{"ZeroLength", "zero-length", "1D0302", "1D0302 0000"},
        FaultCase{"ShortHalf", "short", "1D0302", "1D0302 0006 50524E"},
        FaultCase{"ShortChosen", "short=1", "1D0302", "1D0302 0006 50"},
        FaultCase{"ZeroLengthLeavesEchoOnlyCommandsAlone", "zero-length", "1D1A1B1C1D4D4F444500",
                  "1D1A1B1C1D4D4F444500"},
        FaultCase{"VerdictOnReset", "verdict=0x02", "1D0240", "02"},
        FaultCase{"VerdictOnValue", "verdict=1", "1D0220 0001 05", "01"},
        FaultCase{"VerdictOnTest", "verdict=0xFE", "1D0122", "FE"},
        FaultCase{"VerdictOnDelete", "verdict=0x01", "1D0263 0000", "01"},
        FaultCase{"VerdictLeavesEchoAlone", "verdict=0x01", "1D0302", "1D0302 0006 50524E53494D"},
        FaultCase{"RowFilterMatches", "silent,row=15", "1D1A1B1C1D4D4F444500", ""},
        FaultCase{"RowFilterOtherRow", "silent,row=2", "1D1A1B1C1D4D4F444500",
                  "1D1A1B1C1D4D4F444500"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimFaultAnswers, TimesLimitsAFaultToTheNextRequests) {
    PrinterModel model(LineKind::Usb, 0, clock);
    // The fields are kind, value, row and times: silent, no value (-1), row 15, twice. Only
    // requests of row 15 use the fault up, so the third probe is answered.
    model.AddFault({FaultKind::Silent, -1, 15, 2});
    const Bytes probe = Hex("1D1A1B1C1D4D4F444500");
    EXPECT_EQ(Send(model, probe), Bytes{});
    // 11 bytes are 3 of echo, 2 of length and 6 of data.
    EXPECT_EQ(Send(model, Hex("1D0302")).size(), 11u);  // another command does not use it up
    EXPECT_EQ(Send(model, probe), Bytes{});
    EXPECT_EQ(Send(model, probe), probe);
}

// Silence suppresses the answer and not the work, so a caller that gets no reply cannot conclude
// that its value was not stored.
TEST_F(SimFaultAnswers, SilentPrinterStillCarriesTheRequestOut) {
    PrinterModel model(LineKind::Usb, 0, clock);
    model.AddFault({FaultKind::Silent});
    EXPECT_EQ(Send(model, Hex("1D0224 0001 07")), Bytes{});
    // 40 is the row number of 1D0224. The two length bytes 0001 are not part of what is kept.
    EXPECT_EQ(model.Values().at(40), Hex("07"));
}

// Both faults act on one answer: the delay sets delayMs, the drip sets gapMs, and the bytes stay
// intact.
TEST_F(SimFaultAnswers, DelayAndDripAreMarkedOnTheAnswer) {
    PrinterModel model(LineKind::Usb, 0, clock);
    model.AddFault({FaultKind::Delay, 300});
    model.AddFault({FaultKind::Drip, 20});
    const Bytes probe = Hex("1D1A1B1C1D4D4F444500");
    const Reaction r = model.Receive(probe.data(), probe.size());
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0].bytes, probe);
    EXPECT_EQ(r.outputs[0].delayMs, 300u);
    EXPECT_EQ(r.outputs[0].gapMs, 20u);
}

// The fault counts bytes across calls. The first probe brings 10, below 12, and is answered; the
// second would make 20, so the printer is gone in the middle of it and the request count stays at
// 1.
TEST_F(SimFaultAnswers, VanishComesDueAfterItsByteCount) {
    PrinterModel model(LineKind::Usb, 0, clock);
    model.AddFault({FaultKind::Vanish, 12});
    const Bytes probe = Hex("1D1A1B1C1D4D4F444500");
    Reaction r = model.Receive(probe.data(), probe.size());
    EXPECT_FALSE(r.vanish);
    EXPECT_EQ(r.outputs.size(), 1u);
    r = model.Receive(probe.data(), probe.size());
    EXPECT_TRUE(r.vanish);
    EXPECT_TRUE(r.outputs.empty());  // only 2 of these bytes reached the printer
    EXPECT_EQ(model.RequestCount(), 1u);
}

// The fields after ok are compared only when ok is true; refused texts leave them at zero.
struct ParseCase {
    const char* text;
    bool ok;
    FaultKind kind;
    int64_t value;
    int row;
    uint32_t times;
};

class SimFaultText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SimFaultText, Parses) {
    const ParseCase& c = GetParam();
    Fault f;
    std::string error;
    ASSERT_EQ(ParseFault(c.text, f, error), c.ok) << error;
    // A refusal must come with a message. The test stops there, since the contents of f are not
    // checked after a failed parse.
    if (!c.ok) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.value, c.value);
    EXPECT_EQ(f.row, c.row);
    EXPECT_EQ(f.times, c.times);
}

// Digits alone are decimal, so 18 is not 0x18, while 1a can only be hex and gives 26. The largest
// byte is 255; 256 and the three-digit abc and 0x123 are refused. Without a value, row or count in
// the text the fields are -1, kAnyRow and 0. Rows end at 52, so row=53 is refused. silent takes no
// value, and drip must have one.
INSTANTIATE_TEST_SUITE_P(
    Texts, SimFaultText,
    ::testing::Values(
        ParseCase{"silent", true, FaultKind::Silent, -1, kAnyRow, 0},
        ParseCase{"wrong-echo=3,row=15", true, FaultKind::WrongEcho, 3, 15, 0},
        ParseCase{"short=2,times=1", true, FaultKind::ShortReply, 2, kAnyRow, 1},
        ParseCase{"drip=5", true, FaultKind::Drip, 5, kAnyRow, 0},
        ParseCase{"delay=1500", true, FaultKind::Delay, 1500, kAnyRow, 0},
        ParseCase{"verdict=0x1f", true, FaultKind::Verdict, 0x1F, kAnyRow, 0},
        ParseCase{"verdict=2", true, FaultKind::Verdict, 2, kAnyRow, 0},
        // Every byte form: one or two hex digits with or without 0x, decimal.
        ParseCase{"verdict=0x1", true, FaultKind::Verdict, 1, kAnyRow, 0},
        ParseCase{"verdict=0X0a", true, FaultKind::Verdict, 0x0A, kAnyRow, 0},
        ParseCase{"verdict=1a", true, FaultKind::Verdict, 0x1A, kAnyRow, 0},
        ParseCase{"verdict=F", true, FaultKind::Verdict, 0x0F, kAnyRow, 0},
        ParseCase{"verdict=255", true, FaultKind::Verdict, 255, kAnyRow, 0},
        ParseCase{"verdict=18", true, FaultKind::Verdict, 18, kAnyRow, 0},
        ParseCase{"vanish=100", true, FaultKind::Vanish, 100, kAnyRow, 0},
        ParseCase{"firmware=none", true, FaultKind::Firmware,
                  static_cast<int64_t>(FirmwareVerdict::None), kAnyRow, 0},
        ParseCase{"", false, {}, 0, 0, 0}, ParseCase{"loud", false, {}, 0, 0, 0},
        ParseCase{"silent=1", false, {}, 0, 0, 0}, ParseCase{"drip", false, {}, 0, 0, 0},
        ParseCase{"drip=-1", false, {}, 0, 0, 0}, ParseCase{"verdict=256", false, {}, 0, 0, 0},
        ParseCase{"verdict=0xZZ", false, {}, 0, 0, 0}, ParseCase{"verdict=0x", false, {}, 0, 0, 0},
        ParseCase{"verdict=0x123", false, {}, 0, 0, 0},
        ParseCase{"verdict=abc", false, {}, 0, 0, 0},
        ParseCase{"firmware=maybe", false, {}, 0, 0, 0},
        ParseCase{"silent,row=53", false, {}, 0, 0, 0},
        ParseCase{"silent,times=0", false, {}, 0, 0, 0},
        ParseCase{"silent,colour=red", false, {}, 0, 0, 0}));

// The arguments carry no program name in front.
struct OptionsCase {
    std::vector<std::string> args;
    OptionsResult result;
};

class SimPrnsimOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(SimPrnsimOptions, Parses) {
    PrnsimOptions o;
    std::string error;
    EXPECT_EQ(ParsePrnsimOptions(GetParam().args, o, error), GetParam().result) << error;
    if (GetParam().result == OptionsResult::Error) {
        EXPECT_FALSE(error.empty());
    }
}

// Values may follow as the next argument or behind an equals sign. Help and version need no link,
// and -h wins over arguments that would otherwise run. 9601 is a number but no accepted rate.
// --verbose is a plain switch, so a value for it is an error, and an empty --usb-gadget= counts as
// no directory.
INSTANTIATE_TEST_SUITE_P(
    Args, SimPrnsimOptions,
    ::testing::Values(
        OptionsCase{{"--link", "/tmp/x"}, OptionsResult::Run},
        OptionsCase{{"--link=/tmp/x", "--baud=38400", "--verbose"}, OptionsResult::Run},
        OptionsCase{{"--link", "/tmp/x", "--fault", "silent", "--fault", "drip=3"},
                    OptionsResult::Run},
        OptionsCase{{"--help"}, OptionsResult::Help},
        OptionsCase{{"--link", "/tmp/x", "-h"}, OptionsResult::Help},
        OptionsCase{{"--version"}, OptionsResult::Version},
        OptionsCase{{}, OptionsResult::Error},          // no link
        OptionsCase{{"--link"}, OptionsResult::Error},  // no value
        OptionsCase{{"--link", "/tmp/x", "--baud", "9601"}, OptionsResult::Error},
        OptionsCase{{"--link", "/tmp/x", "--baud", "fast"}, OptionsResult::Error},
        OptionsCase{{"--link", "/tmp/x", "--fault", "loud"}, OptionsResult::Error},
        OptionsCase{{"--link", "/tmp/x", "--verbose=yes"}, OptionsResult::Error},
        OptionsCase{{"--link", "/tmp/x", "extra"}, OptionsResult::Error},
        // The USB gadget instead of the link, and never both.
        OptionsCase{{"--usb-gadget", "/dev/ffs", "--instant", "--fault", "silent"},
                    OptionsResult::Run},
        OptionsCase{{"--usb-gadget=/dev/ffs"}, OptionsResult::Run},
        OptionsCase{{"--usb-gadget"}, OptionsResult::Error},
        OptionsCase{{"--usb-gadget="}, OptionsResult::Error},
        OptionsCase{{"--usb-gadget", "/dev/ffs", "--link", "/tmp/x"}, OptionsResult::Error}));

TEST(SimPrnsimOptionsValues, KeepsWhatWasGiven) {
    PrnsimOptions o;
    std::string error;
    ASSERT_EQ(ParsePrnsimOptions({"--link", "/tmp/p", "--baud", "38400", "--fault",
                                  "verdict=0x01,row=6", "--replies", "r.txt"},
                                 o, error),
              OptionsResult::Run);
    EXPECT_EQ(o.link, "/tmp/p");
    EXPECT_EQ(o.baud, 38400u);
    ASSERT_EQ(o.faults.size(), 1u);
    // The row stands inside the fault text, so this shows that the option's value went through the
    // fault parser.
    EXPECT_EQ(o.faults[0].row, 6);
    EXPECT_EQ(o.repliesPath, "r.txt");
    EXPECT_TRUE(o.usbGadget.empty());
    // The same object is filled a second time. link held /tmp/p and must now be empty, so a parse
    // does not add to what an earlier one left.
    ASSERT_EQ(ParsePrnsimOptions({"--usb-gadget", "/dev/ffs-prn"}, o, error), OptionsResult::Run);
    EXPECT_EQ(o.usbGadget, "/dev/ffs-prn");
    EXPECT_TRUE(o.link.empty());
    EXPECT_NE(PrnsimHelp().find("--usb-gadget DIR"), std::string::npos);
    EXPECT_NE(PrnsimHelp().find("--fault"), std::string::npos);
    EXPECT_NE(PrnsimHelp().find("Replies file"), std::string::npos);
}

// Goes through the line forms: comments on their own or behind a row, an empty line, rows by
// number and the two named blocks. Hex may be split by spaces: the settings line has 23 bytes, 01
// to 17, and a separate 18, which makes 24.
TEST(SimReplies, ChangesRowsAndInitialBlocks) {
    ReplyTable t = ReplyTable::Defaults();
    std::string error;
    ASSERT_TRUE(
        ApplyReplies("# a printer of our own\n"
                     "1 data 41 42 43   # name\n"
                     "\n"
                     "41 test 00000001 params=3\n"
                     "15 ignore\n"
                     "settings 0102030405060708090A0B0C0D0E0F1011121314151617 18\n"
                     "exchange none\n",
                     t, error))
        << error;
    EXPECT_EQ(t.rows[1].kind, RowKind::Data);
    EXPECT_EQ(t.rows[1].data, Hex("414243"));
    EXPECT_EQ(t.rows[41].kind, RowKind::Test);
    EXPECT_EQ(t.rows[41].params, 3);
    EXPECT_EQ(t.rows[41].data, Hex("00000001"));
    EXPECT_EQ(t.rows[15].kind, RowKind::Ignore);
    EXPECT_EQ(t.settings.size(), 24u);
    EXPECT_TRUE(t.exchange.empty());
}

struct BadRepliesCase {
    const char* text;
    const char* message;  // part of the error
};

class SimBadReplies : public ::testing::TestWithParam<BadRepliesCase> {};

TEST_P(SimBadReplies, AreRefusedWithTheLineAndLeaveTheTable) {
    ReplyTable t = ReplyTable::Defaults();
    // The copy matters most for the text whose first line is good and whose second is bad: row 1
    // must keep its default and not take 4142, so lines ahead of the error have no effect either.
    const ReplyTable before = t;
    std::string error;
    EXPECT_FALSE(ApplyReplies(GetParam().text, t, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    EXPECT_EQ(t.rows[1].data, before.rows[1].data);
}

// 414 has an odd number of digits and so no whole bytes, and 53 is one past the last row.
INSTANTIATE_TEST_SUITE_P(Texts, SimBadReplies,
                         ::testing::Values(BadRepliesCase{"1 data 4142\n53 echo\n", "line 2"},
                                           BadRepliesCase{"1 data 414\n", "data needs"},
                                           BadRepliesCase{"1 data\n", "data needs"},
                                           BadRepliesCase{"1 shout\n", "unknown kind"},
                                           BadRepliesCase{"one echo\n", "not a command number"},
                                           BadRepliesCase{"1\n", "a kind must follow"},
                                           BadRepliesCase{"1 echo 00\n", "takes no arguments"},
                                           BadRepliesCase{"2 test params=x\n", "params="},
                                           BadRepliesCase{"settings zz\n", "settings needs"}));

// The message has to name the path, so that a user who mistyped it sees which file was tried.
TEST(SimReplies, MissingFileIsAnError) {
    ReplyTable t = ReplyTable::Defaults();
    std::string error;
    EXPECT_FALSE(LoadRepliesFile("/nonexistent/replies.txt", t, error));
    EXPECT_NE(error.find("/nonexistent/replies.txt"), std::string::npos);
}

}  // namespace
}  // namespace prnsim
