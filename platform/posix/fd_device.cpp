/*
 * Runs at most one outstanding read and one outstanding write on a non-blocking descriptor, each
 * in its own Request under lock_. StartRead and StartWrite fill the request, ProgressLocked moves
 * bytes for it, and StateLocked turns its flags into a result and ends it. Wait and WaitMicros
 * repeat these two steps around ppoll, which runs without the lock so that other threads can call
 * Wake, Cancel or Purge meanwhile. The caller's buffer is used until the request has ended, so it
 * must live that long. Short tty reads pass through a small buffer that later reads empty first.
 */
#include "platform/posix/fd_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/trace.h"

namespace prnctrl {

namespace {

ssize_t SystemRead(int fd, void* buffer, size_t length) {
    return read(fd, buffer, length);
}
ssize_t SystemWrite(int fd, const void* buffer, size_t length) {
    return write(fd, buffer, length);
}
// ioctl is variadic, so its own address does not fit the table's pointer type; this gives it a
// fixed signature.
int SystemIoctl(int fd, unsigned long request, void* argument) {
    return ioctl(fd, request, argument);
}

}  // namespace

const FdCalls& SystemFdCalls() {
    static const FdCalls calls{SystemRead, SystemWrite, SystemIoctl};
    return calls;
}

DeviceError DeviceErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return DeviceError::None;
        case EACCES:
        case EPERM:
            return DeviceError::AccessDenied;
        case EBUSY:
            return DeviceError::Busy;
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case EIO:
        case EPIPE:
        case ECONNRESET:
            return DeviceError::Gone;
        case ENOTTY:
        case EINVAL:
        case ENOSYS:
        case EOPNOTSUPP:
            return DeviceError::NotSupported;
        default:
            return DeviceError::Other;
    }
}

DeviceError OpenErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return DeviceError::NotConnected;
        default:
            return DeviceErrorFromErrno(error);
    }
}

// Each direction has its own eventfd, so waking the reader does not disturb a wait for the writer.
// A failed eventfd leaves -1 in wake_, which Valid() reports.
FdDevice::FdDevice(int fd, const FdCalls& calls) : fd_(fd), calls_(calls) {
    for (int& w : wake_) w = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    tty_ = fd_ >= 0 && isatty(fd_) == 1;
}

// No wait may still be running here, since the descriptors it polls are closed.
FdDevice::~FdDevice() {
    FdDevice::Cancel();
    for (int w : wake_) {
        if (w >= 0) close(w);
    }
    if (fd_ >= 0) {
        const bool ok = close(fd_) == 0;
        TraceCall(ok, "close(%s) = %s", name_.c_str(), TraceResult(ok, errno).c_str());
    }
}

// Repeats the transfer until the request is complete, has failed, or the descriptor gives or takes
// nothing more. An inactive, failed or aborted request is left alone, so calling this again after
// the end does no harm. Bytes moved before a failure stay counted in r.done.
bool FdDevice::ProgressLocked(IoDir dir) {
    Request& r = requests_[static_cast<int>(dir)];
    bool moved = false;
    while (r.active && !r.failed && !r.aborted && r.done < r.length) {
        const uint32_t need = r.length - r.done;
        ssize_t n;
        if (dir == IoDir::Read) {
            if (aheadEnd_ > aheadStart_) {
                const uint32_t k = std::min(aheadEnd_ - aheadStart_, need);
                std::memcpy(r.readBuffer + r.done, ahead_.data() + aheadStart_, k);
                r.done += k;
                aheadStart_ += k;
                if (aheadStart_ == aheadEnd_) aheadStart_ = aheadEnd_ = 0;
                moved = true;
                continue;
            }
            // The read-ahead buffer is empty here, so it can be filled from its start. For a
            // 1-byte request on a tty holding 14 bytes, the call asks for 256 and gets 14; the
            // next pass copies 1 to the caller, and the other 13 serve later reads without a call.
            // A need of 256 or more goes straight to the caller's buffer.
            const bool intoAhead = tty_ && need < ahead_.size();
            const size_t asked = intoAhead ? ahead_.size() : need;
            n = calls_.read(fd_, intoAhead ? ahead_.data() : r.readBuffer + r.done, asked);
            // A tty's read takes all the line holds, up to what it asks: fewer, and the line
            // held no more.
            if (tty_) inputDrained_ = n < 0 || static_cast<size_t>(n) < asked;
            if (intoAhead && n > 0) {
                aheadEnd_ = static_cast<uint32_t>(n);
                continue;
            }
        } else {
            n = calls_.write(fd_, r.writeBuffer + r.done, need);
        }
        if (n > 0) {
            r.done += static_cast<uint32_t>(n);
            moved = true;
            continue;
        }
        if (n == 0) {
            // The end of the data: a peer that closed, or a tty that hung up (with nothing
            // waiting, a raw tty with VMIN 1 says EAGAIN). A write of 0 only took nothing yet.
            if (dir == IoDir::Read) r.failed = true;
            return moved;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            r.failed = true;
            r.error = errno;
        } else {
            // Idle is set only when this whole call moved nothing. WaitUntil then starts with the
            // poll instead of another try.
            r.idle = !moved;
        }
        return moved;
    }
    return moved;
}

// Reports an end once: it clears active, and a later look at the same request gives Failed.
// Aborted is tested first, so a purged request is reported as such even if it is complete or
// failed. Transferred is set for Done and Aborted only. With length 8, done 5 is Pending and done
// 8 is Done; a length of 0 is Done at once.
IoState FdDevice::StateLocked(IoDir dir, uint32_t& transferred) {
    Request& r = requests_[static_cast<int>(dir)];
    if (!r.active) return IoState::Failed;
    if (r.aborted) {
        r.active = false;
        transferred = r.done;
        return IoState::Aborted;
    }
    if (r.failed) {
        r.active = false;
        if (Tracing(TraceLevel::Errors)) TraceEndLocked(dir, r, false);
        return IoState::Failed;
    }
    if (r.done < r.length) return IoState::Pending;
    r.active = false;
    transferred = r.done;
    if (Tracing(TraceLevel::Transfers)) TraceEndLocked(dir, r, true);
    return IoState::Done;
}

void FdDevice::TraceEndLocked(IoDir dir, const Request& r, bool ok) const {
    const char* call = dir == IoDir::Read ? "read" : "write";
    const uint8_t* bytes = dir == IoDir::Read ? r.readBuffer : r.writeBuffer;
    long long ms = -1;
    // A start that was not taken, as when tracing was turned on during the request, is shown as -1
    // ms.
    if (r.start != std::chrono::steady_clock::time_point{}) {
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - r.start)
                 .count();
    }
    const std::string shown =
        Tracing(TraceLevel::Transfers) ? ": " + TraceBytes(bytes, r.done) : std::string();
    if (ok) {
        TraceLine("%s(%s, %u) = %u in %lld ms%s", call, name_.c_str(), r.length, r.done, ms,
                  r.done != 0 ? shown.c_str() : "");
    } else {
        const std::string why = r.error != 0 ? TraceResult(false, r.error) : "hung up";
        TraceLine("%s(%s, %u) = %s after %u bytes%s", call, name_.c_str(), r.length, why.c_str(),
                  r.done, r.done != 0 ? shown.c_str() : "");
    }
}

IoState FdDevice::StartRead(uint8_t* buffer, uint32_t length, uint32_t& transferred) {
    std::lock_guard<std::mutex> guard(lock_);
    Request& r = requests_[0];
    if (r.active || fd_ < 0) return IoState::Failed;
    // The members not listed take their defaults, which clears idle, error, start and aborted left
    // by the request before.
    r = Request{true, false, buffer, nullptr, length, 0};
    if (Tracing(TraceLevel::Errors)) r.start = std::chrono::steady_clock::now();
    // A tty whose line held nothing more at the last look (a reply asked for just after its
    // request, as a rule) is first waited on: a try now would cost a call that finds nothing.
    // Its wait (Wait) takes what is there as soon as poll() says so, at once if it came meanwhile.
    if (inputDrained_ && pollDescriptor_ && aheadStart_ == aheadEnd_ && length != 0) {
        r.idle = true;
        return IoState::Pending;
    }
    ProgressLocked(IoDir::Read);
    return StateLocked(IoDir::Read, transferred);
}

IoState FdDevice::StartWrite(const uint8_t* buffer, uint32_t length, uint32_t& transferred) {
    std::lock_guard<std::mutex> guard(lock_);
    Request& r = requests_[1];
    if (r.active || fd_ < 0) return IoState::Failed;
    r = Request{true, false, nullptr, buffer, length, 0};
    if (Tracing(TraceLevel::Errors)) r.start = std::chrono::steady_clock::now();
    ProgressLocked(IoDir::Write);
    return StateLocked(IoDir::Write, transferred);
}

// Gives 0 while a request of this direction is outstanding, so that its bytes are not taken out of
// order. A failure shows only as a short count: the failed flag goes with the request, and the
// next one starts without it.
uint32_t FdDevice::TryLocked(IoDir dir, uint8_t* readBuffer, const uint8_t* writeBuffer,
                             uint32_t length) {
    Request& r = requests_[static_cast<int>(dir)];
    if (r.active || fd_ < 0 || length == 0) return 0;
    // While transfers are traced this short way is not taken, so that these bytes reach the trace
    // through TraceEndLocked.
    if (dir == IoDir::Read && aheadEnd_ - aheadStart_ >= length &&
        !Tracing(TraceLevel::Transfers)) {
        // All of it was taken in ahead: no call, and no request to make.
        std::memcpy(readBuffer, ahead_.data() + aheadStart_, length);
        aheadStart_ += length;
        if (aheadStart_ == aheadEnd_) aheadStart_ = aheadEnd_ = 0;
        return length;
    }
    r = Request{true, false, readBuffer, writeBuffer, length, 0};
    if (Tracing(TraceLevel::Transfers)) r.start = std::chrono::steady_clock::now();
    ProgressLocked(dir);
    r.active = false;
    if (r.done != 0 && Tracing(TraceLevel::Transfers)) TraceEndLocked(dir, r, true);
    return r.done;
}

uint32_t FdDevice::TryRead(uint8_t* buffer, uint32_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    return TryLocked(IoDir::Read, buffer, nullptr, length);
}

uint32_t FdDevice::TryWrite(const uint8_t* buffer, uint32_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    return TryLocked(IoDir::Write, nullptr, buffer, length);
}

// Takes no bytes and does not drain the wake: its eventfd stays readable, and later waits return
// Woken until ClearWake or a request's wait drains it. A wake is tested before the input, so it
// wins when both are there.
InputWait FdDevice::WaitInput(uint32_t timeoutMs) {
    const int d = static_cast<int>(IoDir::Read);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (fd_ < 0) return InputWait::Woken;
        if (aheadEnd_ > aheadStart_) return InputWait::Ready;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Rounded up: with 0.4 ms left, rounding down would poll for 0 ms and report the time-out
        // too early.
        const long long waitMs =
            now >= deadline ? 0
                            : std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd fds[2] = {{wake_[d], POLLIN, 0}, {fd_, POLLIN, 0}};
        const int ready = poll(fds, 2, static_cast<int>(waitMs));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[0].revents & POLLIN)) return InputWait::Woken;
        // A hung-up line reports itself ready as well: the try that follows finds nothing.
        return ready == 0 ? InputWait::TimedOut : InputWait::Ready;
    }
}

IoState FdDevice::Query(IoDir dir, uint32_t& transferred) {
    std::lock_guard<std::mutex> guard(lock_);
    ProgressLocked(dir);
    return StateLocked(dir, transferred);
}

bool FdDevice::DrainWake(IoDir dir) {
    // The flag is cleared before the counter is read. A Wake that falls between the two leaves the
    // flag set, which costs ClearWake one read that finds nothing. In the other order its flag
    // would be wiped. The read sets the counter to 0, so several wakes count as one.
    wakePending_[static_cast<int>(dir)].store(false);
    uint64_t value = 0;
    return read(wake_[static_cast<int>(dir)], &value, sizeof value) == sizeof value;
}

IoState FdDevice::Wait(IoDir dir, uint32_t timeoutMs, uint32_t& transferred) {
    // The time-out becomes a fixed deadline once, so signals and repeated polls in the loop do not
    // lengthen it.
    return WaitUntil(dir, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                     transferred);
}

IoState FdDevice::WaitMicros(IoDir dir, uint64_t timeoutUs, uint32_t& transferred) {
    return WaitUntil(dir, std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs),
                     transferred);
}

// Each pass tries the transfer, looks at the state, and only then tests the deadline, so bytes
// that came during the last poll are still taken. If poll() said ready but the try moved nothing,
// the next poll leaves the descriptor out and rests for up to kIdleReadyRestMs; otherwise it would
// return at once, over and over. A descriptor that is not polled is tried again every
// kBlindWaitSliceMs instead.
IoState FdDevice::WaitUntil(IoDir dir, std::chrono::steady_clock::time_point deadline,
                            uint32_t& transferred) {
    const int d = static_cast<int>(dir);
    bool readyReported = false;
    bool first = true;
    for (;;) {
        bool readyButIdle = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // A request whose last try found the descriptor empty (or full) is not tried again
            // before poll() says it is ready: that try would only cost a call.
            const bool skipTry = first && pollDescriptor_ && requests_[d].idle;
            first = false;
            const bool moved = skipTry ? false : ProgressLocked(dir);
            const IoState state = StateLocked(dir, transferred);
            if (state != IoState::Pending) return state;
            readyButIdle = readyReported && !moved;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return IoState::Pending;
        // To the microsecond (ppoll), so that a limit is not overrun by up to a millisecond.
        auto wait = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        const bool watchDescriptor = pollDescriptor_ && !readyButIdle;
        if (!pollDescriptor_) {
            wait = std::min<std::chrono::microseconds>(
                wait, std::chrono::milliseconds(kBlindWaitSliceMs));
        } else if (readyButIdle) {
            wait = std::min<std::chrono::microseconds>(wait,
                                                       std::chrono::milliseconds(kIdleReadyRestMs));
        }
        // Splits microseconds into seconds and nanoseconds: 1500000 gives 1 s and 500000000 ns,
        // which keeps the second field below one second as ppoll requires.
        const timespec relative{static_cast<time_t>(wait.count() / 1000000),
                                static_cast<long>(wait.count() % 1000000) * 1000};
        pollfd fds[2] = {
            {wake_[d], POLLIN, 0},
            {fd_, static_cast<short>(dir == IoDir::Read ? POLLIN : POLLOUT), 0},
        };
        const int ready = ppoll(fds, watchDescriptor ? 2 : 1, &relative, nullptr);
        readyReported = false;
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::lock_guard<std::mutex> guard(lock_);
            // Another poll would probably fail in the same way, so the request is ended rather
            // than the loop run again.
            requests_[d].failed = true;
            return StateLocked(dir, transferred);
        }
        // A wake ends the wait after one more try, so Pending can come back before the deadline. A
        // caller must not take Pending as proof that the time has run out.
        if (fds[0].revents & POLLIN) {
            DrainWake(dir);
            std::lock_guard<std::mutex> guard(lock_);
            ProgressLocked(dir);
            return StateLocked(dir, transferred);
        }
        if (!watchDescriptor || fds[1].revents == 0) continue;
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Hung up (a tty whose line or far end went away, a closed peer): what is still
            // waiting is taken, and then the request fails.
            std::lock_guard<std::mutex> guard(lock_);
            ProgressLocked(dir);
            Request& r = requests_[d];
            // Active is asked again because Cancel may have ended the request during the poll.
            // With 10 bytes wanted and 4 left on the line, the request fails at 4; if all 10 were
            // there it is still Done.
            if (r.active && r.done < r.length) r.failed = true;
            return StateLocked(dir, transferred);
        }
        readyReported = true;
    }
}

// Takes no lock, so it does not wait for a transfer in progress. The wake is kept in the eventfd:
// given before a wait starts, it ends that wait at once.
void FdDevice::Wake(IoDir dir) {
    wakePending_[static_cast<int>(dir)].store(true);
    const uint64_t one = 1;
    const ssize_t n = write(wake_[static_cast<int>(dir)], &one, sizeof one);
    (void)n;  // a full counter already wakes
}

void FdDevice::ClearWake(IoDir dir) {
    if (wakePending_[static_cast<int>(dir)].load()) DrainWake(dir);
}

// The requests end without a result, so their owners get Failed at the next look. A wait asleep in
// poll is not woken by this and notices when its poll returns.
void FdDevice::Cancel() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_[0].active = false;
    requests_[1].active = false;
}

void FdDevice::CancelRequest(IoDir dir, uint32_t& transferred) {
    std::lock_guard<std::mutex> guard(lock_);
    Request& r = requests_[static_cast<int>(dir)];
    // The count is taken before the request ends, as it is the caller's only word on bytes that
    // have already moved. Without a request it is 0.
    transferred = r.active ? r.done : 0;
    if (r.active && Tracing(TraceLevel::Transfers)) {
        TraceLine("%s(%s, %u) cancelled after %u bytes%s%s", dir == IoDir::Read ? "read" : "write",
                  name_.c_str(), r.length, r.done, r.done != 0 ? ": " : "",
                  TraceBytes(dir == IoDir::Read ? r.readBuffer : r.writeBuffer, r.done).c_str());
    }
    r.active = false;
}

// Only reports the count and tries no transfer.
bool FdDevice::Progress(IoDir dir, uint32_t& moved) {
    std::lock_guard<std::mutex> guard(lock_);
    const Request& r = requests_[static_cast<int>(dir)];
    moved = r.active ? r.done : 0;
    return true;
}

bool FdDevice::Flush() {
    if (fd_ < 0) return false;
    if (tty_) {
        // tcdrain could block for good on a line held by flow control; wait a bounded time.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlushLimitMs);
        for (;;) {
            int queued = 0;
            if (calls_.ioctl(fd_, TIOCOUTQ, &queued) != 0) return false;
            // The queue is tested before the deadline, so output that drained during the last 5 ms
            // sleep still counts as flushed.
            if (queued <= 0) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    struct stat st {};
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) return fsync(fd_) == 0;
    return true;  // sockets and pipes hold nothing back
}

// An aborted request stays active until its owner looks and gets Aborted. Until then StartRead or
// StartWrite in that direction fails and TryRead or TryWrite gives 0. A wait asleep in poll is not
// woken, so it sees the purge when its poll returns.
bool FdDevice::Purge() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // As a purge on Windows: each owner's next look finds its request ended.
        for (Request& r : requests_) r.aborted = r.active;
        aheadStart_ = aheadEnd_ = 0;
    }
    if (fd_ < 0) return false;
    if (!tty_) return true;
    const bool ok = tcflush(fd_, TCIOFLUSH) == 0;
    if (ok) {
        std::lock_guard<std::mutex> guard(lock_);
        // The line was just emptied, so the next StartRead can leave out its first try and go
        // straight to waiting for the reply.
        inputDrained_ = true;
    }
    // Every command exchange purges: the result text is made only when it is traced.
    if (Tracing(ok ? TraceLevel::Calls : TraceLevel::Errors)) {
        TraceCall(ok, "tcflush(%s, both) = %s", name_.c_str(), TraceResult(ok, errno).c_str());
    }
    return ok;
}

}  // namespace prnctrl
