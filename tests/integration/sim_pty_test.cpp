// The simulator on a pseudo-terminal, driven through the slave like a serial port, and the prnsim
// executable itself.
#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/system.h"
#include "sim/faults.h"
#include "sim/printer_model.h"
#include "sim/pty_transport.h"
#include "sim/replies.h"
#include "tests/support/child_process.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/prnsim_process.h"

namespace prnsim {
namespace {

Bytes Hex(const std::string& text) {
    return prnctrl::test::HexBytes(text);
}

// Ten bytes long: the literal 10 in the reads below is this length, and the printer's answer to it
// is the same ten bytes.
const Bytes kProbe = Hex("1D1A1B1C1D4D4F444500");

speed_t Speed(uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 9600:
            return B9600;
        case 38400:
            return B38400;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

// Opens the slave as a serial port: raw, at baud.
int OpenLine(const std::string& path, uint32_t baud) {
    // O_NOCTTY keeps the slave from becoming the controlling terminal of the test process, where a
    // hang-up would raise a signal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    // Without raw mode the terminal would echo input, hold it back until a newline and act on
    // control characters. The probe itself holds 1A and 1C, by default the suspend and quit
    // characters.
    cfmakeraw(&t);
    // A pseudo-terminal does not pace its bytes by this rate. It is only a setting, which the
    // printer's side compares with its own.
    cfsetispeed(&t, Speed(baud));
    cfsetospeed(&t, Speed(baud));
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Starts from the current settings, so the raw mode set by OpenLine survives and just the rate
// changes.
void SetLineRate(int fd, uint32_t baud) {
    termios t{};
    tcgetattr(fd, &t);
    cfsetispeed(&t, Speed(baud));
    cfsetospeed(&t, Speed(baud));
    // TCSANOW neither waits for output to drain nor discards input that waits unread. What a test
    // reads after the change is therefore not thinned out by this call.
    tcsetattr(fd, TCSANOW, &t);
}

// write may take only part of the data, so the loop goes on from what was taken. Empty data
// succeeds without a call.
bool WriteAll(int fd, const Bytes& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        // Zero counts as failure too, or the loop could spin without moving on.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until n bytes came or nothing came for idleMs.
// Waits, at most timeoutMs, until the bytes waiting on fd stop growing between two looks: the
// terminal's buffer is full and the other side waits for room. Returns the bytes waiting.
int WaitUntilInputStops(int fd, int timeoutMs) {
    // No count of waiting bytes equals -1, so at least two looks are needed before the input
    // counts as stopped.
    int last = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0) return -1;
        // Two looks at an empty buffer prove nothing, as the reply may not have begun. With looks
        // of 0, 0, 1500, 4095 and 4095 the fifth returns 4095.
        if (waiting > 0 && waiting == last) return waiting;
        last = waiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Out of time: the last count, which may be 0 or still have been growing.
    return last;
}

// The idle time starts anew after each chunk, so a slow answer can take far longer than idleMs in
// total. A short or empty result means silence, an error or a closed line; tests that expect no
// answer wait out the whole idle time.
Bytes ReadUpTo(int fd, size_t n, int idleMs = 1000) {
    Bytes out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, idleMs) <= 0) break;
        uint8_t buf[512];
        // Never asks for more than is still missing, so bytes beyond n stay in the terminal for
        // the next read.
        const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

// mkdtemp writes the unique name over the X's, which is why the pattern is a local array and not a
// pointer to a literal. The result is copied into the string before the array goes.
std::string TempDir() {
    char pattern[] = "/tmp/prnsim-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

class SimPtyPort : public ::testing::Test {
protected:
    void Start(uint32_t baud = 9600, bool paced = false,
               const ReplyTable& replies = ReplyTable::Defaults()) {
        model = std::make_unique<PrinterModel>(LineKind::Serial, baud, clock, replies);
        pty = std::make_unique<PtyTransport>(*model);
        pty->SetPaced(paced);
        std::string error;
        ASSERT_TRUE(pty->Open(link, error)) << error;
        server = std::thread([this] { pty->Serve(); });
    }
    void TearDown() override {
        if (pty) pty->Stop();
        if (server.joinable()) server.join();
        pty.reset();
        unlink(link.c_str());
        rmdir(dir.c_str());
    }

    // The order of these members matters: link is built from dir, and destruction runs backwards,
    // so the transport goes before the model and the model before the clock it was given.
    std::string dir = TempDir();
    std::string link = dir + "/printer";
    prnctrl::SystemClock clock;
    std::unique_ptr<PrinterModel> model;
    std::unique_ptr<PtyTransport> pty;
    std::thread server;
};

TEST_F(SimPtyPort, LinksThePathToTheSlaveAndEchoesTheProbe) {
    Start();
    char target[256] = {};
    // readlink adds no terminating zero. The zeroed array, with one byte held back, supplies it.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), pty->SlaveName());
    const int fd = OpenLine(link, 9600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, kProbe));
    EXPECT_EQ(ReadUpTo(fd, 10), kProbe);
    close(fd);
}

TEST_F(SimPtyPort, TestParametersOfAnyLengthAreOneRequest) {
    Start();
    const int fd = OpenLine(link, 9600);
    ASSERT_GE(fd, 0);
    // Requests of 3, 5 and 503 bytes, so the longest is close to the 512-byte chunk used for
    // reading here.
    for (size_t count : {0u, 2u, 500u}) {
        Bytes request = Hex("1D012A");
        // 1D also opens each request in these tests. If the parameters were parsed as commands,
        // more than one request would be recorded.
        request.insert(request.end(), count, 0x1D);  // parameters that look like commands
        ASSERT_TRUE(WriteAll(fd, request));
        EXPECT_EQ(ReadUpTo(fd, 1, 1000), Hex("00"));
        // The server thread records requests on its own time, so the test waits for the record
        // before it looks.
        ASSERT_TRUE(model->WaitForRequests(1, 1000));
        const auto requests = model->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].kind, RequestKind::Test);
        EXPECT_EQ(requests[0].bytes, request);
        // Emptied for the next round, which again expects exactly one request.
        model->ClearRequests();
    }
    close(fd);
}

TEST_F(SimPtyPort, AnswersOnlyAtItsRateAndAgainAfterTheRetryAt38400) {
    Start(38400);
    const int fd = OpenLine(link, 9600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pty->LineRate(), 9600u);
    ASSERT_TRUE(WriteAll(fd, kProbe));
    // The printer runs at 38400 and the line at 9600, so silence is the right result and the read
    // ends by its idle time.
    EXPECT_EQ(ReadUpTo(fd, 10, 300), Bytes{});
    SetLineRate(fd, 38400);
    EXPECT_EQ(pty->LineRate(), 38400u);
    ASSERT_TRUE(WriteAll(fd, kProbe));
    EXPECT_EQ(ReadUpTo(fd, 10), kProbe);
    close(fd);
}

TEST_F(SimPtyPort, CopesWithTheSlaveOpenedAndClosedAgainAndAgain) {
    Start();
    // After each close nobody holds the slave, which the master side of a pseudo-terminal can see
    // as a hang-up. The printer has to outlast that and serve the next opening.
    for (int i = 0; i < 20; ++i) {
        const int fd = OpenLine(link, 9600);
        ASSERT_GE(fd, 0) << i;
        ASSERT_TRUE(WriteAll(fd, kProbe));
        EXPECT_EQ(ReadUpTo(fd, 10), kProbe) << i;
        close(fd);
    }
    // One request per round: none lost and none counted twice across the reopenings.
    EXPECT_EQ(model->RequestCount(), 20u);
}

TEST_F(SimPtyPort, SettingsWriteAndDataReply) {
    Start();
    const int fd = OpenLine(link, 9600);
    ASSERT_GE(fd, 0);
    Bytes request = Hex("1D0212");
    // A head of 24 bytes, in which byte 17 gives the number of data bytes that follow it. With two
    // of them the block is 24 + 2 = 26 bytes.
    Bytes block(24, 0);
    block[17] = 2;  // two data bytes
    block[19] = 0x03;
    block.push_back(0x01);
    block.push_back(0x02);
    request.insert(request.end(), block.begin(), block.end());
    ASSERT_TRUE(WriteAll(fd, request));
    EXPECT_EQ(ReadUpTo(fd, 1), Hex("00"));
    // Reading the block back shows that the printer kept it and did not merely acknowledge it.
    ASSERT_TRUE(WriteAll(fd, Hex("1D0301")));
    // The reply repeats the command, then gives the length in two bytes, high byte first: 001A is
    // the 26 bytes of the block.
    Bytes expected = Hex("1D0301 001A");
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(ReadUpTo(fd, expected.size()), expected);
    close(fd);
}

TEST_F(SimPtyPort, LongReplyFlowsPastAFullTerminalBuffer) {
    ReplyTable replies = ReplyTable::Defaults();
    // Row 2 answers 1D0303, one below the command's last byte. 60000 is EA60, which still fits the
    // two length bytes of the reply, whose limit is 65535.
    replies.rows[2] = {RowKind::Data, Bytes(60000, 0), 0};
    for (size_t i = 0; i < replies.rows[2].data.size(); ++i)
        replies.rows[2].data[i] = static_cast<uint8_t>(i * 13);
    // Built by hand because Start takes no reply table.
    model = std::make_unique<PrinterModel>(LineKind::Serial, 9600, clock, replies);
    pty = std::make_unique<PtyTransport>(*model);
    std::string error;
    ASSERT_TRUE(pty->Open(link, error)) << error;
    server = std::thread([this] { pty->Serve(); });
    const int fd = OpenLine(link, 9600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, Hex("1D0303")));
    // Nobody reads until the terminal's buffer is full: the printer must wait for room.
    EXPECT_GT(WaitUntilInputStops(fd, 5000), 0);
    // 3 command bytes, 2 length bytes and 60000 data bytes, 60005 in all. The data runs 0, 13, 26
    // and so on modulo 256, so a piece lost or sent twice shifts the pattern, unless its length is
    // a multiple of 256.
    Bytes expected = Hex("1D0303 EA60");
    expected.insert(expected.end(), replies.rows[2].data.begin(), replies.rows[2].data.end());
    EXPECT_EQ(ReadUpTo(fd, expected.size()), expected);
    // And it still answers afterwards.
    ASSERT_TRUE(WriteAll(fd, kProbe));
    EXPECT_EQ(ReadUpTo(fd, 10), kProbe);
    close(fd);
}

TEST_F(SimPtyPort, DripsAnswersAByteAtATime) {
    Start();
    // The fault has to be in place before the probe is written, or the answer could leave whole.
    model->AddFault({FaultKind::Drip, 30});
    const int fd = OpenLine(link, 9600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, kProbe));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    uint8_t first[16];
    // read returns what has arrived and does not wait to fill its 16 bytes. A whole answer would
    // give 10, so a count from 1 to 9 shows that it came in pieces.
    const ssize_t n = read(fd, first, sizeof first);
    EXPECT_GE(n, 1);
    EXPECT_LT(n, 10);
    Bytes all(first, first + n);
    const Bytes rest = ReadUpTo(fd, 10 - static_cast<size_t>(n));
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, kProbe);
    close(fd);
}

TEST_F(SimPtyPort, TakesAFirmwareImageAt115200) {
    Start();
    const int fd = OpenLine(link, 9600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, Hex("1D0250")));
    // The echo is read before the rate changes, since an answer still under way at the old rate
    // would be dropped.
    EXPECT_EQ(ReadUpTo(fd, 3), Hex("1D0250"));
    SetLineRate(fd, 115200);
    // Three S-records: header, data and end. Each closes with the complement of the sum of its
    // count, address and data bytes; in the second, 07+00+00+01+02+03+04 = 11, and its complement
    // is EE.
    const std::string image = "S00600004844521B\r\nS107000001020304EE\r\nS9030000FC\r\n";
    ASSERT_TRUE(WriteAll(fd, Bytes(image.begin(), image.end())));
    // Judged once the image has gone quiet.
    for (int i = 0; i < 50 && !model->ShownVerdict(); ++i) {
        // Looks every 100 ms, so the verdict has about five seconds to appear.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(model->ShownVerdict(), FirmwareVerdict::Success);
    EXPECT_EQ(model->DownloadedImage(), Bytes(image.begin(), image.end()));
    close(fd);
}

TEST_F(SimPtyPort, VanishClosesTheTerminalAndTheLink) {
    Start();
    model->AddFault({FaultKind::Vanish, 3});
    const int fd = OpenLine(link, 9600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, kProbe));
    // Joined without Stop: Serve has to end by itself. TearDown then finds nothing left to join.
    server.join();
    EXPECT_TRUE(pty->Vanished());
    struct stat st {};
    // lstat looks at the link itself. stat would also fail for a link left behind with its target
    // gone, and so would prove nothing.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    // The other side sees the line gone: a hang-up, an error or end of file, not a hang.
    pollfd p{fd, POLLIN, 0};
    // poll reports a hang-up or an error without being asked for it, so it returns 1 even when no
    // data came.
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    uint8_t b;
    EXPECT_LE(read(fd, &b, 1), 0);
    close(fd);
}

TEST_F(SimPtyPort, ReplacesAStaleLinkButNoOtherFile) {
    // A link whose target does not exist, as a printer that ended without cleaning up would leave.
    ASSERT_EQ(symlink("/dev/pts/nonexistent", link.c_str()), 0);
    Start();
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), pty->SlaveName());

    const std::string file = dir + "/file";
    std::ofstream(file) << "keep me";
    PrinterModel other(LineKind::Serial, 9600, clock);
    PtyTransport second(other);
    std::string error;
    // An ordinary file at the path must make Open fail and keep its contents, which are read back
    // below.
    EXPECT_FALSE(second.Open(file, error));
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos);
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    // Removed here because TearDown only knows the link, and rmdir needs an empty folder.
    unlink(file.c_str());
}

// A link whose target exists belongs to someone: a live prnsim's terminal or a user's file.
TEST_F(SimPtyPort, TakesALiveLinkOnlyWithForce) {
    Start();
    const std::string second = dir + "/second";
    ASSERT_EQ(symlink(pty->SlaveName().c_str(), second.c_str()), 0);
    const std::string file = dir + "/notes.txt";
    std::ofstream(file) << "keep me";
    const std::string toFile = dir + "/to-file";
    ASSERT_EQ(symlink(file.c_str(), toFile.c_str()), 0);

    PrinterModel other(LineKind::Serial, 9600, clock);
    // Three links with a living target: the running printer's own link, another link to its
    // terminal, and a link to an ordinary file.
    for (const std::string& path : {link, second, toFile}) {
        // A new transport each round, so that no attempt builds on the state of the one before.
        PtyTransport intruder(other);
        std::string error;
        EXPECT_FALSE(intruder.Open(path, error)) << path;
        EXPECT_NE(error.find("--force"), std::string::npos) << error;
    }
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    // The refused attempts left the running printer's link as it was.
    EXPECT_EQ(std::string(target), pty->SlaveName());

    PtyTransport forced(other);
    std::string error;
    // The last argument is the force. It replaces the link and not what the link points to, so
    // notes.txt still holds its text afterwards.
    ASSERT_TRUE(forced.Open(toFile, error, true)) << error;
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    forced.Stop();
    unlink(second.c_str());
    unlink(file.c_str());
}

// An answer still on its way when the line changes rate would be garbage on a real line: the
// retry at the new rate must not take it for its echo.
TEST_F(SimPtyPort, DropsAnAnswerQueuedAtTheOldRate) {
    model = std::make_unique<PrinterModel>(LineKind::Serial, 9600, clock);
    Fault delay;
    std::string why;
    ASSERT_TRUE(ParseFault("delay=400", delay, why)) << why;
    model->AddFault(delay);
    pty = std::make_unique<PtyTransport>(*model);
    std::string error;
    ASSERT_TRUE(pty->Open(link, error)) << error;
    // Added to by the server thread and read by the test without a lock. That holds because the
    // test reads it only after join.
    size_t dropped = 0;
    server = std::thread(
        [&] { pty->Serve({}, {}, [&](size_t bytes, uint32_t, uint32_t) { dropped += bytes; }); });
    const int fd = OpenLine(link, 9600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, kProbe));
    // The printer has the probe, its answer waits out the delay at the old rate.
    ASSERT_TRUE(model->WaitForRequests(1, 2000));
    SetLineRate(fd, 38400);
    // The idle time of 1000 ms is well above the delay of 400 ms, so silence means the answer was
    // dropped and not that it is still to come.
    EXPECT_EQ(ReadUpTo(fd, kProbe.size(), 1000), Bytes{});
    // At the old rate again, a new probe is answered as before.
    SetLineRate(fd, 9600);
    ASSERT_TRUE(WriteAll(fd, kProbe));
    EXPECT_EQ(ReadUpTo(fd, kProbe.size(), 1500), kProbe);
    close(fd);
    pty->Stop();
    server.join();
    // Exactly the ten bytes of the first answer; the second was delivered whole.
    EXPECT_EQ(dropped, kProbe.size());
}

// A paced line as a UART moves it: the printer takes each byte once it has crossed the line, and
// each byte of its answer reaches the other side once it has crossed back, 10 bits a byte from
// the start of the first. Every piece read is checked against the line time of the request and
// of the bytes read so far; the whole takes not much more.
struct PaceCase {
    const char* name;
    uint32_t baud;
    const char* request;
    size_t reply;  // bytes of the answer
};

class SimPtyPace : public SimPtyPort, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(SimPtyPace, EveryByteTakesItsLineTimeBothWays) {
    const PaceCase& c = GetParam();
    ReplyTable replies = ReplyTable::Defaults();
    replies.rows[2] = {RowKind::Data, Bytes(200, 0x5A), 0};  // 1D0303 answers 205 bytes
    Start(c.baud, true, replies);
    const int fd = OpenLine(link, c.baud);
    ASSERT_GE(fd, 0);
    const Bytes request = Hex(c.request);
    const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / c.baud);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteAll(fd, request));
    size_t got = 0;
    while (got < c.reply) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 3000), 1) << got << " of " << c.reply << " bytes came";
        uint8_t buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, byteTime * static_cast<int64_t>(request.size() + got))
            << got << " bytes of the answer came after "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us";
    }
    EXPECT_EQ(got, c.reply);
    EXPECT_LE(std::chrono::steady_clock::now() - start,
              byteTime * static_cast<int64_t>(request.size() + c.reply) +
                  std::chrono::milliseconds(1500));  // a loaded machine's turns
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SimPtyPace,
    ::testing::Values(PaceCase{"ProbeAt1200", 1200, "1D1A1B1C1D4D4F444500", 10},
                      PaceCase{"ProbeAt115200", 115200, "1D1A1B1C1D4D4F444500", 10},
                      PaceCase{"DataReplyAt9600", 9600, "1D0303", 205}),
    [](const auto& info) { return std::string(info.param.name); });

// The other side purges what it wrote before the line has carried it: the printer never sees
// it, as a UART's purged transmit queue never goes out. A pseudo-terminal's purge takes back only
// what the kernel has not yet handed to the master's side, which a busy machine may already have
// done; so the purge is tried up to 20 times, and the first that wins must have reached nothing.
// Where the kernel won every time, nothing can be shown here (that bytes are never taken early
// is SimPtyPace's).
TEST_F(SimPtyPort, PacedBytesPurgedBeforeTheyCrossNeverArrive) {
    Start(1200, true);
    const int fd = OpenLine(link, 1200);
    ASSERT_GE(fd, 0);
    bool purged = false;
    for (int attempt = 0; attempt < 20 && !purged; ++attempt) {
        const size_t requestsBefore = model->RequestCount();
        ASSERT_TRUE(WriteAll(fd, kProbe));
        ASSERT_EQ(tcflush(fd, TCOFLUSH), 0);
        const Bytes echoed = ReadUpTo(fd, kProbe.size(), 400);
        purged = echoed.empty() && model->RequestCount() == requestsBefore;
        if (!purged) {
            // The kernel had passed the probe on: it was answered whole, and the line is idle.
            EXPECT_EQ(echoed, kProbe);
        }
    }
    // The line is free again at once.
    ASSERT_TRUE(WriteAll(fd, kProbe));
    EXPECT_EQ(ReadUpTo(fd, kProbe.size(), 1000), kProbe);
    close(fd);
    if (!purged) GTEST_SKIP() << "the kernel passed every probe on before its purge";
}

// Each request kind and each answering fault, through the terminal.
struct PtyCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits only.
    const char* name;
    const char* fault;  // "" for none
    const char* request;
    // "" where the printer must stay silent.
    const char* answer;
};

// WithParamInterface adds the parameter to a fixture that already derives from Test. TestWithParam
// would bring in a second Test base.
class SimPtyPortRequests : public SimPtyPort, public ::testing::WithParamInterface<PtyCase> {};

TEST_P(SimPtyPortRequests, Answer) {
    Start();
    const PtyCase& c = GetParam();
    if (*c.fault != '\0') {
        Fault f;
        std::string error;
        ASSERT_TRUE(ParseFault(c.fault, f, error)) << error;
        model->AddFault(f);
    }
    const int fd = OpenLine(link, 9600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, Hex(c.request)));
    const Bytes expected = Hex(c.answer);
    // Asks for one byte more than expected, so that a surplus byte shows up. The price is that a
    // right answer also waits out the idle time, which is why silent cases use a shorter one.
    EXPECT_EQ(ReadUpTo(fd, expected.size() + 1, expected.empty() ? 300 : 1000), expected);
    close(fd);
}

// Some answers are wrong on purpose. wrong-echo=0 inverts byte 0 of the echo, 1D to E2; short=2
// announces 0006 bytes but sends only two of them. Lengths inside requests must match what
// follows: 0014 in ExchangeWrite is its five groups of four bytes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimPtyPortRequests,
    ::testing::Values(
        PtyCase{"Test", "", "1D0122", "00"},
        PtyCase{"TestWithParameters", "verdict=0x07", "1D012A 0102030405060708 090A", "07"},
        PtyCase{"Record", "", "1D0262 05 0018 111111111111111111111111111111110000000011111111",
                "00"},
        PtyCase{"Reset", "", "1D0241", "00"}, PtyCase{"Value", "", "1D0233 0002 0102", "00"},
        PtyCase{"DotFrame", "", "1D0223 01 01 00 7F 7F 03 80", "00"},
        PtyCase{"ExchangeDelete", "", "1D0263 0000", "00"},
        PtyCase{"ExchangeWrite", "", "1D0263 0014 43545352 00000000 00000000 00000014 00000000",
                "00"},
        PtyCase{"Restart", "", "1D0130", ""},
        PtyCase{"Silent", "silent", "1D1A1B1C1D4D4F444500", ""},
        PtyCase{"WrongEcho", "wrong-echo=0", "1D1A1B1C1D4D4F444500", "E21A1B1C1D4D4F444500"},
        PtyCase{"ZeroLength", "zero-length", "1D0302", "1D0302 0000"},
        PtyCase{"Short", "short=2", "1D0302", "1D0302 0006 5052"},
        PtyCase{"Delay", "delay=200", "1D0302", "1D0302 0006 50524E53494D"},
        PtyCase{"Verdict", "verdict=0x05", "1D0240", "05"}),
    [](const auto& info) { return std::string(info.param.name); });

class SimPrnsimExecutable : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SimPrnsimExecutable, RefusesBadOptionsWithExitCode2) {
    prnctrl::test::ChildProcess c(PRNSIM_EXECUTABLE, GetParam());
    ASSERT_TRUE(c.Started());
    const std::string message = c.ReadLine(5000);
    EXPECT_EQ(c.WaitExit(5000), 2);
    EXPECT_EQ(message.rfind("prnsim: ", 0), 0u) << message;
}

// In turn: no options, an option without its value, a bad rate, an unknown fault, a missing reply
// file, a folder in place of one, and an unknown option. The folder is a case of its own because
// it exists and yet cannot be read as a file.
INSTANTIATE_TEST_SUITE_P(
    Options, SimPrnsimExecutable,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--link"},
                      std::vector<std::string>{"--link", "/tmp/x", "--baud", "12"},
                      std::vector<std::string>{"--link", "/tmp/x", "--fault", "loud"},
                      std::vector<std::string>{"--link", "/tmp/x", "--replies",
                                               "/nonexistent/r.txt"},
                      std::vector<std::string>{"--link", "/tmp/x", "--replies", "/tmp"},
                      std::vector<std::string>{"--frobnicate"}));

TEST(SimPrnsimRun, ServesThroughItsLinkUntilSigterm) {
    const std::string dir = TempDir();
    const std::string link = dir + "/printer";
    const std::string replies = dir + "/replies.txt";
    std::ofstream(replies) << "# name\n1 data 414243\n";
    prnctrl::test::PrnsimProcess c(PRNSIM_EXECUTABLE, link,
                                   {"--baud", "38400", "--replies", replies, "--verbose"});
    ASSERT_TRUE(c.Ready()) << c.Banner();
    const std::string& banner = c.Banner();
    EXPECT_EQ(banner.rfind("prnsim: /dev/pts/", 0), 0u) << banner;
    EXPECT_NE(banner.find(" linked at " + link + ", 38400 baud"), std::string::npos) << banner;
    const int fd = OpenLine(link, 9600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, kProbe));
    EXPECT_EQ(c.ReadLine(5000), "prnsim: ignored 10 bytes at 9600 baud");
    SetLineRate(fd, 38400);
    ASSERT_TRUE(WriteAll(fd, Hex("1D0302")));
    EXPECT_EQ(ReadUpTo(fd, 8), Hex("1D0302 0003 414243"));
    EXPECT_EQ(c.ReadLine(5000), "prnsim: command 1 1D0302");
    close(fd);
    EXPECT_EQ(c.Stop(5000), 0);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);  // the link went with it
    unlink(replies.c_str());
    rmdir(dir.c_str());
}

TEST(SimPrnsimRun, HelpDescribesOptionsFaultsAndReplies) {
    prnctrl::test::ChildProcess c(PRNSIM_EXECUTABLE, {"--help"});
    ASSERT_TRUE(c.Started());
    const std::string all = c.ReadAll(5000);
    EXPECT_EQ(c.WaitExit(5000), 0);
    for (const char* word : {"--link", "--baud", "--fault", "--replies", "--verbose", "drip=MS",
                             "vanish=N", "firmware=", "exchange-write"})
        EXPECT_NE(all.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace prnsim

#endif  // _WIN32
