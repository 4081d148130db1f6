#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/device.h"

namespace prnctrl {

// The system calls a descriptor device makes on its descriptor. Tests put fakes in their place to
// show what the device does with answers that only real hardware gives.
struct FdCalls {
    ssize_t (*read)(int fd, void* buffer, size_t length);
    ssize_t (*write)(int fd, const void* buffer, size_t length);
    int (*ioctl)(int fd, unsigned long request, void* argument);
};

// read(2), write(2) and ioctl(2) themselves.
const FdCalls& SystemFdCalls();

// A device on a non-blocking file descriptor (a tty, a socket, a pipe, a device node). A read
// completes when its whole length has arrived and a write when all its bytes are taken, as a
// Windows serial request with zero time-outs does; waits use poll() on the descriptor and on one
// eventfd per direction for Wake. Serial and printer devices derive from it to add their line
// settings (Serial) and driver requests (Control).
//
// Every wait ends at its deadline, whatever poll() reports. A descriptor that hangs up (POLLHUP,
// POLLERR, a read of 0 bytes, EIO) fails the outstanding request: the device is gone.
class FdDevice : public IDevice {
public:
    // Takes over fd, which must be open and non-blocking.
    explicit FdDevice(int fd, const FdCalls& calls = SystemFdCalls());
    ~FdDevice() override;
    FdDevice(const FdDevice&) = delete;
    FdDevice& operator=(const FdDevice&) = delete;

    // False when the wake descriptors could not be made; such a device must not be used.
    bool Valid() const { return fd_ >= 0 && wake_[0] >= 0 && wake_[1] >= 0; }

    IoState StartRead(uint8_t* buffer, uint32_t length, uint32_t& transferred) override;
    IoState StartWrite(const uint8_t* buffer, uint32_t length, uint32_t& transferred) override;
    uint32_t TryRead(uint8_t* buffer, uint32_t length) override;
    uint32_t TryWrite(const uint8_t* buffer, uint32_t length) override;
    bool CanWaitInput() const override { return pollDescriptor_; }
    InputWait WaitInput(uint32_t timeoutMs) override;
    IoState Query(IoDir dir, uint32_t& transferred) override;
    IoState Wait(IoDir dir, uint32_t timeoutMs, uint32_t& transferred) override;
    IoState WaitMicros(IoDir dir, uint64_t timeoutUs, uint32_t& transferred) override;
    void Wake(IoDir dir) override;
    void ClearWake(IoDir dir) override;
    void Cancel() override;
    void CancelRequest(IoDir dir, uint32_t& transferred) override;
    // What the descriptor took (or gave) so far, as of the owner's last wait or query.
    bool Progress(IoDir dir, uint32_t& moved) override;
    // A tty: waits (bounded) until its output queue has gone out; a regular file: fsync.
    bool Flush() override;
    // A tty: tcflush of both queues, and what a read took in ahead. Ends both requests in any
    // case: their owners find them Aborted, with the bytes they had moved.
    bool Purge() override;

    int Fd() const { return fd_; }
    bool IsTty() const { return tty_; }
    // The path the trace names the device by.
    void SetName(std::string name) { name_ = std::move(name); }
    const std::string& Name() const { return name_; }

    // How long Flush waits for a tty's output to drain.
    static constexpr uint32_t kFlushLimitMs = 2000;
    // A descriptor that poll() calls ready but that then moves nothing is left alone this long,
    // so that such a wait does not spin.
    static constexpr uint32_t kIdleReadyRestMs = 10;
    // How often a wait tries the transfer again on a descriptor whose poll() says nothing.
    static constexpr uint32_t kBlindWaitSliceMs = 20;

protected:
    const FdCalls& Calls() const { return calls_; }
    // For a descriptor whose poll() tells nothing about its data (ppdev reports interrupts):
    // waits then try the transfer every kBlindWaitSliceMs and poll only for Wake.
    void StopPollingDescriptor() { pollDescriptor_ = false; }

private:
    struct Request {
        bool active = false;
        bool failed = false;
        uint8_t* readBuffer = nullptr;
        const uint8_t* writeBuffer = nullptr;
        uint32_t length = 0;
        uint32_t done = 0;
        bool idle = false;                              // the last try moved nothing
        int error = 0;                                  // errno of the failure
        std::chrono::steady_clock::time_point start{};  // kept only while tracing transfers
        bool aborted = false;  // ended by a purge; its owner has not looked yet
    };
    // Moves what the descriptor allows; the caller holds lock_. True when any byte moved.
    bool ProgressLocked(IoDir dir);
    IoState WaitUntil(IoDir dir, std::chrono::steady_clock::time_point deadline,
                      uint32_t& transferred);
    // One try of a request that is not left outstanding; the bytes it moved.
    uint32_t TryLocked(IoDir dir, uint8_t* readBuffer, const uint8_t* writeBuffer, uint32_t length);
    // Done or Failed end the request; Pending leaves it. The caller holds lock_.
    IoState StateLocked(IoDir dir, uint32_t& transferred);
    bool DrainWake(IoDir dir);
    // A request that ended (Done or Failed), in the trace.
    void TraceEndLocked(IoDir dir, const Request& r, bool ok) const;

    int fd_;
    const FdCalls calls_;
    // A tty's short reads take what the line holds, up to this much, in one call: reads of a
    // byte at a time then cost no call per byte. Kept for the next read; a purge drops it.
    std::array<uint8_t, 256> ahead_{};
    uint32_t aheadStart_ = 0;
    uint32_t aheadEnd_ = 0;
    // A tty's line held nothing more at the last read or purge (StartRead).
    bool inputDrained_ = false;
    int wake_[2] = {-1, -1};
    // A wake written and not yet drained: ClearWake costs a call only then.
    std::atomic<bool> wakePending_[2] = {false, false};
    bool tty_ = false;
    bool pollDescriptor_ = true;
    std::string name_;
    std::mutex lock_;
    Request requests_[2];
};

// Maps an errno value of I/O or of a driver request to the device error the ports report. A
// device that is missing there (ENOENT, ENXIO, ENODEV) has gone away.
DeviceError DeviceErrorFromErrno(int error);
// The same for the errno of open(): there the missing device is one that is not connected.
DeviceError OpenErrorFromErrno(int error);

}  // namespace prnctrl
