/*
 * Simulates a serial, parallel or USB device in memory, with the program's side and the printer's
 * side sharing one state object. Input queued by Feed is copied into a read request's buffer, and
 * written bytes go to a write handler or to a queue that TakeWritten empties. No thread moves
 * data: ProgressLocked does it inside the start, try, query and wait calls of the device side. One
 * mutex in the far end guards both sides, and its condition variable tells waiting calls to look
 * again. Functions ending in Locked expect that mutex to be held.
 */
#include "platform/memory/memory_device.h"

#include <algorithm>
#include <chrono>

namespace prnctrl {

MemoryFarEnd::MemoryFarEnd(DeviceKind kind) : kind_(kind) {}

// Only queues the bytes and wakes sleepers; they reach a buffer when the device side next looks.
// Feeding 10 bytes to a read of 4 leaves 6 queued for later reads.
void MemoryFarEnd::Feed(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    toDevice_.insert(toDevice_.end(), data, data + length);
    changed_.notify_all();
}

// Emptying the queue frees room under the write capacity, so the notify lets a blocked write go
// on. Bytes given to a write handler do not appear here.
std::vector<uint8_t> MemoryFarEnd::TakeWritten() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint8_t> out(fromDevice_.begin(), fromDevice_.end());
    fromDevice_.clear();
    changed_.notify_all();
    return out;
}

// Counts the bytes queued now, not all ever written: those already removed by TakeWritten no
// longer count. It takes nothing itself.
bool MemoryFarEnd::WaitWritten(size_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return fromDevice_.size() >= count; });
}

size_t MemoryFarEnd::PendingInput() const {
    std::lock_guard<std::mutex> guard(lock_);
    return toDevice_.size();
}

// takesAtOnce matters only to TryTransfer: when false, TryWrite moves nothing and the caller has
// to come through StartWrite.
void MemoryFarEnd::SetWriteHandler(WriteHandler handler, bool takesAtOnce) {
    std::lock_guard<std::mutex> guard(lock_);
    writeHandler_ = std::move(handler);
    handlerTakesAtOnce_ = takesAtOnce;
}

// The pointer is kept as it is and used after the lock is released, so the object must outlive
// every call made through the device. Null makes those calls fail with NotSupported.
void MemoryFarEnd::SetParallelLine(IParallelLine* line) {
    std::lock_guard<std::mutex> guard(lock_);
    parallelLine_ = line;
}

void MemoryFarEnd::SetUsbPrinter(IUsbPrinter* printer) {
    std::lock_guard<std::mutex> guard(lock_);
    usbPrinter_ = printer;
}

void MemoryFarEnd::SetDtrHandler(DtrHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    dtrHandler_ = std::move(handler);
}

void MemoryFarEnd::SetModemStatusHandler(ModemStatusHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    modemStatusHandler_ = std::move(handler);
}

// Zero means no limit. A capacity below what is already queued discards nothing; writes just move
// nothing until TakeWritten makes room. Paced writes do not look at this limit.
void MemoryFarEnd::SetWriteCapacity(size_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    writeCapacity_ = bytes;
    changed_.notify_all();
}

void MemoryFarEnd::SetLinePace(const LinePace& pace) {
    std::lock_guard<std::mutex> guard(lock_);
    pace_ = pace;
    // PacedRoomLocked divides by the packet size, so it must not be zero.
    if (pace_.packetBytes == 0) pace_.packetBytes = 1;
    paceTokens_ = 0;
    paceRefill_ = Clock::now();
    busyUntil_ = {};
    sinceBusy_ = 0;
    changed_.notify_all();
}

// Following the baud rate counts ten bits a byte whatever the configured format: 9600 baud gives
// 960 bytes a second. The floor of 1 keeps PacedRoomLocked from dividing by zero at rates below 10
// baud.
uint32_t MemoryFarEnd::PaceBytesPerSecondLocked() const {
    if (!pace_.followRate) return pace_.bytesPerSecond;
    return std::max<uint32_t>(config_.baudRate / 10, 1);
}

// Credit in bytes grows with time at the line's rate, up to capacity, and each grant is paid from
// it. The result is already charged, so the caller must move exactly that many bytes. next is set
// only when the result is 0, to the time worth trying again.
size_t MemoryFarEnd::PacedRoomLocked(size_t want, Clock::time_point now, Clock::time_point& next) {
    const double rate = PaceBytesPerSecondLocked();
    // At least 10 ms of the line at a time, so that a fast line is not taken a byte a call.
    const double capacity = std::max({static_cast<double>(pace_.bufferBytes),
                                      static_cast<double>(pace_.packetBytes), rate / 100});
    if (now < busyUntil_) {
        next = busyUntil_;
        return 0;
    }
    // Time spent in a busy pause earns no credit: counting starts at the end of the pause when
    // that is later than the last refill.
    const auto from = std::max(paceRefill_, busyUntil_);
    const double elapsed = std::chrono::duration<double>(now - from).count();
    paceTokens_ = std::min(capacity, paceTokens_ + std::max(elapsed, 0.0) * rate);
    paceRefill_ = now;
    // Whole packets, or the last bytes of the request.
    size_t room = static_cast<size_t>(paceTokens_) / pace_.packetBytes * pace_.packetBytes;
    // Rounding down to packets turns 150 bytes of credit into 128 with packets of 64. A tail
    // shorter than a packet goes as soon as the credit covers it; otherwise 20 last bytes would
    // wait for 64 bytes of credit.
    if (want < pace_.packetBytes && paceTokens_ >= static_cast<double>(want)) room = want;
    room = std::min(room, want);
    // Cuts the grant at the next pause: with a pause every 100 bytes and 90 sent since the last,
    // at most 10 go now. The difference is at least 1, because sinceBusy_ returns to 0 on reaching
    // the mark.
    if (pace_.busyEveryBytes != 0) {
        room = std::min<size_t>(room, pace_.busyEveryBytes - sinceBusy_);
    }
    // Works out when the missing credit will have been earned: for a packet of 64 with 16 in hand
    // at 960 bytes a second, 48 / 960 is 50 ms from now.
    if (room == 0) {
        const double need = static_cast<double>(std::min<size_t>(want, pace_.packetBytes));
        next = now + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>((need - paceTokens_) / rate));
        return 0;
    }
    paceTokens_ -= static_cast<double>(room);
    sinceBusy_ += room;
    // Dropping the leftover credit makes the line start again from nothing after the pause,
    // instead of with a burst.
    if (pace_.busyEveryBytes != 0 && sinceBusy_ >= pace_.busyEveryBytes) {
        sinceBusy_ = 0;
        paceTokens_ = 0;
        busyUntil_ = now + std::chrono::milliseconds(pace_.busyMs);
    }
    return room;
}

void MemoryFarEnd::SetDsr(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    dsr_ = on;
}

bool MemoryFarEnd::Dtr() const {
    std::lock_guard<std::mutex> guard(lock_);
    return dtr_;
}

SerialConfig MemoryFarEnd::Config() const {
    std::lock_guard<std::mutex> guard(lock_);
    return config_;
}

int MemoryFarEnd::ConfigWrites() const {
    std::lock_guard<std::mutex> guard(lock_);
    return configWrites_;
}

int MemoryFarEnd::ZeroTimeoutSets() const {
    std::lock_guard<std::mutex> guard(lock_);
    return zeroTimeoutSets_;
}

int MemoryFarEnd::Purges() const {
    std::lock_guard<std::mutex> guard(lock_);
    return purges_;
}

int MemoryFarEnd::ReadRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return readRequests_;
}

void MemoryFarEnd::SetReportAborted(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    reportAborted_ = on;
}

void MemoryFarEnd::FailModemLines(bool fail) {
    std::lock_guard<std::mutex> guard(lock_);
    failModemLines_ = fail;
}

void MemoryFarEnd::FailConfig(bool fail) {
    std::lock_guard<std::mutex> guard(lock_);
    failConfig_ = fail;
}

void MemoryFarEnd::FailFlush(bool fail) {
    std::lock_guard<std::mutex> guard(lock_);
    failFlush_ = fail;
}

bool MemoryFarEnd::IsOpen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return open_;
}

int MemoryFarEnd::OpenCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return opens_;
}

int MemoryFarEnd::WokenWaits() const {
    std::lock_guard<std::mutex> guard(lock_);
    return wokenWaits_;
}

// The notify makes sleeping calls look at gone_ at once: Wait then ends with Failed and WaitInput
// with Woken.
void MemoryFarEnd::Vanish() {
    std::lock_guard<std::mutex> guard(lock_);
    gone_ = true;
    changed_.notify_all();
}

// Queues, line settings and counters belong to the far end and so survive closing and reopening;
// requests and wake flags belong to this object and do not.
MemoryDevice::MemoryDevice(std::shared_ptr<MemoryFarEnd> far) : far_(std::move(far)) {
    std::lock_guard<std::mutex> guard(far_->lock_);
    far_->open_ = true;
    ++far_->opens_;
}

MemoryDevice::~MemoryDevice() {
    std::lock_guard<std::mutex> guard(far_->lock_);
    far_->open_ = false;
    far_->changed_.notify_all();
}

// Moves what can move now and returns true when the request is over. A lost device counts as over,
// and FinishLocked turns that into Failed. The lock is passed in because a paced write releases it
// around the handler, so state read before that call may have changed after it.
bool MemoryDevice::ProgressLocked(IoDir dir, std::unique_lock<std::mutex>& lock) {
    Request& r = requests_[static_cast<int>(dir)];
    if (far_->gone_) return true;
    if (dir == IoDir::Write && far_->PacedLocked()) {
        // The line takes what its pace allows; the printer sees it as it comes.
        MemoryFarEnd::Clock::time_point next{};
        const size_t room =
            far_->PacedRoomLocked(r.length - r.done, MemoryFarEnd::Clock::now(), next);
        // After a grant, next is still the clock's epoch, a time long past, so Wait looks again at
        // once instead of sleeping.
        pacedNext_ = next;
        // With no room the request is complete only if nothing was left to send, as with a
        // zero-length write.
        if (room == 0) return r.done == r.length;
        const uint8_t* from = r.writeBuffer + r.done;
        // Counted before the lock is released, so that Progress or CancelRequest called meanwhile
        // includes the bytes being handed over.
        r.done += static_cast<uint32_t>(room);
        if (far_->writeHandler_) {
            // Calling a copy lets SetWriteHandler replace the stored handler while this one runs.
            auto handler = far_->writeHandler_;
            lock.unlock();
            handler(from, room);
            lock.lock();
        } else {
            far_->fromDevice_.insert(far_->fromDevice_.end(), from, from + room);
            far_->changed_.notify_all();
        }
        // The request may have been cancelled while the lock was released; it then must not be
        // reported as complete.
        return r.active && r.done == r.length;
    }
    if (dir == IoDir::Read) {
        const size_t n = std::min<size_t>(far_->toDevice_.size(), r.length - r.done);
        std::copy_n(far_->toDevice_.begin(), n, r.readBuffer + r.done);
        far_->toDevice_.erase(far_->toDevice_.begin(),
                              far_->toDevice_.begin() + static_cast<long>(n));
        r.done += static_cast<uint32_t>(n);
    } else {
        size_t room = r.length - r.done;
        // With a capacity of 100 and 80 bytes queued, a write of 50 moves 20 and keeps 30 for
        // later. The comparison guards the unsigned subtraction when the capacity was lowered
        // below the queued amount.
        if (far_->writeCapacity_ != 0) {
            room = std::min(room, far_->writeCapacity_ > far_->fromDevice_.size()
                                      ? far_->writeCapacity_ - far_->fromDevice_.size()
                                      : size_t{0});
        }
        far_->fromDevice_.insert(far_->fromDevice_.end(), r.writeBuffer + r.done,
                                 r.writeBuffer + r.done + room);
        r.done += static_cast<uint32_t>(room);
        if (room != 0) far_->changed_.notify_all();
    }
    return r.done == r.length;
}

// Call only once the request is over or aborted. It frees the slot for the next request; on a lost
// device transferred is left untouched.
IoState MemoryDevice::FinishLocked(IoDir dir, uint32_t& transferred) {
    Request& r = requests_[static_cast<int>(dir)];
    r.active = false;
    if (far_->gone_) return IoState::Failed;
    transferred = r.done;
    if (r.aborted) {
        r.aborted = false;
        return IoState::Aborted;
    }
    return IoState::Done;
}

IoState MemoryDevice::StartRead(uint8_t* buffer, uint32_t length, uint32_t& transferred) {
    std::unique_lock<std::mutex> lock(far_->lock_);
    Request& r = requests_[0];
    if (r.active || far_->gone_) return IoState::Failed;
    ++far_->readRequests_;
    // Carrying woken over lets a Wake given before the start still end the first wait. The rest
    // starts fresh, including the count of bytes done.
    r = Request{true, buffer, nullptr, length, 0, r.woken};
    if (ProgressLocked(IoDir::Read, lock)) return FinishLocked(IoDir::Read, transferred);
    return IoState::Pending;
}

IoState MemoryDevice::StartWrite(const uint8_t* buffer, uint32_t length, uint32_t& transferred) {
    std::unique_lock<std::mutex> lock(far_->lock_);
    Request& r = requests_[1];
    if (r.active || far_->gone_) return IoState::Failed;
    // An unpaced handler takes the whole buffer before this returns, so such a write is never
    // Pending. The lock is released first so that the handler can call Feed with an answer; the
    // mutex is not recursive and would deadlock.
    if (far_->writeHandler_ && !far_->PacedLocked()) {
        auto handler = far_->writeHandler_;
        lock.unlock();
        handler(buffer, length);
        transferred = length;
        return IoState::Done;
    }
    r = Request{true, nullptr, buffer, length, 0, r.woken};
    if (ProgressLocked(IoDir::Write, lock)) return FinishLocked(IoDir::Write, transferred);
    return IoState::Pending;
}

// Borrows the direction's request slot for a single pass of ProgressLocked and then frees it, so
// whatever did not move is simply left to the caller. Being active meanwhile, the slot refuses a
// second transfer while a paced handler runs unlocked.
uint32_t MemoryDevice::TryTransfer(IoDir dir, uint8_t* readBuffer, const uint8_t* writeBuffer,
                                   uint32_t length) {
    std::unique_lock<std::mutex> lock(far_->lock_);
    Request& r = requests_[static_cast<int>(dir)];
    if (r.active || far_->gone_ || length == 0) return 0;
    if (dir == IoDir::Write && far_->writeHandler_ && !far_->handlerTakesAtOnce_) return 0;
    if (dir == IoDir::Write && far_->writeHandler_ && !far_->PacedLocked()) {
        // As StartWrite: the handler takes all at once.
        auto handler = far_->writeHandler_;
        lock.unlock();
        handler(writeBuffer, length);
        return length;
    }
    r = Request{true, readBuffer, writeBuffer, length, 0, r.woken};
    ProgressLocked(dir, lock);
    r.active = false;
    return far_->gone_ ? 0 : r.done;
}

// A wake wins over input that is already there, and the flag is read but not cleared: until
// ClearWake or a Wait takes it, further calls return Woken at once.
InputWait MemoryDevice::WaitInput(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(far_->lock_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (far_->gone_ || requests_[static_cast<int>(IoDir::Read)].woken) return InputWait::Woken;
        if (!far_->toDevice_.empty()) return InputWait::Ready;
        if (far_->changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return far_->toDevice_.empty() ? InputWait::TimedOut : InputWait::Ready;
        }
    }
}

uint32_t MemoryDevice::TryRead(uint8_t* buffer, uint32_t length) {
    return TryTransfer(IoDir::Read, buffer, nullptr, length);
}

uint32_t MemoryDevice::TryWrite(const uint8_t* buffer, uint32_t length) {
    return TryTransfer(IoDir::Write, nullptr, buffer, length);
}

IoState MemoryDevice::Query(IoDir dir, uint32_t& transferred) {
    std::unique_lock<std::mutex> lock(far_->lock_);
    const Request& r = requests_[static_cast<int>(dir)];
    if (!r.active) return IoState::Failed;
    // An aborted request is finished before ProgressLocked can run, so no byte moves after the
    // purge.
    if (r.aborted || ProgressLocked(dir, lock)) return FinishLocked(dir, transferred);
    return IoState::Pending;
}

IoState MemoryDevice::Wait(IoDir dir, uint32_t timeoutMs, uint32_t& transferred) {
    std::unique_lock<std::mutex> lock(far_->lock_);
    Request& r = requests_[static_cast<int>(dir)];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!r.active) return IoState::Failed;
        // Completion is looked at before the wake flag. If both are there the result is reported
        // and the wake stays for a later wait.
        if (r.aborted || ProgressLocked(dir, lock)) return FinishLocked(dir, transferred);
        if (r.woken) {
            r.woken = false;
            ++far_->wokenWaits_;
            return IoState::Pending;
        }
        // A paced write moves again when its line takes the next bytes.
        const bool paced = dir == IoDir::Write && far_->PacedLocked();
        const auto until = paced ? std::min(deadline, pacedNext_) : deadline;
        // Only reaching the caller's deadline ends the wait; reaching pacedNext_ goes round the
        // loop to move more bytes. The last look catches a completion that came with the time-out,
        // and makes a time-out of 0 work as a single check.
        if (far_->changed_.wait_until(lock, until) == std::cv_status::timeout &&
            until == deadline) {
            if (r.aborted || ProgressLocked(dir, lock)) return FinishLocked(dir, transferred);
            return IoState::Pending;
        }
    }
}

void MemoryDevice::Wake(IoDir dir) {
    std::lock_guard<std::mutex> guard(far_->lock_);
    requests_[static_cast<int>(dir)].woken = true;
    far_->changed_.notify_all();
}

void MemoryDevice::ClearWake(IoDir dir) {
    std::lock_guard<std::mutex> guard(far_->lock_);
    requests_[static_cast<int>(dir)].woken = false;
}

// The notify lets a Wait on another thread find its request inactive and return Failed.
void MemoryDevice::Cancel() {
    std::lock_guard<std::mutex> guard(far_->lock_);
    requests_[0].active = false;
    requests_[1].active = false;
    far_->changed_.notify_all();
}

void MemoryDevice::CancelRequest(IoDir dir, uint32_t& transferred) {
    std::lock_guard<std::mutex> guard(far_->lock_);
    Request& r = requests_[static_cast<int>(dir)];
    transferred = r.active ? r.done : 0;
    r.active = false;
    far_->changed_.notify_all();
}

// Reports the count as of the last look and moves nothing itself: bytes that Feed has queued since
// then are not included.
bool MemoryDevice::Progress(IoDir dir, uint32_t& moved) {
    std::lock_guard<std::mutex> guard(far_->lock_);
    const Request& r = requests_[static_cast<int>(dir)];
    moved = r.active ? r.done : 0;
    return true;
}

bool MemoryDevice::Flush() {
    std::lock_guard<std::mutex> guard(far_->lock_);
    return !far_->gone_ && !far_->failFlush_;
}

// Drops input not yet read, but keeps bytes the far end has already received. With reportAborted_
// an active request stays in its slot, so its owner gets Aborted and the count; otherwise the
// owner's next look returns Failed.
bool MemoryDevice::Purge() {
    std::lock_guard<std::mutex> guard(far_->lock_);
    for (Request& r : requests_) {
        if (far_->reportAborted_ && r.active) {
            r.aborted = true;  // it moves nothing more; its owner finds it ended
        } else {
            r.active = false;
        }
    }
    far_->toDevice_.clear();
    ++far_->purges_;
    far_->changed_.notify_all();
    return !far_->gone_;
}

// Returns the line with the lock already released, so its methods may call the far end without
// deadlocking. Null always comes with a reason in error: Gone or NotSupported.
IParallelLine* MemoryDevice::ParallelHandler(DeviceError& error) {
    std::lock_guard<std::mutex> guard(far_->lock_);
    error = DeviceError::None;
    if (far_->gone_) {
        error = DeviceError::Gone;
        return nullptr;
    }
    if (far_->parallelLine_ == nullptr) error = DeviceError::NotSupported;
    return far_->parallelLine_;
}

IUsbPrinter* MemoryDevice::UsbHandler(DeviceError& error) {
    std::lock_guard<std::mutex> guard(far_->lock_);
    error = DeviceError::None;
    if (far_->gone_) {
        error = DeviceError::Gone;
        return nullptr;
    }
    if (far_->usbPrinter_ == nullptr) error = DeviceError::NotSupported;
    return far_->usbPrinter_;
}

bool MemoryDevice::QueryStatus(ParallelStatus& status, DeviceError& error) {
    IParallelLine* line = ParallelHandler(error);
    return line != nullptr && line->QueryStatus(status, error);
}

bool MemoryDevice::Initialise(DeviceError& error) {
    IParallelLine* line = ParallelHandler(error);
    return line != nullptr && line->Initialise(error);
}

bool MemoryDevice::Negotiate(const Ieee1284Masks& wanted, Ieee1284Masks& granted,
                             DeviceError& error) {
    // Cleared first, so that granted is empty when there is no line to ask.
    granted = Ieee1284Masks{};
    IParallelLine* line = ParallelHandler(error);
    return line != nullptr && line->Negotiate(wanted, granted, error);
}

bool MemoryDevice::SetChannel(IoDir dir, uint8_t address, DeviceError& error) {
    IParallelLine* line = ParallelHandler(error);
    return line != nullptr && line->SetChannel(dir, address, error);
}

// One function serves both the parallel and the USB interface, which declare it alike, so the
// device's kind decides whom to ask. size becomes 0 only when there is no one to ask.
bool MemoryDevice::GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) {
    if (far_->kind_ == DeviceKind::Usb) {
        IUsbPrinter* printer = UsbHandler(error);
        if (printer != nullptr) return printer->GetDeviceId(buffer, size, error);
    } else {
        IParallelLine* line = ParallelHandler(error);
        if (line != nullptr) return line->GetDeviceId(buffer, size, error);
    }
    size = 0;
    return false;
}

bool MemoryDevice::GetPortStatus(uint8_t* buffer, uint32_t& size, DeviceError& error) {
    IUsbPrinter* printer = UsbHandler(error);
    if (printer != nullptr) return printer->GetPortStatus(buffer, size, error);
    size = 0;
    return false;
}

bool MemoryDevice::VendorRequest(uint8_t request, uint8_t value, DeviceError& error) {
    IUsbPrinter* printer = UsbHandler(error);
    return printer != nullptr && printer->VendorRequest(request, value, error);
}

IParallelLine* MemoryDevice::Parallel() {
    return far_->kind_ == DeviceKind::Parallel ? this : nullptr;
}

IUsbPrinter* MemoryDevice::UsbPrinter() {
    return far_->kind_ == DeviceKind::Usb ? this : nullptr;
}

ISerialLine* MemoryDevice::Serial() {
    return far_->kind_ == DeviceKind::Serial ? this : nullptr;
}

bool MemoryDevice::GetConfig(SerialConfig& config) {
    std::lock_guard<std::mutex> guard(far_->lock_);
    if (far_->failConfig_ || far_->gone_) return false;
    config = far_->config_;
    return true;
}

bool MemoryDevice::SetConfig(const SerialConfig& config) {
    std::lock_guard<std::mutex> guard(far_->lock_);
    if (far_->failConfig_ || far_->gone_) return false;
    far_->config_ = config;
    ++far_->configWrites_;
    return true;
}

bool MemoryDevice::SetZeroTimeouts() {
    std::lock_guard<std::mutex> guard(far_->lock_);
    ++far_->zeroTimeoutSets_;
    return !far_->gone_;
}

// The new state is stored before the handler runs, so a handler that reads Dtr sees it. It runs
// unlocked because Dtr takes the same mutex.
bool MemoryDevice::SetDtr(bool raised) {
    MemoryFarEnd::DtrHandler handler;
    {
        std::lock_guard<std::mutex> guard(far_->lock_);
        if (far_->failModemLines_ || far_->gone_) return false;
        far_->dtr_ = raised;
        handler = far_->dtrHandler_;
    }
    if (handler) handler(raised);
    return true;
}

bool MemoryDevice::GetModemStatus(ModemStatus& status) {
    MemoryFarEnd::ModemStatusHandler handler;
    {
        std::lock_guard<std::mutex> guard(far_->lock_);
        if (far_->failModemLines_ || far_->gone_) return false;
        status = ModemStatus{far_->dsr_};
        handler = far_->modemStatusHandler_;
    }
    // A handler's answer replaces the state set by SetDsr.
    if (handler) status = handler();
    return true;
}

// Adding a path again replaces its entry with a new far end; a device already open keeps the old
// one through its shared pointer.
std::shared_ptr<MemoryFarEnd> MemoryDeviceProvider::Add(const std::u16string& path,
                                                        DeviceKind kind) {
    std::lock_guard<std::mutex> guard(lock_);
    auto far = std::make_shared<MemoryFarEnd>(kind);
    devices_[path] = far;
    return far;
}

// Only stops later opens from finding the path. An open device goes on working; Vanish is what
// makes it fail.
void MemoryDeviceProvider::Remove(const std::u16string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    devices_.erase(path);
}

std::shared_ptr<MemoryFarEnd> MemoryDeviceProvider::Find(const std::u16string& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = devices_.find(path);
    return it == devices_.end() ? nullptr : it->second;
}

std::vector<std::u16string> MemoryDeviceProvider::OpenAttempts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return attempts_;
}

// Every attempt is recorded, including those that fail. The requested kind is not compared with
// the entry's: the kind given to Add decides which interfaces the device offers.
std::unique_ptr<IDevice> MemoryDeviceProvider::Open(const std::u16string& path, DeviceKind,
                                                    DeviceError& error) {
    std::shared_ptr<MemoryFarEnd> far;
    {
        std::lock_guard<std::mutex> guard(lock_);
        attempts_.push_back(path);
        auto it = devices_.find(path);
        if (it == devices_.end()) {
            error = DeviceError::NotConnected;
            return nullptr;
        }
        far = it->second;
    }
    // IsOpen takes the far end's mutex itself, so it has to be called outside the guarded block
    // below.
    if (far->IsOpen()) {  // opened exclusively
        error = DeviceError::Other;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(far->lock_);
        if (far->gone_) {
            error = DeviceError::Gone;
            return nullptr;
        }
    }
    error = DeviceError::None;
    return std::make_unique<MemoryDevice>(far);
}

}  // namespace prnctrl
