// The POSIX descriptor device on a socket pair and on a pseudo-terminal, alone and under a port.
#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/posix/fd_device.h"
#include "platform/system_devices.h"
#include "platform/utf.h"
#include "tests/support/platform_parts.h"
#include "tests/support/port_harness.h"
#include "tests/support/raw_pty.h"

namespace prnctrl::test {
namespace {

class FdDevicePortTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        device = std::make_unique<FdDevice>(fds[0]);
        ASSERT_TRUE(device->Valid());
        peer = fds[1];
    }
    void TearDown() override {
        if (peer >= 0) close(peer);
    }
    void PeerWrite(std::vector<uint8_t> bytes) {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::unique_ptr<FdDevice> device;
    int peer = -1;
};

TEST_F(FdDevicePortTest, ReadCompletesWhenItsWholeLengthHasArrived) {
    uint8_t buffer[5] = {};
    uint32_t n = 0;
    PeerWrite({1, 2, 3});
    EXPECT_EQ(device->StartRead(buffer, 5, n), IoState::Pending);
    EXPECT_EQ(device->Query(IoDir::Read, n), IoState::Pending);
    EXPECT_EQ(device->Wait(IoDir::Read, 20, n), IoState::Pending);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        PeerWrite({4, 5});
    });
    EXPECT_EQ(device->Wait(IoDir::Read, 5000, n), IoState::Done);
    later.join();
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(device->Query(IoDir::Read, n), IoState::Failed);  // none outstanding
}

TEST_F(FdDevicePortTest, ReadOfWhatIsThereCompletesAtOnce) {
    PeerWrite({7, 8});
    uint8_t buffer[2];
    uint32_t n = 0;
    EXPECT_EQ(device->StartRead(buffer, 2, n), IoState::Done);
    EXPECT_EQ(n, 2u);
}

TEST_F(FdDevicePortTest, WakeEndsAWaitEarlyAndIsKeptForTheNextWait) {
    uint8_t buffer[1];
    uint32_t n = 0;
    ASSERT_EQ(device->StartRead(buffer, 1, n), IoState::Pending);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        device->Wake(IoDir::Read);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->Wait(IoDir::Read, 10000, n), IoState::Pending);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    waker.join();
    device->Wake(IoDir::Read);
    EXPECT_EQ(device->Wait(IoDir::Read, 10000, n), IoState::Pending);  // at once
    // A wake of the other direction does not end this one.
    device->Wake(IoDir::Write);
    EXPECT_EQ(device->Wait(IoDir::Read, 30, n), IoState::Pending);
    PeerWrite({1});
    EXPECT_EQ(device->Wait(IoDir::Read, 5000, n), IoState::Done);
}

TEST_F(FdDevicePortTest, WriteStaysPendingUntilThePeerTakesTheBytes) {
    std::vector<uint8_t> big(4 << 20, 0x5A);
    uint32_t n = 0;
    ASSERT_EQ(device->StartWrite(big.data(), static_cast<uint32_t>(big.size()), n),
              IoState::Pending);
    std::atomic<size_t> got{0};
    std::thread reader([&] {
        std::vector<uint8_t> chunk(65536);
        while (got < big.size()) {
            const ssize_t r = read(peer, chunk.data(), chunk.size());
            if (r > 0) {
                got += static_cast<size_t>(r);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    IoState state = IoState::Pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state == IoState::Pending && std::chrono::steady_clock::now() < deadline) {
        state = device->Wait(IoDir::Write, 1000, n);
    }
    reader.join();
    EXPECT_EQ(state, IoState::Done);
    EXPECT_EQ(n, big.size());
}

// A try moves what is there at once, never more than asked, and leaves no request behind; while
// a request of its direction is outstanding it moves nothing, so that the bytes stay that
// request's and in order.
TEST_F(FdDevicePortTest, TriesMoveWhatIsThereAndLeaveAnOutstandingRequestAlone) {
    uint8_t buffer[8] = {};
    uint32_t n = 0;
    EXPECT_EQ(device->TryRead(buffer, 8), 0u);  // nothing there
    PeerWrite({1, 2, 3});
    ASSERT_EQ(device->TryRead(buffer, 2), 2u);
    ASSERT_EQ(device->TryRead(buffer + 2, 8), 1u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(device->Query(IoDir::Read, n), IoState::Failed);  // none outstanding

    ASSERT_EQ(device->StartRead(buffer, 2, n), IoState::Pending);
    PeerWrite({4, 5});
    EXPECT_EQ(device->TryRead(buffer + 4, 2), 0u);
    ASSERT_EQ(device->Wait(IoDir::Read, 5000, n), IoState::Done);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 2), (std::vector<uint8_t>{4, 5}));

    const uint8_t out[] = {6, 7, 8};
    ASSERT_EQ(device->TryWrite(out, 3), 3u);
    uint8_t got[3] = {};
    ASSERT_EQ(read(peer, got, 3), 3);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), (std::vector<uint8_t>{6, 7, 8}));
    std::vector<uint8_t> big(4 << 20, 0x5A);
    ASSERT_EQ(device->StartWrite(big.data(), static_cast<uint32_t>(big.size()), n),
              IoState::Pending);
    std::vector<uint8_t> chunk(65536);
    ASSERT_GT(read(peer, chunk.data(), chunk.size()), 0);  // room again, for the request's bytes
    EXPECT_EQ(device->TryWrite(out, 3), 0u);
    device->Cancel();
}

// The wait for input ends when bytes come (and leaves them for the try), when a wake comes (which
// stays until cleared, as for a request's wait), or when its time is up; a peer that hangs up
// makes the line ready with nothing to take.
TEST_F(FdDevicePortTest, InputWaitEndsOnBytesOrAWakeAndTakesNothing) {
    ASSERT_TRUE(device->CanWaitInput());
    EXPECT_EQ(device->WaitInput(20), InputWait::TimedOut);

    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        PeerWrite({9, 8});
    });
    EXPECT_EQ(device->WaitInput(5000), InputWait::Ready);
    later.join();
    uint8_t buffer[4] = {};
    ASSERT_EQ(device->TryRead(buffer, 4), 2u);
    EXPECT_EQ(buffer[0], 9);

    device->Wake(IoDir::Read);
    EXPECT_EQ(device->WaitInput(5000), InputWait::Woken);
    EXPECT_EQ(device->WaitInput(5000), InputWait::Woken);
    device->ClearWake(IoDir::Read);
    EXPECT_EQ(device->WaitInput(20), InputWait::TimedOut);

    close(peer);
    peer = -1;
    EXPECT_EQ(device->WaitInput(5000), InputWait::Ready);
    EXPECT_EQ(device->TryRead(buffer, 4), 0u);
}

TEST_F(FdDevicePortTest, CancelledReadTellsWhatHadArrived) {
    PeerWrite({1, 2});
    uint8_t buffer[4];
    uint32_t n = 0;
    ASSERT_EQ(device->StartRead(buffer, 4, n), IoState::Pending);
    uint32_t partial = 0;
    device->CancelRequest(IoDir::Read, partial);
    EXPECT_EQ(partial, 2u);
    EXPECT_EQ(device->Query(IoDir::Read, n), IoState::Failed);
}

TEST_F(FdDevicePortTest, PeerThatGoesAwayFailsTheRead) {
    uint8_t buffer[4];
    uint32_t n = 0;
    ASSERT_EQ(device->StartRead(buffer, 4, n), IoState::Pending);
    close(peer);
    peer = -1;
    EXPECT_EQ(device->Wait(IoDir::Read, 5000, n), IoState::Failed);
}

TEST_F(FdDevicePortTest, APlainDescriptorHasNoDriverRequests) {
    EXPECT_EQ(device->Parallel(), nullptr);
    EXPECT_EQ(device->UsbPrinter(), nullptr);
    EXPECT_TRUE(device->Flush());
    EXPECT_TRUE(device->Purge());
}

struct ErrnoCase {
    int value;
    DeviceError io;    // of a transfer or a driver request
    DeviceError open;  // of open()
};

TEST(FdDeviceErrorTest, MissingDeviceIsGoneOnceOpenAndNotConnectedAtOpen) {
    const ErrnoCase cases[] = {
        {0, DeviceError::None, DeviceError::None},
        {ENOENT, DeviceError::Gone, DeviceError::NotConnected},
        {ENXIO, DeviceError::Gone, DeviceError::NotConnected},
        {ENODEV, DeviceError::Gone, DeviceError::NotConnected},
        {EIO, DeviceError::Gone, DeviceError::Gone},
        {EBUSY, DeviceError::Busy, DeviceError::Busy},
        {EACCES, DeviceError::AccessDenied, DeviceError::AccessDenied},
        {ENOTTY, DeviceError::NotSupported, DeviceError::NotSupported},
        {ENOMEM, DeviceError::Other, DeviceError::Other},
    };
    for (const ErrnoCase& c : cases) {
        EXPECT_EQ(DeviceErrorFromErrno(c.value), c.io) << c.value;
        EXPECT_EQ(OpenErrorFromErrno(c.value), c.open) << c.value;
        // Only the driver's own "not connected" answer may count as a sent parallel request.
        EXPECT_NE(DeviceErrorFromErrno(c.value), DeviceError::NotConnected) << c.value;
    }
}

// A tty whose far end hangs up: every request on it fails at once, whatever it waits for.
TEST(FdDeviceHangUpTest, HungUpTtyFailsTheRequestWithinItsWait) {
    struct Case {
        const char* name;
        IoDir dir;
        bool hangUpFirst;  // else while the request waits
    };
    const Case cases[] = {
        {"read waiting when the line hangs up", IoDir::Read, false},
        {"read started on a hung-up line", IoDir::Read, true},
        {"write on a hung-up line", IoDir::Write, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPty pty;
        ASSERT_TRUE(pty.Open());
        const int fd = pty.OpenSlave();
        ASSERT_GE(fd, 0);
        FdDevice device(fd);
        if (c.hangUpFirst) pty.HangUp();
        uint8_t buffer[4] = {1, 2, 3, 4};
        uint32_t n = 0;
        IoState state =
            c.dir == IoDir::Read ? device.StartRead(buffer, 4, n) : device.StartWrite(buffer, 4, n);
        std::thread hangUp;
        if (!c.hangUpFirst) {
            ASSERT_EQ(state, IoState::Pending);
            hangUp = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                pty.HangUp();
            });
        }
        const auto start = std::chrono::steady_clock::now();
        if (state == IoState::Pending) state = device.Wait(c.dir, 3000, n);
        const auto took = std::chrono::steady_clock::now() - start;
        if (hangUp.joinable()) hangUp.join();
        EXPECT_EQ(state, IoState::Failed);
        EXPECT_LT(took, std::chrono::milliseconds(1000));
    }
}

// Reads of a byte at a time on a tty take what the line holds in one call and hand it out in
// order; a purge drops what was taken in ahead along with the line's own queue.
TEST(FdDeviceTtyTest, ShortReadsKeepWhatTheyTookInAheadUntilAPurge) {
    RawPty pty;
    ASSERT_TRUE(pty.Open());
    const int fd = pty.OpenSlave();
    ASSERT_GE(fd, 0);
    FdDevice device(fd);
    const uint8_t line[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(write(pty.Master(), line, sizeof line), static_cast<ssize_t>(sizeof line));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all of it on the line
    std::vector<uint8_t> got;
    uint8_t buffer[3] = {};
    uint32_t n = 0;
    for (uint32_t length : {1u, 1u, 3u}) {
        IoState state = device.StartRead(buffer, length, n);
        if (state == IoState::Pending) state = device.Wait(IoDir::Read, 2000, n);
        ASSERT_EQ(state, IoState::Done);
        got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(device.Purge());  // 6 was taken in ahead
    const uint8_t later[] = {7};
    ASSERT_EQ(write(pty.Master(), later, 1), 1);
    IoState state = device.StartRead(buffer, 1, n);
    if (state == IoState::Pending) state = device.Wait(IoDir::Read, 2000, n);
    ASSERT_EQ(state, IoState::Done);
    EXPECT_EQ(buffer[0], 7);
}

std::atomic<int> ttyReads{0};

ssize_t CountedRead(int fd, void* buffer, size_t length) {
    ++ttyReads;
    return read(fd, buffer, length);
}

// A read asked for once the line was found empty (a reply asked for just after its request)
// waits before it tries: a try then only costs a call that finds nothing. Bytes that came
// meanwhile are taken as soon as it waits.
TEST(FdDeviceTtyTest, AReadAfterTheLineWasFoundEmptyWaitsBeforeItTries) {
    RawPty pty;
    ASSERT_TRUE(pty.Open());
    const int fd = pty.OpenSlave();
    ASSERT_GE(fd, 0);
    FdCalls calls = SystemFdCalls();
    calls.read = CountedRead;
    FdDevice device(fd, calls);
    uint8_t buffer[2] = {};
    uint32_t n = 0;
    ttyReads = 0;
    ASSERT_EQ(device.StartRead(buffer, 1, n), IoState::Pending);
    EXPECT_EQ(ttyReads, 1);  // nothing known of the line yet: tried
    device.CancelRequest(IoDir::Read, n);

    ttyReads = 0;
    ASSERT_EQ(device.StartRead(buffer, 1, n), IoState::Pending);
    EXPECT_EQ(ttyReads, 0);
    const uint8_t line[] = {9, 8};
    ASSERT_EQ(write(pty.Master(), line, sizeof line), static_cast<ssize_t>(sizeof line));
    ASSERT_EQ(device.Wait(IoDir::Read, 2000, n), IoState::Done);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(ttyReads, 1);
    // What that one call took in beyond the byte asked for is there at once.
    EXPECT_EQ(device.StartRead(buffer, 1, n), IoState::Done);
    EXPECT_EQ(buffer[0], 8);
    EXPECT_EQ(ttyReads, 1);

    // A purge leaves the line empty: the next read waits first as well.
    ASSERT_TRUE(device.Purge());
    ttyReads = 0;
    ASSERT_EQ(device.StartRead(buffer, 1, n), IoState::Pending);
    EXPECT_EQ(ttyReads, 0);
    device.CancelRequest(IoDir::Read, n);
}

// poll() that calls the descriptor ready while read() has nothing for it (ppdev's interrupt
// count does this): the wait still ends at its deadline and does not spin meanwhile.
std::atomic<int> idleReads{0};

ssize_t ReadNothing(int, void*, size_t) {
    ++idleReads;
    errno = EAGAIN;
    return -1;
}

TEST(FdDeviceReadinessTest, ReadyDescriptorThatGivesNothingEndsTheWaitAtItsDeadline) {
    FdCalls calls = SystemFdCalls();
    calls.read = ReadNothing;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    FdDevice ready(fds[0], calls);
    ASSERT_EQ(write(fds[1], "x", 1), 1);  // poll() says readable from here on
    uint8_t buffer[1];
    uint32_t n = 0;
    ASSERT_EQ(ready.StartRead(buffer, 1, n), IoState::Pending);
    idleReads = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ready.Wait(IoDir::Read, 300, n), IoState::Pending);
    const auto took = std::chrono::steady_clock::now() - start;
    close(fds[1]);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    // A spinning wait tries thousands of times; one that rests between tries, a few dozen.
    EXPECT_LT(idleReads.load(), 300);
}

// A raw pseudo-terminal: the port opens its slave side as a serial device.
class PtyPortTest : public ::testing::Test,
                    protected PlatformParts<FakeClock, SystemDevices, NoSpooler> {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Open());
        master = pty.Master();
        path = Utf8ToUtf16(pty.Slave());
        port = std::make_unique<BasePort>(platform, shared, kPortSerial, path);
    }
    void TearDown() override { port.reset(); }
    PortShared shared;
    RawPty pty;
    int master = -1;
    std::u16string path;
    std::unique_ptr<BasePort> port;
};

TEST_F(PtyPortTest, DirectTransfersOverAPseudoTerminal) {
    PortOpenParams p;
    p.readTimeout = 300;
    ASSERT_TRUE(port->OpenPort(&p, OpenOptions::kDirect));
    const uint8_t command[] = {0x1D, 0x03, 0x0D};
    uint32_t count = 0;
    ASSERT_TRUE(port->WritePort(command, 3, count));
    uint8_t got[3] = {};
    ssize_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (total < 3 && std::chrono::steady_clock::now() < deadline) {
        const ssize_t r = read(master, got + total, 3 - total);
        if (r > 0) total += r;
    }
    EXPECT_EQ(total, 3);
    EXPECT_EQ(got[0], 0x1D);
    // A silent line times out; bytes that come later are read whole.
    uint8_t buffer[4];
    EXPECT_FALSE(port->ReadPort(buffer, 4, count));
    EXPECT_TRUE(port->Status() & PS_IO_ERROR);
    const uint8_t reply[] = {1, 2, 3, 4};
    ASSERT_EQ(write(master, reply, 4), 4);
    EXPECT_TRUE(port->ReadPort(buffer, 4, count));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(buffer[3], 4);
    EXPECT_TRUE(port->ClosePort());
}

TEST_F(PtyPortTest, ThreadedReplyHandshakeOverAPseudoTerminal) {
    ASSERT_TRUE(port->OpenPort(nullptr, OpenOptions::kLocked));
    std::atomic<bool> done{false};
    std::thread printer([&] {
        uint8_t in[16];
        size_t seen = 0;
        while (!done && seen < 3) {
            const ssize_t r = read(master, in, sizeof in);
            if (r > 0) seen += static_cast<size_t>(r);
        }
        const uint8_t reply[] = {0x1D, 0x03, 0x0D, 0x00, 0x01, 0x99};
        if (write(master, reply, sizeof reply) != sizeof reply) done = true;
    });
    const uint8_t command[] = {0x1D, 0x03, 0x0D};
    uint32_t count = 0;
    ASSERT_TRUE(port->WritePort(command, 3, count));
    port->ExpectBytes(6);
    port->SetModeBits(PM_REPLY_EXPECTED);
    port->ResumeWriter();
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < 6 && std::chrono::steady_clock::now() < deadline) {
        port->WaitForReceived(200);
        uint8_t buffer[8];
        ASSERT_TRUE(port->ReadPort(buffer, sizeof buffer, count));
        got.insert(got.end(), buffer, buffer + count);
    }
    done = true;
    printer.join();
    EXPECT_EQ(got, (std::vector<uint8_t>{0x1D, 0x03, 0x0D, 0x00, 0x01, 0x99}));
    EXPECT_TRUE(port->ClosePort());
}

TEST_F(PtyPortTest, MissingDeviceSaysItIsNotConnected) {
    BasePort missing(platform, shared, kPortSerial, u"/dev/prnctrl-no-such-tty");
    EXPECT_FALSE(missing.OpenPort(nullptr, OpenOptions::kDirect));
    EXPECT_EQ(missing.LastDeviceError(), DeviceError::NotConnected);
}

}  // namespace
}  // namespace prnctrl::test

#endif  // _WIN32
