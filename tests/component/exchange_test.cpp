#include "control/exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/cmd_table.h"
#include "control/codecs.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "platform/memory/memory_device.h"
#include "platform/null_platform.h"
#include "ports/uart_port.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_spooler.h"
#include "tests/support/log_transfers.h"
#include "tests/support/memory_files.h"
#include "tests/support/platform_parts.h"
#include "tests/support/port_harness.h"

#ifndef _WIN32
#include <time.h>
#endif

namespace prnctrl::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Row(uint8_t command) {
    return *HexTextToBytes(CmdTable[command]);
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A printer at the far end of an in-memory COM1: it answers each complete command it receives
// with what the test scripted for it, the first `splitAt` bytes at once and the rest after
// `gapMs`.
class ScriptedPrinter {
public:
    struct Answer {
        Bytes bytes;
        size_t splitAt = SIZE_MAX;
        uint32_t gapMs = 0;
    };

    explicit ScriptedPrinter(std::shared_ptr<MemoryFarEnd> far) : far_(std::move(far)) {
        far_->SetWriteHandler(
            [this](const uint8_t* data, size_t length) { OnWrite(data, length); });
    }
    ~ScriptedPrinter() {
        far_->SetWriteHandler(nullptr);
        for (std::thread& t : late_) t.join();
    }

    // What the printer answers to the next command (in order of arrival).
    void Then(Answer answer) {
        std::lock_guard<std::mutex> guard(lock_);
        answers_.push_back(std::move(answer));
    }
    // Answers a command with its echo, a length and the data.
    static Answer DataReply(uint8_t command, const Bytes& data) {
        Bytes bytes = Row(command);
        bytes.push_back(static_cast<uint8_t>(data.size() >> 8));
        bytes.push_back(static_cast<uint8_t>(data.size()));
        return Answer{Concat(bytes, data)};
    }

    Bytes Received() {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }

private:
    void OnWrite(const uint8_t* data, size_t length) {
        Answer answer;
        {
            std::lock_guard<std::mutex> guard(lock_);
            received_.insert(received_.end(), data, data + length);
            pending_.insert(pending_.end(), data, data + length);
            bool complete = false;
            for (std::u16string_view row : CmdTable) {
                if (*HexTextToBytes(row) == pending_) complete = true;
            }
            if (!complete || answers_.empty()) return;
            pending_.clear();
            answer = std::move(answers_.front());
            answers_.erase(answers_.begin());
        }
        const size_t now = std::min(answer.splitAt, answer.bytes.size());
        far_->Feed(answer.bytes.data(), now);
        if (now < answer.bytes.size()) {
            Bytes rest(answer.bytes.begin() + static_cast<long>(now), answer.bytes.end());
            const uint32_t gap = answer.gapMs;
            std::lock_guard<std::mutex> guard(lock_);
            late_.emplace_back([far = far_, rest, gap] {
                std::this_thread::sleep_for(std::chrono::milliseconds(gap));
                far->Feed(rest);
            });
        }
    }

    std::shared_ptr<MemoryFarEnd> far_;
    std::mutex lock_;
    Bytes received_;
    Bytes pending_;
    std::vector<Answer> answers_;
    std::vector<std::thread> late_;
};

enum class Mode { Direct, Threaded };

// A module on an in-memory platform, its serial port open on COM1 in the mode of the parameter
// and made the active port, with the log open.
class ExchangeTest : public ::testing::TestWithParam<Mode>, protected test::PlatformParts<> {
protected:
    static constexpr uint32_t kTimeout = 300;

    ExchangeTest() {
        clock.SetLocalTime({10, 15, 30, 123});
        module.properties.Timeout = kTimeout;
        EXPECT_TRUE(module.TheLogFile.Open(u"log.txt"));
    }
    ~ExchangeTest() override { port.ClosePort(); }

    void SetUp() override { Open(); }

    void Open(uint32_t timeout = kTimeout) {
        PortOpenParams p;
        p.portIndex = 1;
        // As Connect does: the port's own time limits follow Timeout.
        module.properties.Timeout = timeout;
        p.readTimeout = timeout;
        p.writeTimeout = timeout;
        p.line = PortLineSettings{9600, 8, 0, 0, kFlowDsrDtr};
        ASSERT_TRUE(port.OpenPort(
            &p, GetParam() == Mode::Direct ? OpenOptions::kDirect : OpenOptions::kKeepMode));
        ASSERT_EQ(port.ThreadsRunning(), GetParam() == Mode::Threaded);
        module.ActivePort = &port;
    }

    // What the log received since the last Mark.
    std::string Log() {
        module.TheLogFile.Flush();
        log = files.Contents(u"log.txt").substr(mark);
        return log;
    }
    void Mark() {
        module.TheLogFile.Flush();
        mark = files.Contents(u"log.txt").size();
    }

    // Both directions paused, as every exchange leaves the port. The threads acknowledge
    // within their pause waits.
    void ExpectPaused() {
        EXPECT_TRUE(Eventually([&] {
            return (port.Status() & (PS_READER_PAUSED | PS_WRITER_IDLE)) ==
                   (PS_READER_PAUSED | PS_WRITER_IDLE);
        }));
        EXPECT_EQ(port.Mode() & PM_DRAIN, 0u);
    }

    std::shared_ptr<MemoryFarEnd> far = devices.Add(u"COM1", DeviceKind::Serial);
    Module module{platform};
    CUartPort port{platform, module.portShared};
    ScriptedPrinter printer{far};
    std::string log;
    size_t mark = 0;
};

TEST_P(ExchangeTest, ProbeWritesTenBytesReadsTheTenByteEchoAndLogsBoth) {
    printer.Then({Row(kCmdProbe)});
    EXPECT_TRUE(ProbeDevice(module));
    EXPECT_EQ(printer.Received(), Row(kCmdProbe));
    ExpectPaused();

    const std::string stamp = "10-15-30+0123 : ";
    const std::string dump = "\t1D 1A 1B 1C 1D 4D 4F 44 45 00                      .....MODE.\r\n";
    EXPECT_EQ(Log(), stamp + "~~" + stamp + "Write Data\r\n" + dump + stamp + "~~" + stamp +
                         "Read Data\r\n" + dump);
}

TEST_P(ExchangeTest, CommandWithReplyReadsTwelveBytesThenTheAnnouncedData) {
    const Bytes data = {0xAA, 0xBB, 0xCC};
    printer.Then(ScriptedPrinter::DataReply(kCmdProbe, data));
    Bytes reply;
    ASSERT_TRUE(SendCommand(module, kCmdProbe, &reply));
    EXPECT_EQ(reply, data);
    const std::vector<LoggedTransfer> expected = {
        {"Write Data", Row(kCmdProbe)},
        {"Read Data", Concat(Row(kCmdProbe), {0x00, 0x03})},
        {"Read Data", data},
    };
    EXPECT_EQ(Transfers(Log()), expected);
    ExpectPaused();
}

TEST_P(ExchangeTest, DirectReplyThatArrivedWholeTakesOneRequestForEachRead) {
    if (GetParam() != Mode::Direct) GTEST_SKIP() << "the threaded reader makes its own requests";
    // Each read waits for its first byte with a request and takes the bytes that came with it
    // at once: not a request a byte (69 here), which made an exchange cost several times the
    // processor time of the line's own.
    const Bytes data(64, 0x3C);
    printer.Then(ScriptedPrinter::DataReply(kCmdExchangeTable, data));
    const int before = far->ReadRequests();
    Bytes reply;
    ASSERT_TRUE(SendCommand(module, kCmdExchangeTable, &reply));
    EXPECT_EQ(reply, data);
    EXPECT_EQ(far->ReadRequests() - before, 2);  // the echo with its length, and the data
    const std::vector<LoggedTransfer> expected = {
        {"Write Data", Row(kCmdExchangeTable)},
        {"Read Data", Concat(Row(kCmdExchangeTable), {0x00, 0x40})},
        {"Read Data", data},
    };
    EXPECT_EQ(Transfers(Log()), expected);
}

TEST_P(ExchangeTest, LeftoverBytesOfAnEarlierExchangeAreDiscarded) {
    far->Feed({0x55, 0x66});
    if (GetParam() == Mode::Threaded) {
        // Let the reader take them into the ring, where the next command must drop them.
        port.ExpectBytes(2);
        port.ResumeReader();
        ASSERT_TRUE(Eventually([&] { return port.ReceiveRing().count == 2; }));
        port.PauseReader();
    } else {
        uint8_t b[2];
        uint32_t n = 0;
        // In direct mode the driver queue itself holds them; take them as a stray read would.
        ASSERT_TRUE(port.ReadPort(b, 2, n));
    }
    printer.Then(ScriptedPrinter::DataReply(kCmdExchangeTable, {1, 2, 3, 4}));
    Bytes reply;
    ASSERT_TRUE(SendCommand(module, kCmdExchangeTable, &reply));
    EXPECT_EQ(reply, Bytes({1, 2, 3, 4}));
}

struct FailureCase {
    const char* name;
    // The printer's answer to command 44 with a reply of 4 data bytes, spoilt.
    Bytes answer;
    // What the read records show.
    std::vector<Bytes> reads;
};

Bytes Good44() {
    return Concat(Row(kCmdExchangeTable), {0x00, 0x04, 9, 8, 7, 6});
}

TEST_P(ExchangeTest, FailedExchangesReturnNoDataLogWhatMovedAndLeaveThePortPaused) {
    const Bytes good = Good44();
    Bytes changedEcho = good;
    changedEcho[1] = 0x7E;
    Bytes zeroLength = Concat(Row(kCmdExchangeTable), {0x00, 0x00});
    Bytes shortData(good.begin(), good.end() - 2);
    Bytes shortEcho(good.begin(), good.begin() + 2);

    const std::vector<FailureCase> cases = {
        {"changed echo byte", changedEcho, {Bytes(changedEcho.begin(), changedEcho.begin() + 5)}},
        {"length 00 00", zeroLength, {zeroLength}},
        {"short data", shortData, {Bytes(good.begin(), good.begin() + 5), {9, 8}}},
        {"short echo", shortEcho, {shortEcho}},
        {"silent", {}, {{}}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mark();
        printer.Then({c.answer});
        Bytes reply = {0xEE};
        EXPECT_FALSE(SendCommand(module, kCmdExchangeTable, &reply));
        EXPECT_TRUE(reply.empty());
        std::vector<LoggedTransfer> expected = {{"Write Data", Row(kCmdExchangeTable)}};
        for (const Bytes& r : c.reads) expected.push_back({"Read Data", r});
        EXPECT_EQ(Transfers(Log()), expected);
        ExpectPaused();
        EXPECT_TRUE(port.IsOpen());  // a failed exchange does not close the port
    }
    // The port still works after all of that.
    printer.Then({good});
    Bytes reply;
    EXPECT_TRUE(SendCommand(module, kCmdExchangeTable, &reply));
    EXPECT_EQ(reply, Bytes({9, 8, 7, 6}));
}

TEST_P(ExchangeTest, EchoWithoutReplyIgnoresNothingButTheEcho) {
    // Without a reply only the n command bytes are read; a changed last byte fails.
    Bytes echo = Row(kCmdProbe);
    echo.back() = 0x01;
    printer.Then({echo});
    EXPECT_FALSE(ProbeDevice(module));
    const std::vector<LoggedTransfer> expected = {{"Write Data", Row(kCmdProbe)},
                                                  {"Read Data", echo}};
    EXPECT_EQ(Transfers(Log()), expected);
}

struct DripCase {
    const char* name;
    uint32_t gapMs;
    bool succeeds;
};

TEST_P(ExchangeTest, DripWithinTheInactivityLimitSucceedsAndOnePastItFails) {
    // The gaps are timed from the printer's side and the limit from the caller's: a limit of
    // several hundred milliseconds keeps each case clear of a busy machine's scheduling delays.
    constexpr uint32_t kLimit = 600;
    port.ClosePort();
    Open(kLimit);
    const DripCase cases[] = {
        {"gap under Timeout", kLimit / 3, true},
        // Between once and twice the limit: a direct read that timed out with part of the
        // reply must not restart the clock when it returns, after the bytes it holds came.
        {"gap of one and a half Timeout", kLimit * 3 / 2, false},
        {"gap past Timeout", kLimit * 3, false},
    };
    for (const DripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data(40, 0x5A);
        ScriptedPrinter::Answer a = ScriptedPrinter::DataReply(kCmdExchangeTable, data);
        a.splitAt = 7;  // the echo, one length byte and... the rest later
        a.gapMs = c.gapMs;
        printer.Then(a);
        Bytes reply;
        EXPECT_EQ(SendCommand(module, kCmdExchangeTable, &reply), c.succeeds);
        EXPECT_EQ(reply.size(), c.succeeds ? data.size() : 0u);
        // Let a late answer land before the next case clears the buffers.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs + 50));
    }
}

TEST_P(ExchangeTest, InactivityLimitCountsFromTheLastByteNotFromTheStart) {
    // Bytes keep coming, each within Timeout of the last, for well over Timeout in total.
    const Bytes data = {1, 2, 3, 4, 5, 6};
    printer.Then(ScriptedPrinter::DataReply(kCmdExchangeTable, data));
    Bytes reply;
    ASSERT_TRUE(SendCommand(module, kCmdExchangeTable, &reply));

    const uint32_t gap = kTimeout / 2;
    std::thread feeder([&] {
        for (uint8_t i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap));
            far->Feed({i});
        }
    });
    uint8_t buffer[5] = {};
    port.ExpectBytes(5);
    port.ResumeReader();
    const uint16_t got = ReadBytes(module, buffer, 5);
    feeder.join();
    EndExchange(module);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(Bytes(buffer, buffer + 5), Bytes({0, 1, 2, 3, 4}));
}

// A read says why it ended: a silent printer is a time limit passed, a device gone is a line that
// failed (no answer can come), and a cancel ends the read at once.
TEST_P(ExchangeTest, ReadSaysHowItEnded) {
    uint8_t buffer[4] = {};
    auto read = [&](ReadEnd& end) {
        port.ExpectBytes(4);
        port.ResumeReader();
        const uint16_t got = ReadBytes(module, buffer, 4, &end);
        EndExchange(module);
        return got;
    };
    ReadEnd end = ReadEnd::Complete;
    far->Feed({1, 2, 3, 4});
    EXPECT_EQ(read(end), 4);
    EXPECT_EQ(end, ReadEnd::Complete);

    EXPECT_EQ(read(end), 0);
    EXPECT_EQ(end, ReadEnd::TimedOut);

    // Cancelled while bytes keep coming: a dripping printer never lets the time limit pass.
    std::atomic<bool> cancel{false};
    module.readCancel = [&] { return cancel.load(); };
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        while (dripping.load()) {
            far->Feed({7});
            std::this_thread::sleep_for(std::chrono::milliseconds(kTimeout / 3));
        }
    });
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTimeout / 2));
        cancel = true;
    });
    uint8_t many[200] = {};
    port.ExpectBytes(200);
    port.ResumeReader();
    const uint16_t got = ReadBytes(module, many, 200, &end);
    EndExchange(module);
    stopper.join();
    dripping = false;
    drip.join();
    EXPECT_LT(got, 200);
    EXPECT_EQ(end, ReadEnd::Cancelled);
    EXPECT_TRUE(ReadsCancelled(module));
    cancel = false;

    // What the drip left is dropped, as the next exchange would.
    port.ClearBuffers(RingClear::kBoth);
    port.PurgePort();
    far->Vanish();
    EXPECT_EQ(read(end), 0);
    EXPECT_EQ(end, ReadEnd::LineFailed);
}

// The control counts its reads and tells how the last one ended, so that a front end can tell a
// silent printer from a line that failed after a member reported only that it failed.
TEST_P(ExchangeTest, TheControlTellsHowItsLastReadEnded) {
    CPrnCtrl ctrl(module);
    EXPECT_EQ(ctrl.GetConnectionState().reads, 0u);
    EXPECT_EQ(ctrl.GetConnectionState().lastRead, ReadOutcome::None);
    uint8_t buffer[2] = {};
    auto read = [&] {
        port.ExpectBytes(2);
        port.ResumeReader();
        ReadBytes(module, buffer, 2);
        EndExchange(module);
        return ctrl.GetConnectionState();
    };
    far->Feed({1, 2});
    const struct {
        std::function<void()> before;
        ReadOutcome outcome;
    } cases[] = {
        {[] {}, ReadOutcome::Complete},
        {[] {}, ReadOutcome::TimedOut},
        {[&] {
             port.ClearBuffers(RingClear::kBoth);
             far->Vanish();
         },
         ReadOutcome::LineFailed},
        {[&] { module.ActivePort = nullptr; }, ReadOutcome::NoPort},
    };
    uint32_t reads = 0;
    for (const auto& c : cases) {
        c.before();
        const ConnectionState state = read();
        EXPECT_EQ(state.reads, ++reads);
        EXPECT_EQ(state.lastRead, c.outcome) << static_cast<int>(c.outcome);
    }
}

TEST_P(ExchangeTest, TimeoutIsReadAtEachCheck) {
    module.properties.Timeout = 60000;
    std::thread shorten([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        module.properties.Timeout = 10;
    });
    uint8_t buffer[4];
    port.ExpectBytes(4);
    port.ResumeReader();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadBytes(module, buffer, 4), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    shorten.join();
    EndExchange(module);
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_P(ExchangeTest, NoActivePortMeansFalseZeroAndAnEmptyLog) {
    module.ActivePort = nullptr;
    Bytes reply;
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_FALSE(SendCommand(module, kCmdProbe));
    EXPECT_FALSE(SendCommand(module, kCmdExchangeTable, &reply));
    EXPECT_FALSE(ProbeDevice(module));
    EXPECT_FALSE(WriteHexText(module, u"1D0301", 0));
    EXPECT_FALSE(WriteHexText(module, std::nullopt, 0));
    EXPECT_EQ(WriteRawBytes(module, buffer, 4), 0u);
    EXPECT_EQ(ReadBytes(module, buffer, 4), 0);
    EXPECT_EQ(ReadReply(module, buffer, 4), 0);
    EndExchange(module);
    EXPECT_EQ(module.TheLogFile.Used(), 0u);
    EXPECT_TRUE(printer.Received().empty());
}

TEST_P(ExchangeTest, CommandNumberPastTheTableSendsNothing) {
    Bytes reply;
    EXPECT_FALSE(SendCommand(module, kCommandCount, &reply));
    EXPECT_FALSE(SendCommand(module, 255));
    EXPECT_EQ(module.TheLogFile.Used(), 0u);
    EXPECT_TRUE(printer.Received().empty());
}

TEST_P(ExchangeTest, HexTextWithANonDigitWritesTheBytesBeforeItAndFails) {
    EXPECT_FALSE(WriteHexText(module, u"12G4", 0));
    EXPECT_TRUE(Eventually([&] { return printer.Received() == Bytes({0x12}); }));
    const std::vector<LoggedTransfer> expected = {{"Write Data", {0x12}}};
    EXPECT_EQ(Transfers(Log()), expected);
    EndExchange(module);
}

struct HexCase {
    const char* name;
    std::optional<std::u16string> text;
    bool result;
    Bytes written;
    bool logged;
};

// Hex text of count bytes 00, 01, 02...; with a non-digit in place of the digit at badAt.
std::u16string HexRun(size_t count, size_t badAt = SIZE_MAX) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[(i >> 4) & 0x0F];
        text += kDigits[i & 0x0F];
    }
    if (badAt < text.size()) text[badAt] = u'G';
    return text;
}

Bytes ByteRun(size_t count) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

TEST_P(ExchangeTest, WriteHexTextResults) {
    Bytes oddTail = ByteRun(64);
    oddTail.push_back(0x04);
    const HexCase cases[] = {
        // Short texts are converted in place, longer ones on the heap: both sides of the edge.
        {"64 bytes", HexRun(64), true, ByteRun(64), true},
        {"65 bytes", HexRun(65), true, ByteRun(65), true},
        {"64 bytes and a lone digit", HexRun(64) + u"4", true, oddTail, true},
        {"non-digit in a long text", HexRun(100, 150), false, ByteRun(75), true},
        {"non-digit at the end of a short text", HexRun(64, 126), false, ByteRun(63), true},
        {"lower case", u"1d0301", true, {0x1D, 0x03, 0x01}, true},
        {"odd digit count", u"ABC", true, {0xAB, 0x0C}, true},
        {"empty", u"", true, {}, false},
        {"absent", std::nullopt, true, {}, false},
        {"no digit at all", u"G1", false, {}, false},
        {"stops at NUL",
         std::u16string(u"12\0"
                        u"34",
                        5),
         false,
         {0x12},
         true},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mark();
        const size_t before = printer.Received().size();
        EXPECT_EQ(WriteHexText(module, c.text, 0), c.result);
        EXPECT_TRUE(
            Eventually([&] { return printer.Received().size() == before + c.written.size(); }));
        const Bytes all = printer.Received();
        EXPECT_EQ(Bytes(all.begin() + static_cast<long>(before), all.end()), c.written);
        const std::vector<LoggedTransfer> logged = Transfers(Log());
        if (c.logged) {
            EXPECT_EQ(logged, std::vector<LoggedTransfer>({{"Write Data", c.written}}));
        } else {
            EXPECT_TRUE(logged.empty());
        }
        EndExchange(module);
    }
}

TEST_P(ExchangeTest, WriteHexTextAnnouncesTheReplyAndReleasesTheWriter) {
    ASSERT_TRUE(WriteHexText(module, u"1D030D", 5));
    if (GetParam() == Mode::Direct) {
        EXPECT_EQ(port.ExpectedReplyCount(), 5);
    }
    EXPECT_NE(port.Mode() & PM_REPLY_EXPECTED, 0u);
    EXPECT_EQ(port.Mode() & PM_DRAIN, 0u);
    EXPECT_TRUE(Eventually([&] { return (port.Status() & PS_WRITER_IDLE) == 0; }));
    EndExchange(module);
    ExpectPaused();
}

TEST_P(ExchangeTest, RawWriteLogsWithTheTrailingBlank) {
    const uint8_t bytes[] = {0x00, 0x41, 0xFF};
    EXPECT_EQ(WriteRawBytes(module, bytes, 3), 3u);
    EXPECT_EQ(WriteRawBytes(module, nullptr, 3), 0u);
    EXPECT_EQ(WriteRawBytes(module, bytes, 0), 0u);
    EXPECT_TRUE(Eventually([&] { return printer.Received().size() == 3; }));
    const std::vector<LoggedTransfer> expected = {{"Write Data ", Bytes(bytes, bytes + 3)}};
    EXPECT_EQ(Transfers(Log()), expected);
    EXPECT_NE(log.find(" : Write Data \r\n"), std::string::npos);
    EndExchange(module);
}

TEST_P(ExchangeTest, ReadReplyAnnouncesTheCountAndPausesTheReaderAfterwards) {
    far->Feed({4, 5, 6});
    uint8_t buffer[3] = {};
    EXPECT_EQ(ReadReply(module, buffer, 3), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), Bytes({4, 5, 6}));
    EXPECT_TRUE(Eventually([&] { return (port.Status() & PS_READER_PAUSED) != 0; }));
    const std::vector<LoggedTransfer> expected = {{"Read Data", {4, 5, 6}}};
    EXPECT_EQ(Transfers(Log()), expected);
    EndExchange(module);
}

TEST_P(ExchangeTest, ReadOnAPortThatClosedEndsAtOnce) {
    ASSERT_TRUE(port.ClosePort());
    uint8_t buffer[4];
    module.properties.Timeout = 60000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadBytes(module, buffer, 4), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(SendCommand(module, kCmdProbe));
}

#ifndef _WIN32
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

TEST_P(ExchangeTest, WaitingForASilentPrinterCostsNoCpu) {
    uint8_t buffer[4];
    port.ExpectBytes(4);
    port.ResumeReader();
    const double before = ThreadCpuMs();
    EXPECT_EQ(ReadBytes(module, buffer, 4), 0);  // waits out Timeout
    const double used = ThreadCpuMs() - before;
    EndExchange(module);
    // A loop that spins would use about all of the wait.
    EXPECT_LT(used, kTimeout / 3.0);
}

TEST_P(ExchangeTest, WaitingOnABrokenDeviceCostsNoCpu) {
    far->Vanish();
    uint8_t buffer[4];
    port.ExpectBytes(4);
    port.ResumeReader();
    const double before = ThreadCpuMs();
    EXPECT_EQ(ReadBytes(module, buffer, 4), 0);
    const double used = ThreadCpuMs() - before;
    EXPECT_LT(used, kTimeout / 3.0);
}
#endif

INSTANTIATE_TEST_SUITE_P(Modes, ExchangeTest, ::testing::Values(Mode::Direct, Mode::Threaded),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::Direct ? "Direct" : "Threaded";
                         });

// Threaded mode only: what the rings and the threads add.
class ThreadedExchangeTest : public ExchangeTest {};

TEST_P(ThreadedExchangeTest, ReplyFarLargerThanTheReceiveRingArrivesWhole) {
    Bytes data(20000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    printer.Then(ScriptedPrinter::DataReply(kCmdExchangeTable, data));
    Bytes reply;
    ASSERT_TRUE(SendCommand(module, kCmdExchangeTable, &reply));
    EXPECT_EQ(reply, data);
    const std::vector<LoggedTransfer> logged = Transfers(Log());
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[2].bytes, data);
}

TEST_P(ThreadedExchangeTest, WriteLargerThanTheTransmitRingStopsAndKeepsTheWriterPaused) {
    far->SetWriteCapacity(1);  // the device takes almost nothing
    Bytes big(kDefaultTransmitSize + 500, 0x33);
    EXPECT_EQ(WriteRawBytes(module, big.data(), static_cast<uint32_t>(big.size())),
              kDefaultTransmitSize);
    EXPECT_NE(port.Status() & PS_WRITER_IDLE, 0u) << "the writer is not released";
    const std::vector<LoggedTransfer> logged = Transfers(Log());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].bytes.size(), kDefaultTransmitSize);
    port.ClearBuffers(RingClear::kBoth);
    far->SetWriteCapacity(0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ThreadedExchangeTest, ::testing::Values(Mode::Threaded),
                         [](const ::testing::TestParamInfo<Mode>&) { return "Threaded"; });

}  // namespace
}  // namespace prnctrl::test
