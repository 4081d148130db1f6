/*
 * Runs the device test, dot, record and restart members of CPrnCtrl against a simulated printer,
 * in direct and in threaded I/O mode. A test sets the printer's replies or faults, calls a member,
 * and then compares three things: the result, the request the printer received, and the traffic in
 * the module's log since the last Mark. SkipClock makes the members' pauses pass at once while
 * their time limits still run out. DeviceTest does this on a serial port; TransportTest repeats
 * the main exchanges on serial, parallel and USB.
 */
#include "settings/device_tests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "control/exchange.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "settings/dot_frame.h"
#include "settings/restart.h"
#include "sim/sim_platform.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/log_transfers.h"
#include "tests/support/memory_files.h"
#include "tests/support/one_cpu.h"
#include "tests/support/record_text.h"

namespace prnctrl {
namespace {

using prnsim::Fault;
using prnsim::FaultKind;
using prnsim::RequestKind;
using prnsim::SimPlatform;
using prnsim::SimPrinter;
using Bytes = std::vector<uint8_t>;
using test::HexText;
using test::RecordText;

// Spaces in the text only group the digits: "1D012A 01" gives four bytes.
Bytes Hex(std::string_view text) {
    return test::HexBytes(text);
}

constexpr uint32_t kTimeoutMs = 300;
// For the tests that let many reads go unanswered: short reads, each counted as a read of the
// default time limit.
constexpr uint32_t kShortTimeoutMs = 50;
// The time one unanswered read is taken to last when a test moves the ticks on by hand, and a real
// limit where a stop has to beat it.
constexpr uint32_t kDefaultTimeoutMs = 5000;

// Real ticks, but a Sleep passes at once and moves the ticks on by its length: the waits of
// minutes between a test's reads take no time. onSleep runs at each Sleep, on the sleeper's
// thread.
class SkipClock final : public IClock {
public:
    TimeOfDay LocalTime() override { return {12, 0, 0, 0}; }
    // Real time plus what was skipped, in 32 bits that may wrap. Unsigned subtraction of two
    // readings still gives the right distance across a wrap.
    uint32_t TickCount() override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint32_t>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) +
               skipped_.load();
    }
    // The hook runs after both counters have moved, so it sees the sleep that called it. The
    // counters are atomic because a port's threads may use the clock while the test reads them.
    void Sleep(uint32_t milliseconds) override {
        skipped_ += milliseconds;
        ++sleeps_;
        if (onSleep) onSleep();
    }
    // Moves the ticks on without waiting.
    void Skip(uint32_t milliseconds) { skipped_ += milliseconds; }
    // Counts the lengths of sleeps and what Skip added, but no real time, so tests can compare it
    // exactly.
    uint32_t Skipped() const { return skipped_.load(); }
    uint32_t Sleeps() const { return sleeps_.load(); }

    std::function<void()> onSleep;

private:
    std::atomic<uint32_t> skipped_{0};
    std::atomic<uint32_t> sleeps_{0};
};

// The bytes of every write the log shows, joined, and how many reads it shows.
struct LoggedTraffic {
    Bytes written;
    size_t reads = 0;
};

// Sorts transfers by the words of their record and ignores other kinds. Joining the written bytes
// makes a comparison independent of how a request was split into writes.
LoggedTraffic Traffic(const std::string& log) {
    LoggedTraffic t;
    for (const test::LoggedTransfer& transfer : test::Transfers(log)) {
        if (transfer.record.find("Write Data") != std::string::npos) {
            t.written.insert(t.written.end(), transfer.bytes.begin(), transfer.bytes.end());
        } else if (transfer.record.find("Read Data") != std::string::npos) {
            ++t.reads;
        }
    }
    return t;
}

Bytes Repeat(const Bytes& part, size_t times) {
    Bytes out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A module on the simulated platform with its log in memory, in the I/O mode of the parameter
// (true: direct), connected to a serial printer on COM1 at 9600 baud.
class DeviceTest : public ::testing::TestWithParam<bool> {
protected:
    DeviceTest() {
        // The log is opened and the mode chosen here, before SetUp connects, so the port opens in
        // the mode under test.
        ctrl.openLogFile(u"log");
        ctrl.put_Timeout(kTimeoutMs);
        ctrl.put_ioMode(GetParam() ? 1 : 0);
    }

    void SetUp() override {
        printer = &sim.AttachSerialPrinter(1, 9600);
        uint8_t result = 0;
        ASSERT_EQ(ctrl.Connect(1, result), kSOk);
        // A serial connection is reported as 3, although the port type asked for is 1.
        ASSERT_EQ(result, 3);
        // Connect sends a probe of its own; clearing the requests and marking the log keeps it out
        // of what the tests compare.
        printer->Model().ClearRequests();
        Mark();
    }

    // Connects again with another time limit: a direct port takes its read limit at the open.
    void Reconnect(uint32_t timeoutMs) {
        // Unlike SetUp this leaves the probe among the printer's requests, so a test that counts
        // requests has to clear them itself. The log is marked again, so Since does not show the
        // probe.
        module.CloseActivePort();
        ctrl.put_Timeout(timeoutMs);
        uint8_t result = 0;
        ASSERT_EQ(ctrl.Connect(1, result), kSOk);
        ASSERT_EQ(result, 3);
        Mark();
    }

    void Replies(const std::string& text) {
        // Starts from the defaults at each call, so a second call replaces the rows of the first
        // instead of adding to them.
        prnsim::ReplyTable table = prnsim::ReplyTable::Defaults();
        std::string error;
        ASSERT_TRUE(prnsim::ApplyReplies(text, table, error)) << error;
        printer->Model().SetReplies(table);
    }
    // Applies to one request of whatever row comes next. Tests that need a lasting fault add one
    // with the count 0 instead.
    void FaultOnce(FaultKind kind, int64_t value = -1) {
        printer->AddFault(Fault{kind, value, prnsim::kAnyRow, 1});
    }

    // The log's traffic since the last Mark.
    LoggedTraffic Since() {
        // Saves first, since the newest records may still be in the log's buffer. The mark stays
        // where it is, so a second call covers the same stretch again.
        ctrl.saveLogFile();
        return Traffic(files.Contents(u"log").substr(mark));
    }
    void Mark() {
        ctrl.saveLogFile();
        mark = files.Contents(u"log").size();
    }
    // The request the printer received last, once it has.
    prnsim::Request LastRequest() {
        EXPECT_TRUE(printer->Model().WaitForRequests(1, 5000));
        const auto all = printer->Requests();
        // An empty list gives a default Request, so the test fails on its comparison instead of
        // reading the back of an empty vector.
        return all.empty() ? prnsim::Request{} : all.back();
    }

    // The order matters: sim uses clock and files, module uses sim, and ctrl uses module, so each
    // is built after what it relies on and destroyed before it. The printer belongs to sim; the
    // pointer here is only borrowed.
    SkipClock clock;
    test::MemoryFileSystem files;
    SimPlatform sim{&clock, &files, nullptr};
    Module module{sim};
    CPrnCtrl ctrl{module};
    SimPrinter* printer = nullptr;
    size_t mark = 0;
};

INSTANTIATE_TEST_SUITE_P(IoModes, DeviceTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Threaded"; });

// A printer fault and the results it must lead to. Verdict 0x00 is reported as 1 and 0x01 as 0,
// while another byte such as 0x02 comes through unchanged; silence gives 0 as well. A Delay of 0
// is the plain answer, so that the loop can add a fault in every case.
struct VerdictCase {
    const char* name;
    FaultKind fault;
    int64_t value;
    uint8_t devTest;  // devTest and dotCheck
    uint8_t value8;   // setDevVal, dotTest and dotSet
};

// What the printer answers: nothing special (0x00), a chosen verdict byte, or nothing at all.
const VerdictCase kVerdicts[] = {
    {"Done", FaultKind::Delay, 0, 1, 1},
    {"Refused", FaultKind::Verdict, 0x01, 0, 0},
    {"OwnValue", FaultKind::Verdict, 0x02, 2, 2},
    {"NoAnswer", FaultKind::Silent, -1, 0, 0},
};

TEST_P(DeviceTest, DevTestAndDotCheckReportTheVerdict) {
    for (const VerdictCase& c : kVerdicts) {
        SCOPED_TRACE(c.name);
        uint8_t result = 0xEE;
        // The fault is used up by one request, so it is added before each call and again for
        // dotCheck.
        FaultOnce(c.fault, c.value);
        EXPECT_EQ(ctrl.devTest(22, result), kSOk);
        EXPECT_EQ(result, c.devTest);
        EXPECT_EQ(LastRequest().bytes, Hex("1D0101"));

        FaultOnce(c.fault, c.value);
        EXPECT_EQ(ctrl.dotCheck(result), kSOk);
        EXPECT_EQ(result, c.devTest);
        EXPECT_EQ(LastRequest().bytes, Hex("1D0122"));
    }
}

TEST_P(DeviceTest, SetDevValReportsTheVerdictAndNoAnswerIsAFailure) {
    for (const VerdictCase& c : kVerdicts) {
        SCOPED_TRACE(c.name);
        uint8_t result = 0xEE;
        FaultOnce(c.fault, c.value);
        EXPECT_EQ(ctrl.setDevVal(40, u"0A0B", result), kSOk);
        EXPECT_EQ(result, c.value8);
    }
    // The printer keeps the bytes the text spells, not its characters.
    EXPECT_EQ(printer->Model().Values().at(40), Hex("0A0B"));
}

TEST_P(DeviceTest, SetDevValSendsTheCountThenTheValue) {
    // Row 10 is set to be answered as a value, so that both calls can report 1.
    Replies("10 value\n");
    struct Case {
        std::u16string text;
        Bytes wire;
    };
    // The count is two bytes, high byte first, and comes from the digits halved and rounded down:
    // 4 / 2 = 2, and 5 / 2 = 2 as well.
    const Case cases[] = {
        {u"0A0B", Hex("1D0250 0002 0A0B")},
        // A lone last digit is a byte of its own: count 2, three value bytes.
        {u"0A0B7", Hex("1D0250 0002 0A0B07")},
    };
    for (const Case& c : cases) {
        Mark();
        uint8_t result = 0xEE;
        EXPECT_EQ(ctrl.setDevVal(10, c.text, result), kSOk);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(Since().written, c.wire);
    }
}

TEST_P(DeviceTest, RequestsThatCannotBeRightSendNothing) {
    uint8_t result = 0xEE;
    uint32_t wide = 0xEEEE;
    struct Call {
        const char* what;
        std::function<void()> call;
        std::function<bool()> failed;
    };
    // Each entry checks for its own member's failure value: devTestEx reports 1, the others 0.
    const std::vector<Call> calls = {
        {"devTest 53", [&] { ctrl.devTest(53, result); }, [&] { return result == 0; }},
        // 300 is refused, not cut to its low byte (44).
        {"devTest 300", [&] { ctrl.devTest(300, result); }, [&] { return result == 0; }},
        {"devTestEx 300", [&] { ctrl.devTestEx(300, u"01", result); }, [&] { return result == 1; }},
        {"devTestEx4 300", [&] { ctrl.devTestEx4(300, u"01", wide); }, [&] { return wide == 0; }},
        {"setDevVal 53", [&] { ctrl.setDevVal(53, u"0102", result); }, [&] { return result == 0; }},
        {"setDevVal empty", [&] { ctrl.setDevVal(40, u"", result); }, [&] { return result == 0; }},
        {"setDevVal one digit", [&] { ctrl.setDevVal(40, u"A", result); },
         [&] { return result == 0; }},
        // Its count is 16 bits: 65536 value bytes would go out with the count 0.
        {"setDevVal of 65536 bytes",
         [&] { ctrl.setDevVal(40, std::u16string(2 * 65536, u'0'), result); },
         [&] { return result == 0; }},
        {"setDevVal none", [&] { ctrl.setDevVal(40, std::nullopt, result); },
         [&] { return result == 0; }},
        {"dotTest without entries", [&] { ctrl.dotTest(u"001002", result); },
         [&] { return result == 0; }},
        {"dotSet index 250", [&] { ctrl.dotSet(u"000250005", result); },
         [&] { return result == 0; }},
        {"dotSet not in triplets", [&] { ctrl.dotSet(u"0010020030", result); },
         [&] { return result == 0; }},
        {"dotSet none", [&] { ctrl.dotSet(std::nullopt, result); }, [&] { return result == 0; }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        // Neither start value is a failure value, so a member that returns without writing its
        // output does not pass.
        result = 0xEE;
        wide = 0xEEEE;
        c.call();
        EXPECT_TRUE(c.failed());
    }
    // There was no Mark in the loop, so this covers the calls together: a refusal has to come
    // before the first byte goes out.
    EXPECT_TRUE(Since().written.empty());
    EXPECT_EQ(printer->Model().RequestCount(), 0u);
}

TEST_P(DeviceTest, WithoutAPortEveryMemberFailsItsOwnWay) {
    module.CloseActivePort();
    uint8_t result = 0xEE;
    uint32_t wide = 0xEEEE;
    // The calls still return kSOk; the failure is told by the output alone, and for devTestEx it
    // is 1 where the others give 0.
    EXPECT_EQ(ctrl.devTest(22, result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ctrl.setDevVal(40, u"01", result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ctrl.devTestEx(41, u"01", result), kSOk);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ctrl.devTestEx4(41, u"01", wide), kSOk);
    EXPECT_EQ(wide, 0u);
    EXPECT_EQ(ctrl.dotSet(u"001002003", result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ctrl.restartDev(result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(RestartDevice(module, true));
}

TEST_P(DeviceTest, DevTestExSendsParametersOfAnyLengthAndPassesTheAnswerByte) {
    Replies("41 test 07\n");
    // 300 bytes, more than a single byte could count, so a length cut to eight bits would show.
    const Bytes longParams = Repeat(Hex("A55A"), 150);
    const std::u16string longText = HexText(longParams);
    struct Case {
        std::u16string params;
        Bytes wire;
    };
    // In the last case the length 7 is given because the constructor would otherwise stop at the
    // NUL: four digits, the NUL and two more digits. The literal is split so that \0 and 03 are
    // not read together as one octal escape.
    const Case cases[] = {
        {u"", Hex("1D012A")},
        {u"01", Hex("1D012A 01")},
        {u"010203", Hex("1D012A 010203")},
        {longText,
         [&] {
             Bytes b = Hex("1D012A");
             b.insert(b.end(), longParams.begin(), longParams.end());
             return b;
         }()},
        // The text ends at its first NUL.
        {std::u16string(u"0102\0"
                        u"03",
                        7),
         Hex("1D012A 0102")},
    };
    for (const Case& c : cases) {
        uint8_t result = 0;
        EXPECT_EQ(ctrl.devTestEx(41, c.params, result), kSOk);
        // The answer byte comes back as it is, without the mapping devTest applies to a verdict.
        EXPECT_EQ(result, 7);
        const prnsim::Request r = LastRequest();
        EXPECT_EQ(r.kind, RequestKind::Test);
        EXPECT_EQ(r.bytes, c.wire);
        printer->Model().ClearRequests();
    }
}

TEST_P(DeviceTest, DevTestEx4ReadsFourBytesBigEndian) {
    Replies("41 test 00000102\n42 test 0001\n");
    uint32_t result = 0;
    EXPECT_EQ(ctrl.devTestEx4(41, u"0102", result), kSOk);
    // 00 00 01 02 is 1 * 256 + 2 = 258.
    EXPECT_EQ(result, 258u);
    EXPECT_EQ(LastRequest().bytes, Hex("1D012A 0102"));

    // Two bytes and no more within the time limit: no number.
    result = 0xEEEE;
    EXPECT_EQ(ctrl.devTestEx4(42, u"01", result), kSOk);
    EXPECT_EQ(result, 0u);
}

TEST_P(DeviceTest, DevTestExGivesUpAfterItsBound) {
    Reconnect(kShortTimeoutMs);
    // Each pause adds the 5000 ms an unanswered read would last at the default limit, while the
    // real read takes about 50 ms. The minutes of the bound pass quickly this way.
    clock.onSleep = [&] { clock.Skip(kDefaultTimeoutMs); };
    // The count 0 keeps row 41 silent for both calls below.
    printer->AddFault(Fault{FaultKind::Silent, -1, 41, 0});
    const uint32_t sleeps = clock.Sleeps();
    uint32_t start = clock.TickCount();
    uint8_t result = 0;
    EXPECT_EQ(ctrl.devTestEx(41, u"01", result), kSOk);
    EXPECT_EQ(result, 1);
    uint32_t waited = clock.TickCount() - start;
    EXPECT_GE(waited, kTestAnswerLimitMs);
    // The bound is checked between reads, so one begun just before it may run past by its own
    // length; 1000 ms are left for real time.
    EXPECT_LT(waited, kTestAnswerLimitMs + kDefaultTimeoutMs + 1000);  // a read begun in time ends

    start = clock.TickCount();
    uint32_t wide = 0xEEEE;
    EXPECT_EQ(ctrl.devTestEx4(41, u"01", wide), kSOk);
    EXPECT_EQ(wide, 0u);
    waited = clock.TickCount() - start;
    EXPECT_GE(waited, kTestAnswerLimitMs);
    // A call with n reads pauses n - 1 times. Two calls therefore show two reads more than sleeps.
    EXPECT_LT(waited, kTestAnswerLimitMs + kDefaultTimeoutMs + 1000);  // a read begun in time ends
    // Each call: reads with one pause between two of them, nothing else.
    EXPECT_EQ(Since().reads, clock.Sleeps() - sleeps + 2);
    // One round takes about a default read plus a pause, so the bound divided by that is the least
    // number of reads per call. Fewer would mean that the members gave up early.
    EXPECT_GE(Since().reads, 2 * kTestAnswerLimitMs / (kDefaultTimeoutMs + kTestAttemptPauseMs));
}

TEST_P(DeviceTest, DevTestExStopsWaitingWhenThePortGoes) {
    printer->AddFault(Fault{FaultKind::Silent, -1, 41, 0});
    const uint32_t sleeps = clock.Sleeps();
    // Closes the port from within the first pause, on the thread that sleeps. Exactly one sleep
    // then shows that the member looks at the port again before it reads or pauses once more.
    clock.onSleep = [&] { module.CloseActivePort(); };
    uint8_t result = 0;
    EXPECT_EQ(ctrl.devTestEx(41, u"01", result), kSOk);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(clock.Sleeps() - sleeps, 1u);

    // The hook is removed before Connect, since a Sleep during the connection would close the port
    // just opened. The sleeps are counted afresh after it for the same reason.
    clock.onSleep = nullptr;
    ASSERT_EQ(ctrl.Connect(1, result), kSOk);
    ASSERT_EQ(result, 3);
    const uint32_t sleeps4 = clock.Sleeps();
    clock.onSleep = [&] { module.CloseActivePort(); };
    uint32_t wide = 0xEEEE;
    EXPECT_EQ(ctrl.devTestEx4(41, u"01", wide), kSOk);
    EXPECT_EQ(wide, 0u);
    EXPECT_EQ(clock.Sleeps() - sleeps4, 1u);
}

TEST_P(DeviceTest, DotFramesGoOutWholeAndReportTheVerdict) {
    struct Case {
        const char* what;
        bool set;
        std::u16string text;
        Bytes frame;
    };
    // Six bytes come before the positions, so index 249 falls at 6 + 249 = 255, the last byte of a
    // 256-byte frame, which belongs to the end mark 80. The value 5 from the text therefore does
    // not appear.
    Bytes full = Hex("1D0223 01 00 00");
    full.resize(255, 0x7F);
    full.push_back(0x80);  // the entry at position 255 gives way to the mark
    // After the command comes 01 for dotSet or 00 for dotTest. dotSet takes one leading triplet
    // and sends 00 after it; dotTest takes two, here 9 and 8. The other triplets are pairs of
    // index and value: 002003 puts 03 at index 2, with 7F filling indexes 0 and 1.
    const Case cases[] = {
        {"dotSet", true, u"001002003", Hex("1D0223 01 01 00 7F 7F 03 80")},
        {"dotTest", false, u"009008002003", Hex("1D0223 00 09 08 7F 7F 03 80")},
        {"index 249", true, u"000249005", full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t result = 0xEE;
        EXPECT_EQ(c.set ? ctrl.dotSet(c.text, result) : ctrl.dotTest(c.text, result), kSOk);
        EXPECT_EQ(result, 1);
        const prnsim::Request r = LastRequest();
        EXPECT_EQ(r.kind, RequestKind::DotFrame);
        EXPECT_EQ(r.bytes, c.frame);
        // Cleared so that LastRequest cannot find the frame of the case before.
        printer->Model().ClearRequests();
    }
    for (const VerdictCase& c : kVerdicts) {
        SCOPED_TRACE(c.name);
        uint8_t result = 0xEE;
        FaultOnce(c.fault, c.value);
        EXPECT_EQ(ctrl.dotSet(u"001002003", result), kSOk);
        EXPECT_EQ(result, c.value8);
    }
}

TEST_P(DeviceTest, DotFrameOfManyEntriesWaitsOneReadForEveryTwo) {
    Reconnect(kShortTimeoutMs);
    std::u16string text = u"001";
    // Adds the entries 000100 to 008100, nine indexes with the value 100 each.
    for (int i = 0; i < 9; ++i) text += u"00" + std::u16string(1, char16_t(u'0' + i)) + u"100";
    FaultOnce(FaultKind::Silent);
    const uint32_t skipped = clock.Skipped();
    uint8_t result = 0xEE;
    EXPECT_EQ(ctrl.dotSet(text, result), kSOk);
    EXPECT_EQ(result, 0);
    // One read for every two entries, rounded up: (9 + 1) / 2 = 5. The pause follows the last read
    // too, so five pauses are skipped, not four.
    EXPECT_EQ(Since().reads, 5u);  // 9 entries
    EXPECT_EQ(clock.Skipped() - skipped, 5 * kDotAttemptPauseMs);
}

// A stop while a member waits for a silent printer's answer ends the member at once, well within
// Timeout, with the member's failure; its request went out whole before, and its read is
// logged as any other.
TEST_P(DeviceTest, AStopEndsTheWaitForAnAnswerAtOnce) {
    // requestBytes is the full length of the request: for setDevVal 3 command bytes, 2 count bytes
    // and 2 value bytes make 7; for dotSet a head of 6, the positions 0 to 2 and the end mark make
    // 10.
    struct Case {
        const char* member;
        std::function<uint32_t()> call;
        uint32_t failure;
        size_t requestBytes;
    };
    const Case cases[] = {
        {"devTest",
         [&] {
             uint8_t r = 0xEE;
             ctrl.devTest(41, r);
             return uint32_t{r};
         },
         0, 3},
        {"setDevVal",
         [&] {
             uint8_t r = 0xEE;
             ctrl.setDevVal(10, u"0A0B", r);
             return uint32_t{r};
         },
         0, 7},
        {"devTestEx",
         [&] {
             uint8_t r = 0xEE;
             ctrl.devTestEx(41, u"01", r);
             return uint32_t{r};
         },
         1, 4},
        {"devTestEx4",
         [&] {
             uint32_t r = 0xEE;
             ctrl.devTestEx4(41, u"01", r);
             return r;
         },
         0, 4},
        {"dotSet",
         [&] {
             uint8_t r = 0xEE;
             ctrl.dotSet(u"001002003", r);
             return uint32_t{r};
         },
         0, 10},
    };
    // With a limit of 5000 ms, a return within 1000 ms can only come from the stop, not from a
    // read running out.
    Reconnect(kDefaultTimeoutMs);
    printer->AddFault(Fault{FaultKind::Silent, -1, prnsim::kAnyRow, 0});
    std::atomic<bool> stop{false};
    module.readCancel = [&] { return stop.load(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // Reset before the member is called, or readCancel would still report the stop of the last
        // case.
        stop = false;
        Mark();
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            // The flag is set before the wake: a reader woken first would find no stop and go back
            // to waiting.
            stop = true;
            module.WakeReads();
        });
        // Measured on the real clock, because SkipClock also counts time that nobody waited.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(), c.failure);
        const auto took = std::chrono::steady_clock::now() - start;
        stopper.join();
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        const LoggedTraffic traffic = Since();
        EXPECT_EQ(traffic.written.size(), c.requestBytes);
        EXPECT_GE(traffic.reads, 1u);
    }
}

// A stopped dot frame waits no more: none of its other verdict reads, nor their pauses.
TEST_P(DeviceTest, DotFrameOfManyEntriesEndsAtTheFirstStoppedRead) {
    // The loop adds the indexes 010 to 049: i = 0 gives the digits 0, 1, 0 and i = 39 gives 0, 4,
    // 9.
    std::u16string text = u"001";
    for (int i = 0; i < 40; ++i)
        text += u"0" + std::u16string(1, char16_t(u'1' + i / 10)) +
                std::u16string(1, char16_t(u'0' + i % 10)) + u"100";
    FaultOnce(FaultKind::Silent);
    // Every read counts as stopped from the start, and the frame still has to go out whole.
    module.readCancel = [] { return true; };
    const uint32_t skipped = clock.Skipped();
    uint8_t result = 0xEE;
    EXPECT_EQ(ctrl.dotSet(text, result), kSOk);
    EXPECT_EQ(result, 0);
    const LoggedTraffic traffic = Since();
    EXPECT_EQ(traffic.reads, 1u);  // 40 entries would allow 20
    // A head of 6 bytes, the positions 0 to 49 with the unused ones filled, and the end mark.
    EXPECT_EQ(traffic.written.size(), 6u + 50 + 1);
    EXPECT_EQ(clock.Skipped() - skipped, 0u);
}

TEST_P(DeviceTest, SetMacSendsTheRecordsWithTheirChecksums) {
    const std::u16string text = RecordText(Hex("0102"), 2) + RecordText(Hex("FFFF01"), 3);
    uint8_t result = 0;
    EXPECT_EQ(ctrl.setMAC(text, 0x1234, result), kSOk);
    EXPECT_EQ(result, 2);
    const prnsim::Request r = LastRequest();
    EXPECT_EQ(r.kind, RequestKind::Records);
    ASSERT_EQ(r.bytes.size(), 6u + 26 + 27);
    // Only the low byte of 0x1234 is sent, 34. The count 0035 is 53, the two records of 26 and 27
    // bytes, each a 24-byte head and its data.
    EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + 6), Hex("1D0262 34 0035"));
    // The checksum is the sum of a record's data bytes, stored high byte first at offset 18 of the
    // record: 01 + 02 = 0003. The second record starts at 6 + 26 = 32, and FF + FF + 01 = 01FF.
    EXPECT_EQ(Bytes(r.bytes.begin() + 6 + 18, r.bytes.begin() + 6 + 20), Hex("0003"));
    EXPECT_EQ(Bytes(r.bytes.begin() + 32 + 18, r.bytes.begin() + 32 + 20), Hex("01FF"));
    EXPECT_EQ(r.verdict, 0x00);  // the printer found both checksums right

    struct Case {
        const char* what;
        FaultKind fault;
        int64_t value;
        uint8_t result;
    };
    // setMAC has its own scale: 2 is accepted, 1 refused and 0 no answer. A verdict of 0x07 is
    // reported as 1 and not passed on as devTest would do.
    for (const Case& c : {Case{"refused", FaultKind::Verdict, 0x01, 1},
                          Case{"own value", FaultKind::Verdict, 0x07, 1},
                          Case{"no answer", FaultKind::Silent, -1, 0}}) {
        SCOPED_TRACE(c.what);
        // Both reads go unanswered when the printer is silent.
        printer->AddFault(Fault{c.fault, c.value, prnsim::kAnyRow, 1});
        EXPECT_EQ(ctrl.setMAC(text, 1, result), kSOk);
        EXPECT_EQ(result, c.result);
    }
}

TEST_P(DeviceTest, SetMacRefusesTextsItCannotSendRight) {
    struct Case {
        const char* what;
        std::u16string text;
        uint8_t result;
    };
    // The result tells two kinds of refusal apart: 0 for a text that is wrong as a whole, 1 for a
    // record in it that does not fit its length. The long text has (24 + 32760) * 2 + 4 = 65572
    // characters, more than the 65535 that 16 bits can count.
    const Case cases[] = {
        {"a bare header", RecordText({}, 0), 0},
        {"odd length", RecordText(Hex("01"), 1) + u"0", 0},
        {"a length promising more than the text", RecordText(Hex("0102"), 3), 1},
        {"a second record too short", RecordText(Hex("01"), 1) + RecordText({}, 0), 1},
        {"longer than its 16-bit count", RecordText(Bytes(32760, 0), 32760) + u"0000", 0},
        {"none", u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t result = 0xEE;
        EXPECT_EQ(ctrl.setMAC(c.text, 1, result), kSOk);
        EXPECT_EQ(result, c.result);
    }
    EXPECT_TRUE(Since().written.empty());
    EXPECT_EQ(printer->Model().RequestCount(), 0u);
}

TEST_P(DeviceTest, RestartDevSendsTheCommandAndEndsTheConnection) {
    // Several rounds: in threaded mode the command must leave before the writer pauses.
    for (int round = 0; round < 5; ++round) {
        uint8_t result = 0;
        // The first round uses the connection from SetUp; each later one needs a new one, because
        // restartDev has closed the last.
        if (round > 0) {
            ASSERT_EQ(ctrl.Connect(1, result), kSOk);
            ASSERT_EQ(result, 3);
        }
        EXPECT_EQ(ctrl.restartDev(result), kSOk);
        EXPECT_EQ(result, 1);
        // The count runs on over the rounds, so a command lost or sent twice shows in the round
        // where it happens.
        EXPECT_EQ(printer->Model().Restarts(), round + 1);
        EXPECT_EQ(module.ActivePort.load(), nullptr);
        EXPECT_FALSE(module.serialPort.IsOpen());
        ctrl.get_isConnected(result);
        EXPECT_EQ(result, 0);
    }
}

TEST_P(DeviceTest, RestartDevWhoseWriteFailsStillEndsTheConnection) {
    // The far end disappears while the port is still open on this side, so the failure comes from
    // the write itself and not from a missing port.
    printer->FarEnd().Vanish();
    uint8_t result = 0xEE;
    EXPECT_EQ(ctrl.restartDev(result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(module.ActivePort.load(), nullptr);
    EXPECT_FALSE(module.serialPort.IsOpen());
    ctrl.get_isConnected(result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printer->Model().Restarts(), 0);
}

// setDevVal, devTestEx and devTestEx4 end without EndExchange, so a threaded writer stays
// released: the next request goes out as soon as it is queued, before its exchange has announced
// the reply. On one CPU, where the woken writer often runs first, each reply must still be read.
TEST_P(DeviceTest, AReplyRightAfterAMemberThatLeavesTheWriterReleasedIsRead) {
    // Answered as soon as their parameter bytes are in, without waiting for a pause of the line.
    Replies("22 test params=0\n41 test 00000102 params=1\n42 test params=1\n");
    test::OneCpu pinned;
    // Connected again on the one CPU, so that the port's threads run there too.
    Reconnect(kTimeoutMs);
    printer->Model().ClearRequests();
    uint8_t result = 0;
    uint32_t wide = 0;
    struct Before {
        const char* name;
        std::function<bool()> call;  // true when it got its own answer
    };
    // The expected answers differ from each member's failure value, so true means that a reply was
    // read. For devTestEx that is 0, the printer's own byte, since its failure is 1.
    const Before befores[] = {
        {"setDevVal", [&] { return ctrl.setDevVal(40, u"0A0B", result) == kSOk && result == 1; }},
        {"devTestEx", [&] { return ctrl.devTestEx(42, u"01", result) == kSOk && result == 0; }},
        {"devTestEx4", [&] { return ctrl.devTestEx4(41, u"01", wide) == kSOk && wide == 258; }},
    };
    struct After {
        const char* name;
        std::function<bool()> call;
    };
    const After afters[] = {
        {"devTest", [&] { return ctrl.devTest(22, result) == kSOk && result == 1; }},
        {"probe", [&] { return ProbeDevice(module); }},
    };
    for (const Before& before : befores) {
        for (const After& after : afters) {
            SCOPED_TRACE(std::string(before.name) + " then " + after.name);
            int right = 0;
            for (int round = 0; round < 40; ++round) {
                // A failed first call would leave nothing to test, so it ends the test. Misses of
                // the second call are counted instead, so that the message shows how many of the
                // 40 rounds lost their reply.
                ASSERT_TRUE(before.call()) << "round " << round;
                right += after.call() ? 1 : 0;
            }
            EXPECT_EQ(right, 40);
        }
    }
}

TEST_P(DeviceTest, WriteWithoutReplyReachesThePrinterWholeBeforeTheExchangeEnds) {
    // 2000 bytes of a data command the printer ignores: a write the writer needs a while for.
    Replies("22 ignore\n");
    // 700 requests of three bytes each, which lets the printer's request count show whether any
    // were lost.
    const std::u16string text = HexText(Repeat(Hex("1D0101"), 700));
    for (int round = 0; round < 3; ++round) {
        printer->Model().ClearRequests();
        ASSERT_TRUE(WriteHexText(module, text, 0));
        EndExchange(module);
        // Read without waiting: EndExchange may return only after the last byte has reached the
        // printer and the transmit ring is empty.
        EXPECT_EQ(printer->Model().RequestCount(), 700u);
        EXPECT_EQ(module.serialPort.TransmitRing().count, 0);
    }
}

// portType is what Connect is asked for and connected what it reports. The two scales differ:
// serial is 1 and 3, parallel 2 and 2, USB 3 and 1.
struct TransportCase {
    const char* name;
    uint32_t portType;
    uint8_t connected;
};

// A printer on each transport, in each I/O mode.
class TransportTest : public ::testing::TestWithParam<std::tuple<TransportCase, bool>> {
protected:
    void SetUp() override {
        const auto [transport, direct] = GetParam();
        ctrl.put_Timeout(kTimeoutMs);
        ctrl.put_ioMode(direct ? 1 : 0);
        printer = transport.portType == 1   ? &sim.AttachSerialPrinter(1, 9600)
                  : transport.portType == 2 ? &sim.AttachParallelPrinter(1)
                                            : &sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
        // The same numbers the USB printer was attached with. They have to be set before Connect,
        // which has nothing else to tell it which USB device is meant.
        ctrl.put_VID(0x1A2B);
        ctrl.put_PID(0x0C3D);
        uint8_t result = 0;
        ASSERT_EQ(ctrl.Connect(transport.portType, result), kSOk);
        ASSERT_EQ(result, transport.connected);
    }

    SkipClock clock;
    test::MemoryFileSystem files;
    SimPlatform sim{&clock, &files, nullptr};
    Module module{sim};
    CPrnCtrl ctrl{module};
    SimPrinter* printer = nullptr;
};

TEST_P(TransportTest, RestartByResetSignalRestartsOnceAndKeepsTheConnection) {
    // Unlike restartDev, this leaves the port open and active, so the test after it needs no new
    // Connect.
    EXPECT_TRUE(RestartDevice(module, true));
    EXPECT_EQ(printer->Model().Restarts(), 1);
    CBPort* port = module.ActivePort.load();
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(port->IsOpen());

    // The connection still carries a test.
    uint8_t result = 0;
    EXPECT_EQ(ctrl.devTest(22, result), kSOk);
    EXPECT_EQ(result, 1);
}

TEST_P(TransportTest, EveryRequestIsAnswered) {
    prnsim::ReplyTable table = prnsim::ReplyTable::Defaults();
    std::string error;
    ASSERT_TRUE(prnsim::ApplyReplies("41 test 00000102\n", table, error)) << error;
    printer->Model().SetReplies(table);
    uint8_t result = 0;
    uint32_t wide = 0;
    EXPECT_EQ(ctrl.devTest(22, result), kSOk);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ctrl.setDevVal(40, u"0A0B0C", result), kSOk);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ctrl.devTestEx4(41, u"0102030405", wide), kSOk);
    EXPECT_EQ(wide, 258u);
    EXPECT_EQ(ctrl.devTestEx(42, u"01", result), kSOk);
    // Here 0 is success: devTestEx passes on the printer's 00 and would give 1 without an answer.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ctrl.dotTest(u"001002003004", result), kSOk);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ctrl.setMAC(RecordText(test::HexBytes("0102"), 2), 1, result), kSOk);
    EXPECT_EQ(result, 2);
    // Comes last because it closes the connection the other members need.
    EXPECT_EQ(ctrl.restartDev(result), kSOk);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(printer->Model().Restarts(), 1);

    std::vector<RequestKind> kinds;
    // SetUp of this fixture does not clear the requests, so the list starts with the one Connect
    // sent. Comparing it whole also catches requests that are repeated or out of order.
    for (const prnsim::Request& r : printer->Requests()) kinds.push_back(r.kind);
    const std::vector<RequestKind> expected = {
        RequestKind::Command,  // the probe of Connect
        RequestKind::Test,     RequestKind::Value,   RequestKind::Test,   RequestKind::Test,
        RequestKind::DotFrame, RequestKind::Records, RequestKind::Restart};
    EXPECT_EQ(kinds, expected);
}

// Three transports in two modes make six runs of each test, with names such as SerialDirect and
// UsbThreaded.
INSTANTIATE_TEST_SUITE_P(Transports, TransportTest,
                         ::testing::Combine(::testing::Values(TransportCase{"Serial", 1, 3},
                                                              TransportCase{"Parallel", 2, 2},
                                                              TransportCase{"Usb", 3, 1}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Direct" : "Threaded");
                         });

}  // namespace
}  // namespace prnctrl
