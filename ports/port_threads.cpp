// The reader and writer threads, and the operations that wait on them.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "ports/port_base.h"

namespace prnctrl {

template <typename Stopped>
IoState CBPort::DeviceWait(IoDir dir, std::atomic<bool>& inDeviceWait, uint32_t waitMs,
                           uint32_t& transferred, Stopped stopped) {
    IDevice* device = device_.get();
    inDeviceWait.store(true);
    // Paused or stopped meanwhile: the wake for it may have been sent before this wait was
    // registered, so look instead of sleeping.
    const IoState state =
        stopped() ? device->Query(dir, transferred) : device->Wait(dir, waitMs, transferred);
    inDeviceWait.store(false);
    return state;
}

bool CBPort::StartThreads() {
    struct Start {
        ThreadBlock& block;
        void (CBPort::*body)();
    };
    for (const Start& s :
         {Start{reader_, &CBPort::ReaderThread}, Start{writer_, &CBPort::WriterThread}}) {
        if (s.block.thread.joinable()) continue;
        s.block.stop.store(false);
        s.block.pause.store(true);
        if (!device_) continue;
        s.block.ended.store(false);
        try {
            s.block.thread = std::thread(&CBPort::RunThread, this, std::ref(s.block), s.body);
        } catch (const std::system_error&) {
            s.block.ended.store(true);
        }
    }
    return reader_.thread.joinable() && writer_.thread.joinable();
}

bool CBPort::StopThreads() {
    reader_.stop.store(true);
    writer_.stop.store(true);
    Signal(Change::Stop);
    WakeDevice(IoDir::Read);
    WakeDevice(IoDir::Write);
    bool allEnded = true;
    for (ThreadBlock* b : {&reader_, &writer_}) {
        if (!b->thread.joinable()) continue;
        if (callerWait_.WaitFor(kThreadStopWaitMs, On(Change::Ended),
                                [b] { return b->ended.load(); })) {
            b->thread.join();
        } else {
            allEnded = false;  // kept, never killed: it ends by itself within its own bound
        }
    }
    return allEnded;
}

void CBPort::RunThread(ThreadBlock& block, void (CBPort::*body)()) {
    if (!block.stop.load()) (this->*body)();
    block.ended.store(true);
    Signal(Change::Ended);
}

// ---- reader ----

void CBPort::ReaderThread() {
    bool wasPaused = true;
    do {
        if (reader_.pause.load()) {
            wasPaused = true;
            SetStatus(PS_READER_PAUSED);
            // A release that the caller's thread served itself wakes nobody (ResumeReader): a
            // count announced after it does.
            readerWait_.WaitFor(kReaderPausedWaitMs,
                                Change::ReaderResume | Change::Expected | Change::Stop, [this] {
                                    return !reader_.pause.load() || reader_.stop.load() ||
                                           (reader_.pause.load() && !(Status() & PS_READER_PAUSED));
                                });
            continue;
        }
        if (wasPaused) {
            // A wake sent to end a wait of the last run (PauseReader's) has done its job; left
            // standing it would cancel this run's first request at once.
            wasPaused = false;
            device_->ClearWake(IoDir::Read);
        }
        ClearStatus(PS_READER_PAUSED);
        readerDeferred_.store(false);
        if (readOnCaller_.load()) {
            // The caller waits for the input on the device itself: nothing to start until it
            // gives the read side up (ReadSide), or a wait of the caller's that cannot read
            // itself wakes this deferred reader. A caller that gives the read side back with
            // bytes, or after a quiet wait, reads on: it does not wake this wait, which would
            // only find the caller reading again (one wake-up an exchange); the wait's own bound
            // looks again.
            readerDeferred_.store(true);
            readerWait_.WaitFor(kReaderNoCountWaitMs,
                                Change::ReadSide | Change::ReaderResume | Change::Stop, [this] {
                                    return (!readOnCaller_.load() && callerReadFailed_.load()) ||
                                           !readerDeferred_.load() || reader_.pause.load() ||
                                           reader_.stop.load();
                                });
            continue;
        }
        const uint32_t serial = expectSerial_.load();
        if (expected_.load() <= 0) {
            if (Mode() & PM_REPLY_EXPECTED) {
                mode_.fetch_and(~PM_REPLY_EXPECTED);
                reader_.pause.store(true);
                if (expectSerial_.load() != serial) {
                    // The next exchange announced its reply meanwhile: the bit and the release
                    // may be its own, so keep them rather than leave its reply unread.
                    mode_.fetch_or(PM_REPLY_EXPECTED);
                    reader_.pause.store(false);
                }
                // Paused by itself: straight to the paused wait, which only a resume ends (a
                // new count alone does not release a paused reader).
                if (reader_.pause.load()) continue;
            }
            // A pause made meanwhile is taken up when this wait ends.
            readerWait_.WaitFor(kReaderNoCountWaitMs,
                                Change::Expected | Change::ReaderResume | Change::Stop, [this] {
                                    return (expected_.load() > 0 && !reader_.pause.load()) ||
                                           reader_.stop.load();
                                });
            continue;
        }
        const uint32_t size = rx_.size.load(std::memory_order_acquire);
        if (static_cast<int64_t>(rx_.Count()) + kReceiveHeadroom >= size) {
            SetStatus(PS_RX_DATA);
            ClearLastPosted(PS_RX_DATA);  // report it again, even unchanged
            NotifyStatus();
            readerWait_.WaitFor(kReaderFullWaitMs, Change::RxTaken | Change::Stop, [this, size] {
                return static_cast<int64_t>(rx_.Count()) + kReceiveHeadroom < size ||
                       reader_.pause.load() || reader_.stop.load();
            });
            continue;
        }
        const bool failed = ReaderStep(kRequestWaitMs);
        if (rx_.Count() != 0) {
            SetStatus(PS_RX_DATA);
        } else {
            ClearStatus(PS_RX_DATA);
        }
        NotifyStatus();
        if (failed) {
            readerWait_.WaitFor(kRequestWaitMs, On(Change::Stop),
                                [this] { return reader_.stop.load(); });
        }
    } while (!reader_.stop.load());
}

void CBPort::AccountRead(uint32_t n) {
    if (n == 0) return;
    uint8_t* storage = rx_.storage.load(std::memory_order_relaxed);
    const uint32_t size = rx_.size.load(std::memory_order_relaxed);
    uint32_t fill = rx_.fill.load(std::memory_order_relaxed);
    if (readGeneration_ != rxGeneration_) {
        // The ring was cleared while the request ran: the bytes belong at the cleared ring's
        // start, where the next bytes are taken from.
        if (readStart_ != fill) std::memmove(storage + fill, storage + readStart_, n);
        readGeneration_ = rxGeneration_;
    }
    fill += n;
    if (fill >= size) fill = 0;
    rx_.fill.store(fill, std::memory_order_relaxed);
    rx_.count.fetch_add(static_cast<int32_t>(n), std::memory_order_acq_rel);
    expected_.fetch_sub(static_cast<int32_t>(n));
}

uint32_t CBPort::ReadRoomLocked(uint32_t& fill) {
    const int32_t held = rx_.Count();
    const uint32_t size = rx_.size.load(std::memory_order_relaxed);
    if (static_cast<int64_t>(held) + kReceiveHeadroom >= size) return 0;
    fill = rx_.fill.load(std::memory_order_relaxed);
    uint32_t room;
    if (held <= 0) {
        // Empty ring: ReadPort takes nothing now, so both indices may move to the start.
        fill = 0;
        rx_.fill.store(0, std::memory_order_relaxed);
        rx_.take.store(0, std::memory_order_relaxed);
        room = size;
    } else {
        if (fill >= size) fill = 0;
        // The free space after the fill index without a break: up to the end of the storage,
        // or up to the take index when that lies ahead.
        room = std::min(size - static_cast<uint32_t>(held), size - fill);
    }
    const int32_t expected = expected_.load();
    return expected > 0 ? std::min(room, static_cast<uint32_t>(expected)) : 0;
}

bool CBPort::ReaderStep(uint32_t waitMs) {
    IDevice* device = device_.get();
    if (shared_.readLength.load() != 0) {
        uint32_t n = 0;
        const IoState state =
            waitMs != 0 ? DeviceWait(IoDir::Read, readerInDeviceWait_, waitMs, n,
                                     [this] { return reader_.pause.load() || reader_.stop.load(); })
                        : device->Query(IoDir::Read, n);
        if (state == IoState::Pending) {
            if (waitMs == 0) return false;
            // A reply that trickles in would stay inside the request until its last byte: hand
            // over what has arrived, so that callers see it (and its time) now. The next pass
            // asks for the rest.
            uint32_t partial = 0;
            device->CancelRequest(IoDir::Read, partial);
            partial = std::min(partial, shared_.readLength.load());
            {
                std::lock_guard<std::mutex> guard(rxLock_);
                AccountRead(partial);
            }
            shared_.readLength.store(0);
            if (partial != 0) Signal(Change::RxAdded);
            return false;
        }
        if (state == IoState::Done) {
            ClearStatus(PS_IO_ERROR);
            n = std::min(n, shared_.readLength.load());
            {
                std::lock_guard<std::mutex> guard(rxLock_);
                AccountRead(n);
            }
            // Announced once the lock is given up: the side it wakes takes the lock next.
            if (n != 0) Signal(Change::RxAdded);
        }
        shared_.readLength.store(0);
        if (state == IoState::Failed) return false;
        // Aborted by a purge: no failure. What it had taken in came before the purge, which
        // discards the input; the next request starts now.
    }

    uint32_t n = 0;
    {
        std::lock_guard<std::mutex> guard(rxLock_);
        // The caller's thread holds the read side (ReadOnCaller): the next pass waits for it.
        if (readOnCaller_.load()) return false;
        uint32_t fill = 0;
        const uint32_t room = ReadRoomLocked(fill);
        if (room == 0) return false;

        std::unique_lock<std::mutex> transfer(shared_.transferLock, std::defer_lock);
        if (Mode() & PM_LOCKED) transfer.lock();
        readGeneration_ = rxGeneration_;
        readStart_ = fill;
        uint8_t* storage = rx_.storage.load(std::memory_order_relaxed);
        const IoState state = device->StartRead(storage + fill, room, n);
        if (state == IoState::Done) {
            ClearStatus(PS_IO_ERROR);
            n = std::min(n, room);
            AccountRead(n);
        } else if (state == IoState::Pending) {
            shared_.readLength.store(room);
            return false;
        } else {
            SetStatus(PS_IO_ERROR);
            return true;
        }
    }
    if (n != 0) Signal(Change::RxAdded);
    return false;
}

// ---- writer ----

void CBPort::WriterThread() {
    emptyPasses_ = 0;
    do {
        const bool paused = writer_.pause.load();
        if (paused && abortWrite_.load()) {
            // Before the flush below: that would wait for the request's bytes to go out.
            CancelOwnWrite();
            abortWrite_.store(false);
            Signal(Change::Status);
        }
        if (paused && (tx_.Count() <= 0 || !(Mode() & PM_DRAIN))) {
            // Acknowledged only once the device has been told to send what it was given.
            device_->Flush();
            if (!(Status() & PS_WRITER_IDLE)) SetStatus(PS_WRITER_IDLE);
            // Bytes queued meanwhile matter only to a writer told to drain; a change of
            // PM_DRAIN ends the wait, so that the next pass watches what it then needs.
            // A release that the caller's thread served itself wakes nobody (ResumeWriter):
            // bytes queued after it do (WritePort announces them once the writer is released).
            const bool drain = (Mode() & PM_DRAIN) != 0;
            const ChangeSet watch = Change::WriterResume | Change::Stop | Change::TxAdded;
            // A release served on the caller's thread takes the acknowledgement back without
            // waking this wait: a pause made after it is acknowledged at the next pass, which the
            // first wake-up of any kind brings (SwapWriteRing's, which waits for it).
            writerWait_.WaitFor(kWriterPausedWaitMs, watch, [this, drain] {
                const bool drainNow = (Mode() & PM_DRAIN) != 0;
                return !writer_.pause.load() || writer_.stop.load() || drainNow != drain ||
                       (drainNow && tx_.Count() > 0) || abortWrite_.load() ||
                       (writer_.pause.load() && !(Status() & PS_WRITER_IDLE));
            });
            continue;
        }
        if (!paused) ClearStatus(PS_WRITER_IDLE);
        if (tx_.Count() > 0) {
            ClearStatus(PS_TX_EMPTY);
            const bool failed = WriterStep(kRequestWaitMs);
            if (tx_.Count() <= 0) {
                SetStatus(PS_WRITE_DONE);
                NotifyStatus();
            }
            if (failed) {
                writerWait_.WaitFor(kRequestWaitMs, Change::WriterResume | Change::Stop,
                                    [this] { return writer_.pause.load() || writer_.stop.load(); });
            }
            continue;
        }
        NoteTransmitEmpty(false);
        ClearLastPosted(PS_TX_EMPTY);
        NotifyStatus();
        if (++emptyPasses_ > kWriterIdlePasses) {
            emptyPasses_ = 0;
            // A pause made meanwhile is acknowledged when this wait ends, unless PM_DRAIN asks
            // for it now (SwapWriteRing waits for it).
            writerWait_.WaitFor(
                kWriterIdleWaitMs, Change::TxAdded | Change::WriterResume | Change::Stop, [this] {
                    const bool paused = writer_.pause.load();
                    return (!paused && tx_.Count() > 0) || (paused && (Mode() & PM_DRAIN)) ||
                           abortWrite_.load() || writer_.stop.load();
                });
        }
    } while (!writer_.stop.load());
}

void CBPort::AccountWritten(uint32_t n, uint32_t limit) {
    // The request has ended: its bytes are counted off the ring from here, not in flight.
    writeMoved_.store(0);
    if (writeGeneration_ != txGeneration_) return;  // its ring was replaced meanwhile
    n = std::min(n, limit);
    if (n == 0) return;
    const uint32_t size = tx_.size.load(std::memory_order_relaxed);
    uint32_t take = tx_.take.load(std::memory_order_relaxed);
    if (take >= size) take = 0;
    take += n;
    if (take >= size) take -= size;
    tx_.take.store(take, std::memory_order_relaxed);
    tx_.count.fetch_sub(static_cast<int32_t>(n), std::memory_order_acq_rel);
    Signal(Change::TxTaken);
}

// What the aborted write sent leaves the ring, so that it is not sent twice; the rest goes out
// with the next request, so that nothing is lost. A clear made while the write ran kept its bytes
// only because the device still read them from the storage: those all go now.
void CBPort::AccountAbortedWrite(uint32_t n, uint32_t outstanding) {
    AccountWritten(writeClears_ != txClears_ ? outstanding : n, outstanding);
}

void CBPort::CancelOwnWrite() {
    const uint32_t outstanding = shared_.writeLength.load();
    if (outstanding == 0) return;
    uint32_t n = 0;
    device_->CancelRequest(IoDir::Write, n);
    std::lock_guard<std::mutex> guard(txLock_);
    AccountAbortedWrite(n, outstanding);
    shared_.writeLength.store(0);
}

bool CBPort::WriterStep(uint32_t waitMs) {
    IDevice* device = device_.get();
    const uint32_t outstanding = shared_.writeLength.load();
    if (outstanding != 0) {
        uint32_t n = 0;
        const IoState state =
            waitMs != 0 ? DeviceWait(IoDir::Write, writerInDeviceWait_, waitMs, n,
                                     [this] {
                                         // A writer told to drain goes on sending.
                                         return writer_.stop.load() ||
                                                (writer_.pause.load() && !(Mode() & PM_DRAIN));
                                     })
                        : device->Query(IoDir::Write, n);
        if (state == IoState::Pending) {
            // A long request (up to kMaxWriteRequest bytes, a minute of a slow line) shows
            // what it has moved so far, where the device tells that.
            uint32_t moved = 0;
            if (device->Progress(IoDir::Write, moved)) {
                writeMoved_.store(std::min(moved, outstanding));
            }
            return false;
        }
        if (state == IoState::Done) ClearStatus(PS_IO_ERROR);
        {
            std::lock_guard<std::mutex> guard(txLock_);
            if (state == IoState::Done) AccountWritten(n, outstanding);
            if (state == IoState::Aborted) AccountAbortedWrite(n, outstanding);
            if (state == IoState::Failed) writeMoved_.store(0);
            shared_.writeLength.store(0);
        }
        // Aborted by a purge: no failure; the next request starts now.
        if (state == IoState::Failed) return false;
    }

    std::lock_guard<std::mutex> guard(txLock_);
    // A request that a release started on the caller's thread meanwhile: the next pass waits
    // for it.
    if (shared_.writeLength.load() != 0) return false;
    // Paused since this pass looked: bytes queued from then on wait for the release, which may
    // set what their exchange needs first (PM_REPLY_EXPECTED).
    if (writer_.pause.load() && !(Mode() & PM_DRAIN)) return false;
    const int32_t held = tx_.Count();
    if (held <= 0) return false;
    const uint32_t size = tx_.size.load(std::memory_order_relaxed);
    uint32_t take = tx_.take.load(std::memory_order_relaxed);
    if (take >= size) take = 0;
    const uint32_t length = std::min({static_cast<uint32_t>(held), size - take, kMaxWriteRequest});

    std::unique_lock<std::mutex> transfer(shared_.transferLock, std::defer_lock);
    if (Mode() & PM_LOCKED) transfer.lock();
    writeGeneration_ = txGeneration_;
    const uint8_t* storage = tx_.storage.load(std::memory_order_relaxed);
    return StartWriteLocked(storage + take, length);
}

bool CBPort::StartWriteLocked(const uint8_t* from, uint32_t length) {
    // Off under the ring's lock, as the bytes are taken: a release on the caller's thread may
    // have turned it on after this pass cleared it, and only the empty pass that turns it on
    // again releases the reader for these bytes' reply.
    ClearStatus(PS_TX_EMPTY);
    writeClears_ = txClears_;
    shared_.writeLength.store(length);
    uint32_t n = 0;
    const IoState state = device_->StartWrite(from, length, n);
    if (state == IoState::Done) {
        shared_.writeLength.store(0);
        ClearStatus(PS_IO_ERROR);
        AccountWritten(n, length);
    } else if (state == IoState::Failed) {
        shared_.writeLength.store(0);
        SetStatus(PS_IO_ERROR);
        return true;
    }
    return false;
}

void CBPort::NoteTransmitEmpty(bool onCaller) {
    // Sequentially consistent, as ReleaseReaderAfterEarlyEmptyPass: of this pass and an
    // announcement made meanwhile, at least one sees the other.
    const uint16_t old = status_.fetch_or(PS_TX_EMPTY);
    if (old & PS_TX_EMPTY) return;
    Signal(Change::Status);
    // The first empty pass after a send: the reply may come now.
    if ((mode_.load() & PM_REPLY_EXPECTED) && reader_.pause.exchange(false)) {
        ReleaseReader(onCaller);
    }
}

void CBPort::ReleaseReaderAfterEarlyEmptyPass() {
    if (!writer_.thread.joinable() || !(mode_.load() & PM_REPLY_EXPECTED)) return;
    // The count first: a ring emptied by a send was taken with PS_TX_EMPTY cleared, so the bit
    // seen after it is that of an empty pass since. Only one side turns the pause flag off.
    if (tx_.Count() > 0 || !(status_.load() & PS_TX_EMPTY)) return;
    if (reader_.pause.exchange(false)) ReleaseReader(true);
}

bool CBPort::CallerCanRead() const {
    return receiver_ == nullptr && device_ != nullptr && device_->CanWaitInput();
}

void CBPort::ReleaseReader(bool onCaller) {
    callerReadFailed_.store(false);
    if (onCaller && CallerCanRead()) {
        // Acknowledged here, as the reader's first pass would: the caller does that pass.
        readerDeferred_.store(true);
        ClearStatus(PS_READER_PAUSED);
        return;
    }
    Signal(Change::ReaderResume);
}

void CBPort::WakeDeferredReader() {
    if (readerDeferred_.exchange(false) && !reader_.pause.load()) Signal(Change::ReaderResume);
}

bool CBPort::ReadOnCaller(uint32_t timeoutMs) {
    if (!CanStepOnCaller(reader_) || !CallerCanRead() || callerReadFailed_.load()) return false;
    {
        std::unique_lock<std::mutex> guard(rxLock_, std::try_to_lock);
        if (!guard.owns_lock() || shared_.readLength.load() != 0 || expected_.load() <= 0) {
            return false;
        }
        readOnCaller_.store(true);
    }
    // Bytes the device holds already end the wait at once; a try first would cost a call each
    // time the reply is still on its way.
    const InputWait got = device_->WaitInput(timeoutMs);
    const uint32_t n = got == InputWait::Ready ? TakeInNow() : 0;
    if (got == InputWait::TimedOut || n != 0) {
        // The caller reads on (its next wait is its own again): the reader stays out of it.
        readOnCaller_.store(false);
        return true;
    }
    callerReadFailed_.store(true);
    readOnCaller_.store(false);
    // From here the reader reads: one that waited for the read side goes on now (no wake-up
    // unless one waits).
    Signal(Change::ReadSide);
    return false;
}

// ---- steps on the caller's thread ----

bool CBPort::CanStepOnCaller(const ThreadBlock& block) const {
    return receiver_ == nullptr && IsOpen() && block.thread.joinable() && !block.stop.load() &&
           !block.pause.load();
}

bool CBPort::SendNow() {
    if (!CanStepOnCaller(writer_)) return false;
    bool sent = false;
    {
        // Never waits: a writer that holds the ring is sending it.
        std::unique_lock<std::mutex> guard(txLock_, std::try_to_lock);
        if (!guard.owns_lock()) return false;
        // The writer's own request goes first; the writer sends what follows it.
        if (shared_.writeLength.load() != 0) return false;
        std::unique_lock<std::mutex> transfer(shared_.transferLock, std::defer_lock);
        if ((Mode() & PM_LOCKED) && !transfer.try_lock()) return false;
        for (;;) {
            const int32_t held = tx_.Count();
            if (held <= 0) break;
            const uint32_t size = tx_.size.load(std::memory_order_relaxed);
            uint32_t take = tx_.take.load(std::memory_order_relaxed);
            if (take >= size) take = 0;
            const uint32_t length =
                std::min({static_cast<uint32_t>(held), size - take, kMaxWriteRequest});
            const uint8_t* storage = tx_.storage.load(std::memory_order_relaxed);
            writeGeneration_ = txGeneration_;
            const uint32_t n = device_->TryWrite(storage + take, length);
            if (n == 0) {
                // The device is full. What follows the bytes it took goes into the writer's
                // request now, so that it is under way as the writer's own would be (a clear
                // keeps what a request under way still sends); the writer waits for it.
                if (sent) StartWriteLocked(storage + take, length);
                break;
            }
            if (!sent) {
                ClearStatus(PS_TX_EMPTY);  // as before each send of the writer's
                sent = true;
            }
            ClearStatus(PS_IO_ERROR);
            AccountWritten(n, length);
        }
    }
    if (!sent || tx_.Count() > 0) return false;
    SetStatus(PS_WRITE_DONE);
    NoteTransmitEmpty(true);
    return true;
}

uint32_t CBPort::TakeInNow() {
    const SignalBatch batch(*this);
    if (!CanStepOnCaller(reader_)) return 0;
    uint32_t n = 0;
    {
        // Never waits: a reader that holds the ring is taking bytes in.
        std::unique_lock<std::mutex> guard(rxLock_, std::try_to_lock);
        if (!guard.owns_lock()) return 0;
        // A request of the reader's own takes these bytes when they come.
        if (shared_.readLength.load() != 0) return 0;
        uint32_t fill = 0;
        const uint32_t room = ReadRoomLocked(fill);
        if (room == 0) return 0;
        std::unique_lock<std::mutex> transfer(shared_.transferLock, std::defer_lock);
        if ((Mode() & PM_LOCKED) && !transfer.try_lock()) return 0;
        uint8_t* storage = rx_.storage.load(std::memory_order_relaxed);
        n = std::min(device_->TryRead(storage + fill, room), room);
        if (n == 0) return 0;
        readGeneration_ = rxGeneration_;
        readStart_ = fill;
        AccountRead(n);
    }
    ClearStatus(PS_IO_ERROR);
    SetStatus(PS_RX_DATA);
    Signal(Change::RxAdded);
    if (expected_.load() <= 0 && (Mode() & PM_REPLY_EXPECTED)) {
        // The count met with the reply handshake pending: pause as the reader would itself
        // (ReaderThread), so that the reply's count finds the reader paused and its release
        // comes from the caller again.
        mode_.fetch_and(~PM_REPLY_EXPECTED);
        reader_.pause.store(true);
        SetStatus(PS_READER_PAUSED);
    }
    return n;
}

// ---- notification and waits ----

void CBPort::NotifyStatus() {
    if (receiver_ == nullptr) return;
    const uint16_t status = Status();
    if (status == lastPosted_.load()) return;
    if (receiver_->Post(portType_, status)) lastPosted_.store(status);
}

bool CBPort::WaitRing(RingWait which, uint32_t timeoutMs) {
    if (Mode() & PM_DIRECT) return true;
    ThreadBlock* block;
    LiveRing* ring;
    if (which == RingWait::kReceiveData) {
        block = &reader_;
        ring = &rx_;
    } else if (which == RingWait::kTransmitEmpty) {
        block = &writer_;
        ring = &tx_;
    } else {
        return true;
    }
    if (!block->thread.joinable()) return true;
    if (which == RingWait::kReceiveData) WakeDeferredReader();
    auto reached = [which, ring] {
        return which == RingWait::kReceiveData ? ring->Count() != 0 : ring->Count() <= 0;
    };
    auto done = [&] {
        return reached() || (Status() & PS_IO_ERROR) || block->stop.load() || block->ended.load();
    };
    const ChangeSet watch =
        (which == RingWait::kReceiveData ? On(Change::RxAdded) : On(Change::TxTaken)) |
        Change::Status | Change::Stop | Change::Ended;
    // With no time limit the wait still ends when the port closes or an error is reported.
    const uint32_t slice = timeoutMs != 0 ? timeoutMs : 60000;
    for (;;) {
        if (callerWait_.WaitFor(slice, watch, done) || timeoutMs != 0) break;
    }
    return reached();
}

bool CBPort::WaitForReceived(uint32_t timeoutMs) {
    if (!IsOpen() || (Mode() & PM_DIRECT)) return true;
    if (rx_.Count() > 0) return true;
    if (ReadOnCaller(timeoutMs)) return rx_.Count() > 0;
    WakeDeferredReader();
    callerWait_.WaitFor(timeoutMs, Change::RxAdded | Change::Stop | Change::Ended, [this] {
        return rx_.Count() > 0 || reader_.stop.load() || reader_.ended.load();
    });
    return rx_.Count() > 0;
}

bool CBPort::WaitTransmitChange(int32_t count, uint32_t timeoutMs) {
    if ((Mode() & PM_DIRECT) || !writer_.thread.joinable()) return tx_.Count() != count;
    callerWait_.WaitFor(
        timeoutMs,
        Change::TxTaken | Change::TxAdded | Change::Status | Change::Stop | Change::Ended,
        [this, count] {
            return tx_.Count() != count || (Status() & PS_IO_ERROR) || writer_.stop.load() ||
                   writer_.ended.load();
        });
    return tx_.Count() != count;
}

bool CBPort::AbortWrite(uint32_t timeoutMs) {
    if (!writer_.thread.joinable() || writer_.ended.load()) {
        PauseWriter(false);
        return true;
    }
    abortWrite_.store(true);
    PauseWriter(false);
    // A paused or idle writer's wait ends on this, one in its device wait on the wake.
    Signal(Change::WriterResume);
    WakeDevice(IoDir::Write);
    return callerWait_.WaitFor(timeoutMs, Change::Status | Change::Stop | Change::Ended, [this] {
        return !abortWrite_.load() || writer_.stop.load() || writer_.ended.load();
    }) && !abortWrite_.load();
}

bool CBPort::SwapWriteRing(const PortRing* newRing, PortRing& previous) {
    previous = tx_.Load();
    if (newRing == nullptr) return true;
    // The ring handed back is the one taken out, as it stands once the writer has drained it,
    // so that putting it back later does not send its bytes a second time.

    bool pausedHere = false;
    if (!(Status() & PS_WRITER_IDLE)) {
        pausedHere = true;
        mode_.fetch_or(PM_DRAIN);
        writer_.pause.store(true);
        Signal(Change::WriterResume);
        if (!writer_.thread.joinable()) {
            SetStatus(PS_WRITER_IDLE);
        } else {
            WakeDevice(IoDir::Write);
            // The writer first sends what the ring holds. Give up only when it stops making
            // progress: a device that no longer takes bytes would otherwise hold us forever.
            for (;;) {
                const int32_t before = tx_.Count();
                const bool moved = callerWait_.WaitFor(
                    kSwapStallMs, Change::Status | Change::TxTaken | Change::Ended, [this, before] {
                        return (Status() & PS_WRITER_IDLE) || tx_.Count() != before ||
                               writer_.ended.load();
                    });
                if (Status() & PS_WRITER_IDLE) break;
                if (!moved || writer_.ended.load()) {
                    mode_.fetch_and(~PM_DRAIN);
                    writer_.pause.store(false);
                    Signal(Change::WriterResume);
                    previous = tx_.Load();
                    return false;
                }
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(txLock_);
        previous = tx_.Load();
        tx_.Store(*newRing);
        ++txGeneration_;
    }
    if (pausedHere) {
        mode_.fetch_and(~PM_DRAIN);
        writer_.pause.store(false);
        if (!writer_.thread.joinable() || !(Status() & PS_WRITER_IDLE)) {
            ClearStatus(PS_WRITER_IDLE);
        }
    }
    Signal(Change::TxAdded | Change::TxTaken | Change::WriterResume);
    return true;
}

}  // namespace prnctrl
