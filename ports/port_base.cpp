#include "ports/port_base.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace prnctrl {

CBPort::CBPort(Platform& platform, PortShared& shared, uint8_t portType)
    : platform_(platform), shared_(shared), portType_(portType) {
    ResetState();
}

CBPort::~CBPort() {
    if (!CBPort::ClosePort()) {
        // A thread that overran its stop wait still ends by itself: every wait of the threads
        // is bounded. Wait for it before the port's fields go away.
        for (ThreadBlock* b : {&reader_, &writer_}) {
            if (b->thread.joinable()) b->thread.join();
        }
        if (device_) device_->Cancel();
        device_.reset();
    }
}

void CBPort::ResetState() {
    receiver_ = nullptr;
    for (ThreadBlock* b : {&reader_, &writer_}) {
        b->stop.store(false);
        b->pause.store(false);
    }
    readTimeout_ = kDefaultPortTimeoutMs;
    writeTimeout_ = kDefaultPortTimeoutMs;
    portIndex_ = 1;
    lineValue_ = 0;
    status_.store(0);
    lastPosted_.store(kNoPostedStatus);
    expected_.store(0);
    writeMoved_.store(0);
    abortWrite_.store(false);
    {
        std::lock_guard<std::mutex> guard(rxLock_);
        rx_.Store(PortRing{shared_.receiveStorage.data(), kDefaultReceiveSize, 0, 0, 0, 0});
        ++rxGeneration_;
    }
    {
        std::lock_guard<std::mutex> guard(txLock_);
        tx_.Store(PortRing{shared_.transmitStorage.data(), kDefaultTransmitSize, 0, 0, 0, 0});
        ++txGeneration_;
    }
}

void CBPort::ApplyParams(const PortOpenParams* params) {
    ResetState();
    if (params == nullptr) return;
    portIndex_ = params->portIndex;
    receiver_ = params->receiver;
    if (params->receiveStorage != nullptr && params->receiveSize != 0) {
        std::lock_guard<std::mutex> guard(rxLock_);
        rx_.Store(PortRing{params->receiveStorage, params->receiveSize, 0, 0, 0, 0});
    }
    if (params->transmitStorage != nullptr && params->transmitSize != 0) {
        std::lock_guard<std::mutex> guard(txLock_);
        tx_.Store(PortRing{params->transmitStorage, params->transmitSize, 0, 0, 0, 0});
    }
    if (params->writeTimeout != 0) writeTimeout_ = params->writeTimeout;
    if (params->readTimeout != 0) readTimeout_ = params->readTimeout;
}

DeviceKind CBPort::KindOfPort() const {
    switch (portType_) {
        case kPortSerial:
            return DeviceKind::Serial;
        case kPortParallel:
            return DeviceKind::Parallel;
        default:
            return DeviceKind::Usb;
    }
}

bool CBPort::OpenDevice(const std::u16string& path, OpenOptions options) {
    if (device_) return false;  // never two devices on one port
    if (portType_ == kPortSerial || portType_ == kPortParallel) DetachPrintQueues();

    DeviceError error = DeviceError::None;
    std::unique_ptr<IDevice> device = platform_.devices.Open(path, KindOfPort(), error);
    bool result = false;
    if (device) {
        lastDeviceError_ = DeviceError::None;
        device_ = std::move(device);
        SetStatus(PS_READER_PAUSED | PS_WRITER_IDLE);
        if (options != OpenOptions::kKeepMode) {
            mode_.fetch_and(~(PM_LOCKED | PM_DIRECT));
            uint32_t set = 0;
            if (HasOption(options, OpenOptions::kDirect)) set |= PM_DIRECT;
            if (HasOption(options, OpenOptions::kLocked)) set |= PM_LOCKED;
            mode_.fetch_or(set);
        }
        if (Mode() & PM_DIRECT) {
            result = true;
        } else {
            result = StartThreads();
            // Leave nothing half open: a port without its threads cannot move a byte.
            if (!result) {
                if (StopThreads()) {
                    device_->Cancel();
                    device_.reset();
                } else {
                    closing_.store(true);
                }
            }
        }
    } else {
        lastDeviceError_ = error == DeviceError::None ? DeviceError::Other : error;
    }
    if (!savedQueues_.empty()) ReattachPrintQueues();
    open_.store(result, std::memory_order_release);
    return result;
}

bool CBPort::OpenPort(const PortOpenParams*, OpenOptions) {
    return false;
}

bool CBPort::TransferDirect(IoDir dir, uint8_t* readBuffer, const uint8_t* writeBuffer,
                            uint32_t length, uint32_t& count, uint32_t timeoutMs) {
    if (length == 0) return true;
    if (!device_) return false;
    uint32_t n = 0;
    IoState state = dir == IoDir::Read ? device_->StartRead(readBuffer, length, n)
                                       : device_->StartWrite(writeBuffer, length, n);
    bool stopped = false;
    if (state == IoState::Pending) {
        // The limit counts the line's time: the bytes of this transfer, and those still going
        // out ahead of them (counted in microseconds, so that a short transfer is not given a
        // whole millisecond more for each). A read's first byte has the time limit itself, as
        // the exchange's inactivity limit counts to the byte it waits for in both modes; the
        // bytes after it follow at the line's pace. A write's bytes all have to go out.
        const uint64_t lineUs = LineTimeUs(dir == IoDir::Read ? length - 1 : length);
        const uint64_t limitUs =
            static_cast<uint64_t>(timeoutMs) * 1000 + lineUs + static_cast<uint64_t>(LineBusyUs());
        // A read that its stop may end waits where WakeRead reaches it; writes go out whole.
        const bool stoppable = dir == IoDir::Read && readStop_;
        if (stoppable) BeginStoppableWait(*device_);
        // Wait on the completion itself, so that a transfer that completes is seen at once.
        // The deadline is kept to the microsecond: whole milliseconds would overrun it by up
        // to one.
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::microseconds(std::min<uint64_t>(limitUs, uint64_t{UINT32_MAX} * 1000));
        for (;;) {
            if (stoppable && readStop_()) {
                stopped = true;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            const uint64_t left =
                now >= deadline
                    ? 0
                    : static_cast<uint64_t>(
                          std::chrono::ceil<std::chrono::microseconds>(deadline - now).count());
            state = device_->WaitMicros(dir, left, n);
            // A wake without a stop (left over from an earlier use) only ends this wait early.
            if (state != IoState::Pending || left == 0) break;
        }
        if (stoppable) EndStoppableWait();
    }
    if (state == IoState::Done) {
        ClearStatus(PS_IO_ERROR);
        count = n;
        return true;
    }
    // Failed at its start, timed out or stopped. Bytes a cancelled request had already moved
    // are in (or went out of) the buffer: count says how many, although the transfer fails.
    if (state == IoState::Pending) {
        uint32_t partial = 0;
        device_->CancelRequest(dir, partial);
        count = std::min(partial, length);
    }
    // A stop is no fault of the line's.
    if (!stopped) SetStatus(PS_IO_ERROR);
    return false;
}

void CBPort::BeginStoppableWait(IDevice& device) {
    std::lock_guard<std::mutex> guard(stoppableLock_);
    // Only WakeRead wakes a direct read; what it left after an earlier wait is stale (dropped
    // only then: on some systems that is a call of its own). A wake from here on ends the wait,
    // and a stop asked before it is seen by the first look.
    if (readWoken_) device.ClearWake(IoDir::Read);
    readWoken_ = false;
    stoppableWait_ = &device;
}

void CBPort::EndStoppableWait() {
    std::lock_guard<std::mutex> guard(stoppableLock_);
    stoppableWait_ = nullptr;
}

void CBPort::WakeRead() {
    std::lock_guard<std::mutex> guard(stoppableLock_);
    if (stoppableWait_ == nullptr) return;
    stoppableWait_->Wake(IoDir::Read);
    readWoken_ = true;
}

bool CBPort::ReadPort(uint8_t* buffer, uint32_t length, uint32_t& count) {
    count = 0;
    if (!IsOpen()) return false;
    if (Mode() & PM_DIRECT) {
        return TransferDirect(IoDir::Read, buffer, nullptr, length, count, readTimeout_);
    }
    const int32_t held = rx_.Count();
    const uint32_t n = held > 0 ? std::min(static_cast<uint32_t>(held), length) : 0;
    if (n == 0) return true;
    uint8_t* storage = rx_.storage.load(std::memory_order_acquire);
    const uint32_t size = rx_.size.load(std::memory_order_acquire);
    uint32_t take = rx_.take.load(std::memory_order_relaxed);
    if (take >= size) take = 0;
    const uint32_t first = std::min(n, size - take);
    std::memcpy(buffer, storage + take, first);
    std::memcpy(buffer + first, storage, n - first);
    take += n;
    if (take >= size) take -= size;
    rx_.take.store(take, std::memory_order_relaxed);
    rx_.count.fetch_sub(static_cast<int32_t>(n), std::memory_order_acq_rel);
    count = n;
    // The reader's next notification reports what is still waiting.
    ClearLastPosted(PS_RX_DATA);
    Signal(Change::RxTaken);
    return true;
}

uint32_t CBPort::ReadHeld(uint8_t* buffer, uint32_t length) {
    if (length == 0 || !IsOpen() || !(Mode() & PM_DIRECT)) return 0;
    const uint32_t n = std::min(device_->TryRead(buffer, length), length);
    if (n != 0) ClearStatus(PS_IO_ERROR);  // a read that completed
    return n;
}

bool CBPort::WritePort(const uint8_t* buffer, uint32_t length, uint32_t& count) {
    count = 0;
    if (!IsOpen()) return false;
    if (Mode() & PM_DIRECT) {
        const int64_t started = LineNowUs();
        const bool ok = TransferDirect(IoDir::Write, nullptr, buffer, length, count, writeTimeout_);
        NoteLineWrite(count, started);
        return ok;
    }
    const uint32_t size = tx_.size.load(std::memory_order_acquire);
    const int32_t held = tx_.Count();
    const uint32_t room =
        held <= 0 ? size : (static_cast<uint32_t>(held) >= size ? 0 : size - held);
    const uint32_t n = std::min(room, length);
    if (n == 0) return true;
    uint8_t* storage = tx_.storage.load(std::memory_order_acquire);
    uint32_t fill = tx_.fill.load(std::memory_order_relaxed);
    if (fill >= size) fill = 0;
    const uint32_t first = std::min(n, size - fill);
    std::memcpy(storage + fill, buffer, first);
    std::memcpy(storage, buffer + first, n - first);
    fill += n;
    if (fill >= size) fill -= size;
    tx_.fill.store(fill, std::memory_order_relaxed);
    tx_.count.fetch_add(static_cast<int32_t>(n), std::memory_order_acq_rel);
    count = n;
    NoteLineWrite(n);
    // A paused writer sends nothing until it is resumed (or told to drain), which wakes it.
    if (!writer_.pause.load() || (Mode() & PM_DRAIN)) Signal(Change::TxAdded);
    return true;
}

void CBPort::PurgePort() {
    if (!IsOpen()) return;
    device_->Purge();
    // What the driver still held for the line is gone.
    lineQuietUs_.store(0);
}

int64_t CBPort::LineNowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t CBPort::LineBytesPerSecond() const {
    switch (portType_) {
        case kPortParallel:
            return kParallelFloorBytesPerSecond;
        case kPortUsb:
            return kUsbFloorBytesPerSecond;
        default:
            return kSerialFloorBytesPerSecond;
    }
}

uint32_t CBPort::LineTimeMs(uint64_t bytes) const {
    const uint64_t pace = std::max<uint32_t>(LineBytesPerSecond(), 1);
    return static_cast<uint32_t>(std::min<uint64_t>((bytes * 1000 + pace - 1) / pace, UINT32_MAX));
}

uint64_t CBPort::LineTimeUs(uint64_t bytes) const {
    const uint64_t pace = std::max<uint32_t>(LineBytesPerSecond(), 1);
    return (bytes * 1000000 + pace - 1) / pace;
}

uint32_t CBPort::LineBusyMs() const {
    return static_cast<uint32_t>((LineBusyUs() + 999) / 1000);
}

int64_t CBPort::LineBusyUs() const {
    const int64_t quiet = lineQuietUs_.load();
    // Nothing written yet: no clock to read.
    if (quiet == 0) return 0;
    const int64_t left = quiet - LineNowUs();
    return left <= 0 ? 0 : left;
}

void CBPort::NoteLineWrite(uint32_t bytes) {
    NoteLineWrite(bytes, LineNowUs());
}

void CBPort::NoteLineWrite(uint32_t bytes, int64_t startedUs) {
    if (bytes == 0) return;
    const uint64_t pace = std::max<uint32_t>(LineBytesPerSecond(), 1);
    const int64_t takes = static_cast<int64_t>(static_cast<uint64_t>(bytes) * 1000000 / pace);
    int64_t quiet = lineQuietUs_.load();
    while (!lineQuietUs_.compare_exchange_weak(quiet, std::max(quiet, startedUs) + takes)) {
    }
}

bool CBPort::ReopenPort(bool) {
    ClearBuffers(RingClear::kBoth);
    return true;
}

bool CBPort::ClosePort() {
    // Not open: nothing to close, and the module-wide request lengths belong to another port.
    if (!device_) return true;
    open_.store(false, std::memory_order_release);
    if (!StopThreads()) {
        // A thread may still use the device and the rings: they stay until it has ended.
        closing_.store(true);
        return false;
    }
    ReleaseDevice();
    return true;
}

bool CBPort::FinishClose() {
    if (!closing_.load()) return true;
    if (!reader_.ended.load() || !writer_.ended.load()) return false;
    StopThreads();  // both have ended: this only joins them
    ReleaseDevice();
    return true;
}

void CBPort::ReleaseDevice() {
    closing_.store(false);
    device_->Cancel();
    device_.reset();
    // Requests of the closed device are gone with it.
    shared_.readLength.store(0);
    shared_.writeLength.store(0);
    writeMoved_.store(0);
}

bool CBPort::SetLine(uint8_t) {
    return false;
}

void CBPort::ClearBuffers(RingClear which) {
    ChangeSet changed = 0;
    if (which == RingClear::kBoth || which == RingClear::kTransmit) {
        changed |= On(Change::TxTaken);
        std::lock_guard<std::mutex> guard(txLock_);
        ++txClears_;
        // Bytes a write under way is still sending stay held until it completes: the device
        // reads them from the storage, so new bytes must not be queued over them.
        const uint32_t inFlight = ThreadsRunning() ? shared_.writeLength.load() : 0;
        const uint32_t size = tx_.size.load(std::memory_order_relaxed);
        uint32_t take = tx_.take.load(std::memory_order_relaxed);
        if (inFlight == 0 || size == 0) {
            take = 0;
            tx_.take.store(0, std::memory_order_relaxed);
        } else if (take >= size) {
            take = 0;
        }
        tx_.fill.store(size == 0 ? 0 : (take + inFlight) % size, std::memory_order_relaxed);
        tx_.count.store(static_cast<int32_t>(inFlight), std::memory_order_release);
    }
    if (which == RingClear::kBoth || which == RingClear::kReceive) {
        changed |= On(Change::RxTaken);
        std::lock_guard<std::mutex> guard(rxLock_);
        rx_.count.store(0, std::memory_order_release);
        rx_.fill.store(0, std::memory_order_relaxed);
        rx_.take.store(0, std::memory_order_relaxed);
        expected_.store(0);
        ++rxGeneration_;
    }
    if (changed != 0) Signal(changed);
}

bool CBPort::GetDeviceId(uint8_t*, uint32_t&) {
    return false;
}
bool CBPort::GetPortStatus(uint8_t*, uint32_t&) {
    return false;
}
LineVerdict CBPort::ReadVerdictLine() {
    return LineVerdict::Undecided;
}
bool CBPort::CheckConnected() {
    return IsOpen();
}
bool CBPort::ResetDevice() {
    return false;
}

void CBPort::ExpectBytes(uint16_t n) {
    if (n != 0 && expected_.load() > 0) {
        expected_.fetch_add(n);
    } else {
        expected_.exchange(n);
    }
    // Counted after the count is set: a reader that sees the new serial sees the new count too,
    // and one that gave up the old count before the serial moved is resumed by the caller.
    expectSerial_.fetch_add(1);
    // Only a running reader that has used up its count waits for a new one; a paused reader
    // goes on when it is resumed, and looks at the count then.
    if (!reader_.pause.load()) Signal(Change::Expected);
}

// A reader is woken when it is resumed, not when it is paused: it acknowledges a pause at the
// end of its current wait (PS_READER_PAUSED within the bound of that wait), and a reader that
// paused itself, as every exchange's reader does, is not woken again by the exchange's own
// PauseReader. Only a reader waiting on its device request is told at once.
void CBPort::PauseReader() {
    reader_.pause.store(true);
    if (!reader_.thread.joinable() || (Status() & PS_READER_PAUSED)) SetStatus(PS_READER_PAUSED);
    if (readerInDeviceWait_.load()) WakeDevice(IoDir::Read);
}

void CBPort::ResumeReader() {
    const SignalBatch batch(*this);
    const bool changed = reader_.pause.exchange(false);
    if (changed) callerReadFailed_.store(false);
    // Bytes the device holds already come in from here. When they meet the count (and no reply
    // handshake waits for the reader to pause itself), the reader has nothing to read: it is
    // not woken for it, and the release is acknowledged here.
    const bool metHere =
        changed && TakeInNow() != 0 && expected_.load() <= 0 && !(Mode() & PM_REPLY_EXPECTED);
    if (!reader_.thread.joinable() || !(Status() & PS_READER_PAUSED) || metHere) {
        ClearStatus(PS_READER_PAUSED);
    }
    if (changed && !metHere) ReleaseReader(true);
}

// Like the reader, the writer is woken when it is resumed or told to drain, not when it is
// paused: an idle writer acknowledges a pause (flushing the device, then PS_WRITER_IDLE) at the
// end of its idle wait, and one that is sending sees the flag at its next pass. SwapWriteRing,
// which waits for the acknowledgement, asks for it with PM_DRAIN.
void CBPort::PauseWriter(bool drain) {
    const uint32_t oldMode = drain ? mode_.fetch_or(PM_DRAIN) : mode_.fetch_and(~PM_DRAIN);
    writer_.pause.store(true);
    if (!writer_.thread.joinable() || (Status() & PS_WRITER_IDLE)) SetStatus(PS_WRITER_IDLE);
    if (((oldMode & PM_DRAIN) != 0) != drain) Signal(Change::WriterResume);
    if (writerInDeviceWait_.load()) WakeDevice(IoDir::Write);
}

void CBPort::ResumeWriter() {
    const SignalBatch batch(*this);
    const uint32_t oldMode = mode_.fetch_and(~PM_DRAIN);
    const bool changed = writer_.pause.exchange(false) || (oldMode & PM_DRAIN) != 0;
    // What the device takes at once goes out from here; the writer sends the rest. When this
    // sent it all, the writer has nothing to do: it is not woken for it, and the release is
    // acknowledged here (the writer's next pass would clear the bit as well).
    const bool allSent = SendNow();
    if (!writer_.thread.joinable() || !(Status() & PS_WRITER_IDLE) || allSent) {
        ClearStatus(PS_WRITER_IDLE);
    }
    if (!allSent) ReleaseReaderAfterEarlyEmptyPass();
    if (changed && !allSent) Signal(Change::WriterResume);
}

// Only PM_DRAIN is watched (by the writer); the other mode bits wake nobody.
void CBPort::SetModeBits(uint32_t bits) {
    const uint32_t old = mode_.fetch_or(bits);
    if ((bits & PM_DRAIN) && !(old & PM_DRAIN)) Signal(Change::WriterResume);
}

void CBPort::ClearModeBits(uint32_t bits) {
    const uint32_t old = mode_.fetch_and(~bits);
    if (bits & old & PM_DRAIN) Signal(Change::WriterResume);
}

bool CBPort::ThreadsRunning() const {
    return reader_.thread.joinable() || writer_.thread.joinable();
}

bool CBPort::ControlOutcome(bool ok, DeviceError error, DeviceError* lastError) const {
    if (ok) error = DeviceError::None;
    // The parallel class driver reports a printer that is off line this way; the request
    // itself went through.
    if (!ok && portType_ == kPortParallel && error == DeviceError::NotConnected) ok = true;
    if (lastError != nullptr) *lastError = error;
    return ok;
}

void CBPort::SetStatus(uint16_t bits) {
    const uint16_t old = status_.fetch_or(bits, std::memory_order_acq_rel);
    if ((old | bits) != old) Signal(Change::Status);
}

void CBPort::ClearStatus(uint16_t bits) {
    const uint16_t old = status_.fetch_and(static_cast<uint16_t>(~bits), std::memory_order_acq_rel);
    if ((old & bits) != 0) Signal(Change::Status);
}

void CBPort::ClearLastPosted(uint16_t bits) {
    lastPosted_.fetch_and(static_cast<uint16_t>(~bits), std::memory_order_acq_rel);
}

CBPort::SignalBatch::SignalBatch(CBPort& port) : port_(port) {
    // Without the threads there is next to nothing to gather.
    if (!port.ThreadsRunning()) return;
    std::thread::id none;
    owner_ = port.batchThread_.compare_exchange_strong(none, std::this_thread::get_id());
}

CBPort::SignalBatch::~SignalBatch() {
    if (!owner_) return;
    const ChangeSet changes = port_.batched_;
    port_.batched_ = 0;
    port_.batchThread_.store(std::thread::id());
    if (changes != 0) port_.Signal(changes);
}

void CBPort::Signal(ChangeSet changes) {
    const std::thread::id gathering = batchThread_.load(std::memory_order_relaxed);
    if (gathering != std::thread::id() && gathering == std::this_thread::get_id()) {
        batched_ |= changes;
        return;
    }
    PortWaiter::Fence();
    readerWait_.NotifyAfterFence(changes);
    writerWait_.NotifyAfterFence(changes);
    callerWait_.NotifyAfterFence(changes);
}

void CBPort::WakeDevice(IoDir dir) {
    if (device_ && ThreadsRunning()) device_->Wake(dir);
}

}  // namespace prnctrl
