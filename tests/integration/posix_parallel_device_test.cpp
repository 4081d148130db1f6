// The Linux parallel device with ppdev's requests replaced by a fake that records them and fails
// the ones a test names: what the device asks of the kernel, in which order, and what it makes of
// the answers a real port gives (a port someone else holds, a port that went away, an interrupt
// count that poll() reports as data).
#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/parallel_device.h"
#include "ports/ecp_port.h"
#include "tests/support/platform_parts.h"
#include "tests/support/port_harness.h"

namespace prnctrl::test {
namespace {

// What the fake kernel saw and what it answers. One test at a time uses it.
struct FakePpdev {
    std::mutex lock;
    std::vector<unsigned long> requests;
    std::map<unsigned long, int> failures;  // request -> errno
    std::atomic<int> reads{0};
    // What a read finds: EAGAIN, nothing yet; EIO, as ppdev says on a port whose printer has
    // no reverse channel (each read tries to negotiate nibble mode and fails; QEMU's port too).
    std::atomic<int> readErrno{EAGAIN};

    void Reset() {
        std::lock_guard<std::mutex> guard(lock);
        requests.clear();
        failures.clear();
        reads = 0;
        readErrno = EAGAIN;
    }
    std::vector<unsigned long> Requests() {
        std::lock_guard<std::mutex> guard(lock);
        return requests;
    }
};
FakePpdev ppdev;

int FakeIoctl(int, unsigned long request, void* argument) {
    std::lock_guard<std::mutex> guard(ppdev.lock);
    ppdev.requests.push_back(request);
    if (auto f = ppdev.failures.find(request); f != ppdev.failures.end()) {
        errno = f->second;
        return -1;
    }
    if (request == PPRSTATUS || request == PPRCONTROL)
        *static_cast<unsigned char*>(argument) = 0xD8;
    return 0;
}

// A port with no data: reads find nothing (non-blocking ppdev says EAGAIN), or fail.
ssize_t FakeRead(int, void*, size_t) {
    ++ppdev.reads;
    errno = ppdev.readErrno.load();
    return -1;
}

ssize_t FakeWrite(int, const void*, size_t length) {
    return static_cast<ssize_t>(length);
}

const FdCalls kFakeCalls{FakeRead, FakeWrite, FakeIoctl};

// The node: an eventfd with a count, so that poll() keeps calling it readable, as ppdev does
// while its interrupt count is not cleared.
int ReadableNode() {
    const int fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

class ParallelDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ppdev.Reset(); }
};

struct ClaimCase {
    const char* name;
    unsigned long failing;  // 0: none
    int error;
    DeviceError expected;
};

TEST_F(ParallelDeviceTest, ClaimsExclusivelyAndABusyPortFailsTheOpenAtOnce) {
    const ClaimCase cases[] = {
        {"free port", 0, 0, DeviceError::None},
        {"another user registered: the exclusive claim is refused", PPCLAIM, ENXIO,
         DeviceError::Busy},
        {"port busy", PPCLAIM, EBUSY, DeviceError::Busy},
        {"port gone", PPCLAIM, ENODEV, DeviceError::Gone},
    };
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.name);
        ppdev.Reset();
        if (c.failing != 0) ppdev.failures[c.failing] = c.error;
        DeviceError error = DeviceError::Other;
        std::unique_ptr<IDevice> device = ClaimParallelDevice(ReadableNode(), kFakeCalls, error);
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(device != nullptr, c.expected == DeviceError::None);
        device.reset();
        const std::vector<unsigned long> requests = ppdev.Requests();
        ASSERT_GE(requests.size(), 2u);
        // Exclusive before the claim: a shared claim of a held port would wait without end.
        EXPECT_EQ(requests[0], static_cast<unsigned long>(PPEXCL));
        EXPECT_EQ(requests[1], static_cast<unsigned long>(PPCLAIM));
        const bool released = requests.back() == static_cast<unsigned long>(PPRELEASE);
        EXPECT_EQ(released, c.expected == DeviceError::None);  // only what was claimed
    }
}

TEST_F(ParallelDeviceTest, WaitOnAPortThatPollCallsReadableRestsAndEndsAtItsDeadline) {
    DeviceError error = DeviceError::Other;
    std::unique_ptr<IDevice> device = ClaimParallelDevice(ReadableNode(), kFakeCalls, error);
    ASSERT_NE(device, nullptr);
    uint8_t buffer[4];
    uint32_t n = 0;
    ASSERT_EQ(device->StartRead(buffer, 4, n), IoState::Pending);
    ppdev.reads = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->Wait(IoDir::Read, 300, n), IoState::Pending);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_LT(ppdev.reads.load(), 300 / static_cast<int>(FdDevice::kBlindWaitSliceMs) + 10);

    // A wake still ends such a wait early.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        device->Wake(IoDir::Read);
    });
    const auto woken = std::chrono::steady_clock::now();
    EXPECT_EQ(device->Wait(IoDir::Read, 10000, n), IoState::Pending);
    EXPECT_LT(std::chrono::steady_clock::now() - woken, std::chrono::seconds(5));
    waker.join();
}

// Without a reverse channel every read fails with EIO: that request fails, and the next one
// asks the port again (the printer may have been switched to a mode that answers); the port's
// other requests go on working.
TEST_F(ParallelDeviceTest, ReadThatFailsWithoutAReverseChannelLeavesThePortUsable) {
    DeviceError error = DeviceError::Other;
    std::unique_ptr<IDevice> device = ClaimParallelDevice(ReadableNode(), kFakeCalls, error);
    ASSERT_NE(device, nullptr);
    ppdev.readErrno = EIO;
    uint8_t buffer[4];
    uint32_t n = 0;
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        IoState state = device->StartRead(buffer, 4, n);
        if (state == IoState::Pending) state = device->Wait(IoDir::Read, 1000, n);
        EXPECT_EQ(state, IoState::Failed);
        EXPECT_EQ(ppdev.reads.load(), i);
    }
    ParallelStatus status;
    ASSERT_TRUE(device->Parallel()->QueryStatus(status, error));
    EXPECT_TRUE(status.selected);
}

// The parallel port on this device, as Connect opens it.
class FakeParallelDevices final : public IDeviceProvider {
public:
    std::unique_ptr<IDevice> Open(const std::u16string&, DeviceKind kind,
                                  DeviceError& error) override {
        if (kind != DeviceKind::Parallel) {
            error = DeviceError::NotConnected;
            return nullptr;
        }
        return ClaimParallelDevice(ReadableNode(), kFakeCalls, error);
    }
};

struct GoneCase {
    const char* name;
    int error;
    bool resetSucceeds;
};

// A port that went away answers its requests with ENODEV and the like: that is a failure, not
// the driver's "not connected", which alone counts as a sent request.
TEST_F(ParallelDeviceTest, RequestsOfAVanishedPortFail) {
    PlatformParts<FakeClock, FakeParallelDevices, NoSpooler> parts;
    parts.clock.SetManualTicks(0);  // the reset's pauses pass at once
    Platform& platform = parts.platform;
    PortShared shared;
    const GoneCase cases[] = {
        {"answering port", 0, true},
        {"no such device", ENODEV, false},
        {"no such device or address", ENXIO, false},
        {"no such file", ENOENT, false},
    };
    for (const GoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        ppdev.Reset();
        CECP port(platform, shared);
        ASSERT_TRUE(port.OpenPort(nullptr, OpenOptions::kDirect));
        if (c.error != 0) {
            std::lock_guard<std::mutex> guard(ppdev.lock);
            ppdev.failures[PPRCONTROL] = c.error;
            ppdev.failures[PPRSTATUS] = c.error;
        }
        EXPECT_EQ(port.ResetDevice(), c.resetSucceeds);
        EXPECT_EQ(port.CheckConnected(), c.resetSucceeds);
        EXPECT_TRUE(port.ClosePort());
    }
}

}  // namespace
}  // namespace prnctrl::test

#endif  // _WIN32
