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
#include <thread>

namespace prnctrl {

DeviceError DeviceErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return DeviceError::None;
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return DeviceError::NotConnected;
        case EACCES:
        case EPERM:
            return DeviceError::AccessDenied;
        case EBUSY:
            return DeviceError::Busy;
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

FdDevice::FdDevice(int fd) : fd_(fd) {
    for (int& w : wake_) w = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    tty_ = fd_ >= 0 && isatty(fd_) == 1;
}

FdDevice::~FdDevice() {
    FdDevice::Cancel();
    for (int w : wake_) {
        if (w >= 0) close(w);
    }
    if (fd_ >= 0) close(fd_);
}

void FdDevice::ProgressLocked(IoDir dir) {
    Request& r = requests_[static_cast<int>(dir)];
    while (r.active && !r.failed && r.done < r.length) {
        ssize_t n;
        if (dir == IoDir::Read) {
            n = read(fd_, r.readBuffer + r.done, r.length - r.done);
        } else {
            n = write(fd_, r.writeBuffer + r.done, r.length - r.done);
        }
        if (n > 0) {
            r.done += static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0) {
            // A raw tty with nothing waiting reads 0; anything else at its end is gone.
            if (dir == IoDir::Read && !tty_) r.failed = true;
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) r.failed = true;
        return;
    }
}

IoState FdDevice::StateLocked(IoDir dir, uint32_t& transferred) {
    Request& r = requests_[static_cast<int>(dir)];
    if (!r.active) return IoState::Failed;
    if (r.failed) {
        r.active = false;
        return IoState::Failed;
    }
    if (r.done < r.length) return IoState::Pending;
    r.active = false;
    transferred = r.done;
    return IoState::Done;
}

IoState FdDevice::StartRead(uint8_t* buffer, uint32_t length, uint32_t& transferred) {
    std::lock_guard<std::mutex> guard(lock_);
    Request& r = requests_[0];
    if (r.active || fd_ < 0) return IoState::Failed;
    r = Request{true, false, buffer, nullptr, length, 0};
    ProgressLocked(IoDir::Read);
    return StateLocked(IoDir::Read, transferred);
}

IoState FdDevice::StartWrite(const uint8_t* buffer, uint32_t length, uint32_t& transferred) {
    std::lock_guard<std::mutex> guard(lock_);
    Request& r = requests_[1];
    if (r.active || fd_ < 0) return IoState::Failed;
    r = Request{true, false, nullptr, buffer, length, 0};
    ProgressLocked(IoDir::Write);
    return StateLocked(IoDir::Write, transferred);
}

IoState FdDevice::Query(IoDir dir, uint32_t& transferred) {
    std::lock_guard<std::mutex> guard(lock_);
    ProgressLocked(dir);
    return StateLocked(dir, transferred);
}

bool FdDevice::DrainWake(IoDir dir) {
    uint64_t value = 0;
    return read(wake_[static_cast<int>(dir)], &value, sizeof value) == sizeof value;
}

IoState FdDevice::Wait(IoDir dir, uint32_t timeoutMs, uint32_t& transferred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ProgressLocked(dir);
            const IoState state = StateLocked(dir, transferred);
            if (state != IoState::Pending) return state;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd fds[2] = {
            {fd_, static_cast<short>(dir == IoDir::Read ? POLLIN : POLLOUT), 0},
            {wake_[static_cast<int>(dir)], POLLIN, 0},
        };
        const int ready = poll(fds, 2, static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno != EINTR) {
            std::lock_guard<std::mutex> guard(lock_);
            requests_[static_cast<int>(dir)].failed = true;
            return StateLocked(dir, transferred);
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            DrainWake(dir);
            std::lock_guard<std::mutex> guard(lock_);
            ProgressLocked(dir);
            return StateLocked(dir, transferred);
        }
        if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) &&
            !(fds[0].revents & (POLLIN | POLLOUT))) {
            // The far end is gone (a hung-up tty or a closed peer) and nothing is left to move.
            std::lock_guard<std::mutex> guard(lock_);
            ProgressLocked(dir);
            Request& r = requests_[static_cast<int>(dir)];
            if (r.active && r.done < r.length) r.failed = true;
            return StateLocked(dir, transferred);
        }
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline) {
            std::lock_guard<std::mutex> guard(lock_);
            ProgressLocked(dir);
            return StateLocked(dir, transferred);
        }
    }
}

void FdDevice::Wake(IoDir dir) {
    const uint64_t one = 1;
    const ssize_t n = write(wake_[static_cast<int>(dir)], &one, sizeof one);
    (void)n;  // a full counter already wakes
}

void FdDevice::Cancel() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_[0].active = false;
    requests_[1].active = false;
}

void FdDevice::CancelRequest(IoDir dir, uint32_t& transferred) {
    std::lock_guard<std::mutex> guard(lock_);
    Request& r = requests_[static_cast<int>(dir)];
    transferred = r.active ? r.done : 0;
    r.active = false;
}

bool FdDevice::Flush() {
    if (fd_ < 0) return false;
    if (tty_) {
        // tcdrain could block for good on a line held by flow control; wait a bounded time.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlushLimitMs);
        for (;;) {
            int queued = 0;
            if (ioctl(fd_, TIOCOUTQ, &queued) != 0) return false;
            if (queued <= 0) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    struct stat st {};
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) return fsync(fd_) == 0;
    return true;  // sockets and pipes hold nothing back
}

bool FdDevice::Purge() {
    Cancel();
    if (fd_ < 0) return false;
    if (tty_) return tcflush(fd_, TCIOFLUSH) == 0;
    return true;
}

bool FdDevice::Control(DeviceRequest, const uint8_t*, uint32_t, uint8_t*, uint32_t& outSize,
                       DeviceError& error) {
    outSize = 0;
    error = DeviceError::NotSupported;
    return false;
}

}  // namespace prnctrl
