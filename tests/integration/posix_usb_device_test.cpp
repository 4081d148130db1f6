// The Linux USB printer device with libusb's transfer calls replaced by a fake kernel that
// records them and completes transfers as a test says: a stalled endpoint, a transfer cancelled
// after part of its bytes came in, bytes left over from an exchange that is over.
#if !defined(_WIN32) && defined(PRNCTRL_HAVE_LIBUSB)

#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/usb_device.h"

namespace prnctrl::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x02;

// One test at a time uses it.
struct FakeUsbKernel {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::map<uint8_t, libusb_transfer*> inFlight;
    Bytes cancelled;  // what a cancelled transfer brings back, some time after the cancel
    // What the printer holds for the host on its IN endpoint: the next IN transfer brings it at
    // once, as much as fits.
    Bytes held;
    int submitError = 0;  // what libusb_submit_transfer answers (0: takes the transfer)
    std::vector<std::thread> late;

    void Reset() {
        Join();
        std::lock_guard<std::mutex> guard(lock);
        calls.clear();
        inFlight.clear();
        cancelled.clear();
        held.clear();
        submitError = 0;
    }
    void Join() {
        for (std::thread& t : late) t.join();
        late.clear();
    }
    void Record(const char* what, uint8_t endpoint) {
        char text[32];
        std::snprintf(text, sizeof text, "%s %02X", what, endpoint);
        calls.push_back(text);
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    // The callback of the transfer in flight on endpoint, with status and these bytes; false
    // when none is in flight within a second.
    bool Complete(uint8_t endpoint, libusb_transfer_status status, const Bytes& bytes) {
        libusb_transfer* t = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock);
            if (!changed.wait_for(guard, std::chrono::seconds(1),
                                  [&] { return inFlight.count(endpoint) != 0; })) {
                return false;
            }
            t = inFlight[endpoint];
            inFlight.erase(endpoint);
        }
        Finish(t, status, bytes);
        return true;
    }
    static void Finish(libusb_transfer* t, libusb_transfer_status status, const Bytes& bytes) {
        const size_t n = std::min(bytes.size(), static_cast<size_t>(t->length));
        if (n > 0) std::memcpy(t->buffer, bytes.data(), n);
        t->actual_length = static_cast<int>(n);
        t->status = status;
        t->callback(t);
    }
};
FakeUsbKernel kernel;

// A transfer with a time limit that nothing completes ends with LIBUSB_TRANSFER_TIMED_OUT, as
// libusb ends it; an IN transfer while the printer holds bytes completes at once with them.
void FinishUnlessDone(libusb_transfer* t, libusb_transfer_status status, const Bytes& bytes,
                      std::chrono::milliseconds after) {
    kernel.late.emplace_back([t, status, bytes, after] {
        std::this_thread::sleep_for(after);
        {
            std::lock_guard<std::mutex> guard(kernel.lock);
            const auto it = kernel.inFlight.find(t->endpoint);
            if (it == kernel.inFlight.end() || it->second != t) return;
            kernel.inFlight.erase(it);
        }
        FakeUsbKernel::Finish(t, status, bytes);
    });
}

int FakeSubmit(libusb_transfer* t) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    kernel.Record("submit", t->endpoint);
    if (kernel.submitError != 0) return kernel.submitError;
    kernel.inFlight[t->endpoint] = t;
    kernel.changed.notify_all();
    if (t->endpoint == kIn && !kernel.held.empty()) {
        const size_t n = std::min(kernel.held.size(), static_cast<size_t>(t->length));
        const Bytes bytes(kernel.held.begin(), kernel.held.begin() + static_cast<long>(n));
        kernel.held.erase(kernel.held.begin(), kernel.held.begin() + static_cast<long>(n));
        FinishUnlessDone(t, LIBUSB_TRANSFER_COMPLETED, bytes, std::chrono::milliseconds(1));
    } else if (t->timeout != 0) {
        FinishUnlessDone(t, LIBUSB_TRANSFER_TIMED_OUT, {}, std::chrono::milliseconds(t->timeout));
    }
    return 0;
}

// The kernel gives a cancelled transfer back a little later, with what it had moved.
int FakeCancel(libusb_transfer* t) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    kernel.Record("cancel", t->endpoint);
    if (kernel.inFlight.erase(t->endpoint) == 0) return LIBUSB_ERROR_NOT_FOUND;
    const Bytes bytes = kernel.cancelled;
    kernel.late.emplace_back([t, bytes] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        FakeUsbKernel::Finish(t, LIBUSB_TRANSFER_CANCELLED, bytes);
    });
    return 0;
}

int FakeClearHalt(libusb_device_handle*, unsigned char endpoint) {
    std::lock_guard<std::mutex> guard(kernel.lock);
    kernel.Record("clear-halt", endpoint);
    return 0;
}

int FakeHandleEvents(libusb_context*, timeval*, int*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
}
void FakeInterrupt(libusb_context*) {}
int FakeControl(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*,
                uint16_t, unsigned int) {
    return 0;
}
int FakeRelease(libusb_device_handle*, int) {
    return 0;
}
void FakeClose(libusb_device_handle*) {}

const UsbCalls kFakeCalls{FakeSubmit,    FakeCancel,  FakeClearHalt, FakeHandleEvents,
                          FakeInterrupt, FakeControl, FakeRelease,   FakeClose};

class UsbDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel.Reset();
        UsbEndpoints endpoints;
        endpoints.altsetting = 0;
        endpoints.in = kIn;
        endpoints.inPacket = 64;
        endpoints.out = kOut;
        device = MakeUsbDevice(nullptr, reinterpret_cast<libusb_device_handle*>(&handleStandIn), 0,
                               0, endpoints, kFakeCalls);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        device.reset();
        kernel.Join();
    }
    IoState Start(IoDir dir, uint8_t* buffer, uint32_t length, uint32_t& n) {
        return dir == IoDir::Read ? device->StartRead(buffer, length, n)
                                  : device->StartWrite(buffer, length, n);
    }

    int handleStandIn = 0;
    std::unique_ptr<IDevice> device;
};

TEST_F(UsbDeviceTest, StalledEndpointIsClearedBeforeItsNextTransfer) {
    struct Case {
        IoDir dir;
        uint8_t endpoint;
    };
    for (const Case& c : {Case{IoDir::Read, kIn}, Case{IoDir::Write, kOut}}) {
        SCOPED_TRACE(c.endpoint);
        uint8_t buffer[4] = {1, 2, 3, 4};
        uint32_t n = 0;
        const size_t before = kernel.Calls().size();
        ASSERT_EQ(Start(c.dir, buffer, 4, n), IoState::Pending);
        ASSERT_TRUE(kernel.Complete(c.endpoint, LIBUSB_TRANSFER_STALL, {}));
        EXPECT_EQ(device->Wait(c.dir, 1000, n), IoState::Failed);
        // The next request clears the halt first, and only once.
        ASSERT_EQ(Start(c.dir, buffer, 4, n), IoState::Pending);
        ASSERT_TRUE(kernel.Complete(c.endpoint, LIBUSB_TRANSFER_COMPLETED, {5, 6, 7, 8}));
        EXPECT_EQ(device->Wait(c.dir, 1000, n), IoState::Done);
        ASSERT_EQ(Start(c.dir, buffer, 4, n), IoState::Pending);
        ASSERT_TRUE(kernel.Complete(c.endpoint, LIBUSB_TRANSFER_COMPLETED, {5, 6, 7, 8}));
        EXPECT_EQ(device->Wait(c.dir, 1000, n), IoState::Done);
        const std::vector<std::string> all = kernel.Calls();
        char ep[3];
        std::snprintf(ep, sizeof ep, "%02X", c.endpoint);
        const std::string submit = std::string("submit ") + ep;
        const std::string clear = std::string("clear-halt ") + ep;
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  (std::vector<std::string>{submit, clear, submit, submit}));
    }
}

// A direct read that times out is cancelled: the bytes its transfer had brought in by then are
// its own, counted and in its buffer, not handed to the next exchange.
TEST_F(UsbDeviceTest, CancelledRequestCountsWhatItsTransferHadMoved) {
    struct Case {
        IoDir dir;
        uint8_t endpoint;
    };
    for (const Case& c : {Case{IoDir::Read, kIn}, Case{IoDir::Write, kOut}}) {
        SCOPED_TRACE(c.endpoint);
        {
            std::lock_guard<std::mutex> guard(kernel.lock);
            kernel.cancelled = {0x1D, 0x03, 0x0D};
        }
        uint8_t buffer[10] = {};
        uint32_t n = 0;
        ASSERT_EQ(Start(c.dir, buffer, 10, n), IoState::Pending);
        uint32_t partial = 0;
        device->CancelRequest(c.dir, partial);
        EXPECT_EQ(partial, 3u);
        if (c.dir == IoDir::Read) {
            EXPECT_EQ(Bytes(buffer, buffer + 3), Bytes({0x1D, 0x03, 0x0D}));
            // Nothing is left over for the next read: it waits for bytes of its own.
            uint8_t next[3] = {};
            EXPECT_EQ(device->StartRead(next, 3, n), IoState::Pending);
            ASSERT_TRUE(kernel.Complete(kIn, LIBUSB_TRANSFER_COMPLETED, {7, 8, 9}));
            EXPECT_EQ(device->Wait(IoDir::Read, 1000, n), IoState::Done);
            EXPECT_EQ(Bytes(next, next + 3), Bytes({7, 8, 9}));
        }
    }
}

TEST_F(UsbDeviceTest, PurgeDropsWhatAnEarlierExchangeLeft) {
    // A packet longer than the read: the rest waits for the next read of the same exchange.
    uint8_t one[1] = {};
    uint32_t n = 0;
    ASSERT_EQ(device->StartRead(one, 1, n), IoState::Pending);
    ASSERT_TRUE(kernel.Complete(kIn, LIBUSB_TRANSFER_COMPLETED, {9, 8, 7, 6}));
    ASSERT_EQ(device->Wait(IoDir::Read, 1000, n), IoState::Done);
    EXPECT_EQ(one[0], 9);
    // A read in flight when the exchange ends, whose transfer comes back after the purge.
    uint8_t more[2] = {};
    ASSERT_EQ(device->StartRead(more, 2, n), IoState::Done);  // 8 7, from what was left
    uint8_t pending[4] = {};
    ASSERT_EQ(device->StartRead(pending, 4, n), IoState::Pending);  // 6, then the transfer
    {
        std::lock_guard<std::mutex> guard(kernel.lock);
        kernel.cancelled = {0xEE, 0xEE};
    }
    EXPECT_TRUE(device->Purge());
    kernel.Join();  // the cancelled transfer is back

    uint8_t next[2] = {};
    EXPECT_EQ(device->StartRead(next, 2, n), IoState::Pending);
    ASSERT_TRUE(kernel.Complete(kIn, LIBUSB_TRANSFER_COMPLETED, {0x1D, 0x03}));
    EXPECT_EQ(device->Wait(IoDir::Read, 1000, n), IoState::Done);
    EXPECT_EQ(Bytes(next, next + 2), Bytes({0x1D, 0x03}));
}

// Unplugged (usbfs under a real kernel): the transfer in flight ends with
// LIBUSB_TRANSFER_ERROR and part of its bytes moved, not LIBUSB_TRANSFER_NO_DEVICE, and every
// later submit fails with LIBUSB_ERROR_NO_DEVICE. Both directions fail their request; none waits.
TEST_F(UsbDeviceTest, UnpluggedTransfersFailAndSoDoesEveryLaterOne) {
    struct Case {
        IoDir dir;
        uint8_t endpoint;
    };
    for (const Case& c : {Case{IoDir::Read, kIn}, Case{IoDir::Write, kOut}}) {
        SCOPED_TRACE(c.endpoint);
        {
            std::lock_guard<std::mutex> guard(kernel.lock);
            kernel.submitError = 0;
        }
        uint8_t buffer[8192] = {};
        uint32_t n = 0;
        ASSERT_EQ(Start(c.dir, buffer, sizeof buffer, n), IoState::Pending);
        ASSERT_TRUE(kernel.Complete(c.endpoint, LIBUSB_TRANSFER_ERROR, Bytes(6656, 0x55)));
        EXPECT_EQ(device->Wait(c.dir, 1000, n), IoState::Failed);
        {
            std::lock_guard<std::mutex> guard(kernel.lock);
            kernel.submitError = LIBUSB_ERROR_NO_DEVICE;
        }
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(Start(c.dir, buffer, sizeof buffer, n), IoState::Failed);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    }
}

// The tail of a reply that no request read stays in the printer until the host reads it (a
// USB gadget's IN endpoint keeps it, as a printer's buffer does): after the purge that starts
// the next exchange it must not come in as that exchange's echo.
TEST_F(UsbDeviceTest, PurgeDropsWhatThePrinterStillHolds) {
    Bytes tail(5000);
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(i);
    {
        std::lock_guard<std::mutex> guard(kernel.lock);
        kernel.held = tail;  // more than one read of the purge takes
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(device->Purge());
    const auto took = std::chrono::steady_clock::now() - t0;
    {
        std::lock_guard<std::mutex> guard(kernel.lock);
        EXPECT_TRUE(kernel.held.empty());
    }
    // It stops at the first read that brings nothing, well within its bound.
    EXPECT_LT(took, std::chrono::seconds(1));

    uint8_t echo[3] = {};
    uint32_t n = 0;
    ASSERT_EQ(device->StartRead(echo, 3, n), IoState::Pending);
    ASSERT_TRUE(kernel.Complete(kIn, LIBUSB_TRANSFER_COMPLETED, {0x1D, 0x03, 0x0D}));
    EXPECT_EQ(device->Wait(IoDir::Read, 1000, n), IoState::Done);
    EXPECT_EQ(Bytes(echo, echo + 3), Bytes({0x1D, 0x03, 0x0D}));
}

}  // namespace
}  // namespace prnctrl::test

#endif
