#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/platform.h"
#include "platform/spooler.h"
#include "ports/port_constants.h"
#include "ports/port_waiter.h"
#include "ports/ring.h"

namespace prnctrl {

// Where the port threads deliver status notifications: the port type code and the status word.
// Post returns false when the notification could not be delivered; the next notification pass
// tries again. Called from the reader and writer threads only.
class IStatusReceiver {
public:
    virtual ~IStatusReceiver() = default;
    virtual bool Post(uint8_t portType, uint16_t status) = 0;
};

// Serial line settings of an open request, read only by the serial port.
struct PortLineSettings {
    uint32_t baudRate = 0;
    uint8_t dataBits = 0;
    uint8_t stopBits = 0;  // stop-bits code
    uint8_t parityCheck = 0;
    uint8_t flowControl = 0;
};

// What OpenPort takes. Every field left zero keeps its default.
struct PortOpenParams {
    uint8_t portIndex = 0;                // n of COMn or LPTn; USB ignores it
    IStatusReceiver* receiver = nullptr;  // null: no notifications
    uint32_t readTimeout = 0;             // ms; 0 keeps 1000
    uint32_t writeTimeout = 0;            // ms; 0 keeps 1000
    PortLineSettings line;
    uint8_t* receiveStorage = nullptr;  // used only when storage and size are both non-zero
    uint16_t receiveSize = 0;
    uint8_t* transmitStorage = nullptr;  // likewise
    uint16_t transmitSize = 0;
};

// What a printer shows on a port's status lines after a firmware download: it took the image,
// it refused it, or this reading tells neither (the lines say nothing yet, or could not be read).
enum class LineVerdict : uint8_t { Undecided, Accepted, Refused };

// State the three port objects of a module share: the default ring storage, the lengths of the
// thread requests still in progress, and the transfer lock taken under PM_LOCKED. The module owns
// one and passes it to each of its ports; only one port of a module is open at a time.
struct PortShared {
    std::array<uint8_t, kDefaultReceiveSize> receiveStorage{};
    std::array<uint8_t, kDefaultTransmitSize> transmitStorage{};
    std::atomic<uint32_t> readLength{0};   // touched only by a reader thread
    std::atomic<uint32_t> writeLength{0};  // touched only by a writer thread
    std::mutex transferLock;
};

// The base of the three transports. It owns the open device, the rings, the reader and writer
// threads and the status word through which they and their callers hand control back and forth.
//
// Derived classes: the constructor fixes the type code; OpenPort refuses an open port, runs
// ApplyParams, names the device and calls OpenDevice. A derived class whose ClosePort does more
// than the base calls ClosePort() in its own destructor (the base destructor only reaches the
// base ClosePort).
//
// Waiting: no wait here polls. The threads wait on the device completion (IDevice::Wait, ended
// early by IDevice::Wake) or on a wait object of their own; the callers share a third. Every
// pause, stop, count and status change is announced with what it changed, and wakes only a side
// whose wait watches that (PortWaiter).
class CBPort {
public:
    CBPort(Platform& platform, PortShared& shared, uint8_t portType);
    CBPort(const CBPort&) = delete;
    CBPort& operator=(const CBPort&) = delete;

    virtual bool OpenPort(const PortOpenParams* params, OpenOptions options);
    virtual ~CBPort();
    virtual bool ReadPort(uint8_t* buffer, uint32_t length, uint32_t& count);
    virtual bool WritePort(const uint8_t* buffer, uint32_t length, uint32_t& count);
    virtual void PurgePort();
    virtual bool ReopenPort(bool rediscover);
    // True when both threads have ended. When a thread did not end the port is closed all the
    // same: it takes no more calls and counts as closed. Its device goes once the threads have
    // ended (the thread may still use it): at the next ClosePort or OpenPort, or the destructor.
    // Until then OpenPort fails.
    virtual bool ClosePort();
    virtual bool SetLine(uint8_t value);
    virtual void ClearBuffers(RingClear which);
    // size: the buffer's capacity on entry, the bytes returned on exit.
    virtual bool GetDeviceId(uint8_t* buffer, uint32_t& size);
    virtual bool GetPortStatus(uint8_t* buffer, uint32_t& size);
    virtual bool CheckConnected();
    virtual bool ResetDevice();
    // Reads once what the status lines say of a firmware download; Undecided on a port that
    // has no such lines.
    virtual LineVerdict ReadVerdictLine();

    // A new non-zero count adds to one still running and replaces a used-up one; 0 cancels.
    void ExpectBytes(uint16_t n);
    void PauseReader();
    void ResumeReader();
    void PauseWriter(bool drain);
    void ResumeWriter();
    // previous receives a copy of the current transmit ring. With newRing given, waits until the
    // writer has sent what the ring holds and gone idle, then installs newRing. False when the
    // writer did not go idle (no progress for kSwapStallMs): nothing is installed then.
    bool SwapWriteRing(const PortRing* newRing, PortRing& previous);
    // kReceiveData: until the receive ring holds data; kTransmitEmpty: until the transmit ring is
    // empty. timeoutMs 0 sets no time limit. Fails on the time limit, on PS_IO_ERROR, and when the
    // thread stops.
    // Succeeds at once in direct mode, without the thread, and for other values of which.
    bool WaitRing(RingWait which, uint32_t timeoutMs);
    // Direct mode: takes at once, without waiting, what the device already holds, up to
    // length; 0 in threaded mode, on a closed port, and where the device cannot move bytes
    // without a request. So a read that waited for its first byte (ReadPort) takes the bytes
    // that came with it without one request for each.
    uint32_t ReadHeld(uint8_t* buffer, uint32_t length);
    // For readers that must not spin: in threaded mode waits until the receive ring holds data
    // or timeoutMs has passed, and says whether data is there. In direct mode (or closed)
    // returns true at once: ReadPort itself waits on the device there.
    bool WaitForReceived(uint32_t timeoutMs);
    // For a sender that follows the writer: in threaded mode waits until the transmit ring's
    // count differs from count, PS_IO_ERROR is set, the writer stops, or timeoutMs has passed.
    // True when the count changed. In direct mode (or without the writer) returns at once.
    bool WaitTransmitChange(int32_t count, uint32_t timeoutMs);
    // The bytes the writer's request under way has moved so far, where its device tells that
    // (IDevice::Progress; 0 otherwise): a request of up to kMaxWriteRequest bytes keeps them in
    // the transmit ring's count until it ends. Read the ring's count first: a request that ends
    // sets this back to 0 before its bytes leave the count, so the two never count a byte twice.
    uint32_t WriteMovedInFlight() const { return writeMoved_.load(); }
    // Ends a send where it stands: the writer is paused, starts no request more, and cancels the
    // one under way, whose bytes the device had moved leave the transmit ring; what the ring
    // still holds stays there, unsent. The ring then tells what went out. True once the writer
    // has done so (at once without a writer thread); false when it did not within timeoutMs.
    bool AbortWrite(uint32_t timeoutMs);

    // What ends a direct read while it waits on its device: asked as the wait begins and each
    // time WakeRead ends it; true ends the read as failed, with the bytes it had taken. Set
    // before the port is first used (the module sets its read cancel); empty, a read waits
    // its limit.
    void SetReadStop(std::function<bool()> stop) { readStop_ = std::move(stop); }
    // Ends the wait of a direct read on its device, so that the read asks its stop now; from
    // any thread. Nothing happens when no such wait is under way: a read asks the stop as its
    // wait begins.
    void WakeRead();

    // The line's pace: the bytes a second it carries at least (never 0). Serial ports count
    // their rate and character frame; USB and parallel ports a floor that printers meet.
    virtual uint32_t LineBytesPerSecond() const;
    // How long bytes take on the line at that pace, in ms, rounded up.
    uint32_t LineTimeMs(uint64_t bytes) const;
    // How long the bytes written so far still need on the line at that pace (0 once they are
    // out): a driver takes bytes long before the line has carried them, and a reply cannot
    // come before its request has gone out.
    uint32_t LineBusyMs() const;

    // Mode bits the exchange sets (PM_REPLY_EXPECTED); atomic bit operations.
    void SetModeBits(uint32_t bits);
    void ClearModeBits(uint32_t bits);

    uint8_t PortType() const { return portType_; }
    uint8_t PortIndex() const { return portIndex_; }
    uint8_t LineValue() const { return lineValue_; }
    uint16_t Status() const { return status_.load(std::memory_order_acquire); }
    uint32_t Mode() const { return mode_.load(std::memory_order_acquire); }
    uint16_t LastPostedStatus() const { return lastPosted_.load(std::memory_order_acquire); }
    int32_t ExpectedReplyCount() const { return expected_.load(std::memory_order_acquire); }
    uint32_t ReadTimeout() const { return readTimeout_; }
    uint32_t WriteTimeout() const { return writeTimeout_; }
    PortRing ReceiveRing() const { return rx_.Load(); }
    PortRing TransmitRing() const { return tx_.Load(); }
    bool IsOpen() const { return device_ != nullptr && !closing_.load(); }
    // IsOpen from a flag of the port's own: safe to ask on another thread while the thread that
    // owns the port closes or reopens it (the firmware update), since it touches no device.
    bool OpenState() const { return open_.load(std::memory_order_acquire); }
    bool ThreadsRunning() const;
    // Whether the writer is held (paused) rather than released to send what the ring holds.
    bool WriterPaused() const { return writer_.pause.load(); }
    // The open device (null when closed); the firmware update makes its own requests on it.
    IDevice* DeviceHandle() const { return IsOpen() ? device_.get() : nullptr; }
    // Why the last OpenDevice failed to open its device (None after a successful open).
    DeviceError LastDeviceError() const { return lastDeviceError_; }
    // How many print queues are detached right now (only during OpenDevice).
    uint32_t SavedQueueCount() const { return static_cast<uint32_t>(savedQueues_.size()); }

protected:
    // Back to the state of a closed port: no receiver, default timeouts and rings, index 1,
    // status 0, last posted 0xFFFF, no expected bytes. Leaves the device, type code, mode word
    // and saved queues alone. Runs only while the port is closed.
    void ResetState();
    void ApplyParams(const PortOpenParams* params);
    // Detaches print queues (serial, parallel), opens path through the platform's devices with
    // the kind of this port's type code, sets the mode from options and starts the threads in
    // threaded mode. When the threads cannot be started the device is closed again.
    bool OpenDevice(const std::u16string& path, OpenOptions options);
    bool StartThreads();
    // Waits at most kThreadStopWaitMs for each thread; never terminates one. False when a thread
    // has not ended; it is then kept (and joined by a later StopThreads or the destructor).
    bool StopThreads();
    // Ends a close whose threads had not ended: once they have, the device is released. True
    // when nothing of an earlier open is held any more; OpenPort refuses to open until then.
    bool FinishClose();
    bool DetachPrintQueues();
    void ReattachPrintQueues();
    // A synchronous driver request on the open device: request(device, error) makes it and says
    // whether it succeeded. On a closed port it is not made and fails with DeviceError::Gone. On
    // a parallel port a failure with DeviceError::NotConnected counts as success. lastError
    // (optional) says why one failed.
    template <typename Request>
    bool ControlRequest(Request&& request, DeviceError* lastError = nullptr) {
        DeviceError error = DeviceError::Gone;
        IDevice* device = Device();
        bool ok = false;
        if (device != nullptr) {
            error = DeviceError::None;
            ok = request(*device, error);
        }
        return ControlOutcome(ok, error, lastError);
    }

    IDevice* Device() const { return DeviceHandle(); }
    Platform& platform() const { return platform_; }
    PortShared& shared() const { return shared_; }
    void SetLineValue(uint8_t value) { lineValue_ = value; }
    // A concrete port's own index at construction; ApplyParams replaces it at open.
    void SetPortIndex(uint8_t index) { portIndex_ = index; }
    DeviceKind KindOfPort() const;
    // "COM%d:" or "LPT%d:" with the port index: the port name print queues print to.
    std::u16string QueuePortName() const;

private:
    // The result of a driver request that ended with ok and error (see ControlRequest).
    bool ControlOutcome(bool ok, DeviceError error, DeviceError* lastError) const;
    enum class Dir : uint8_t { Read, Write };
    struct ThreadBlock {
        std::thread thread;
        std::atomic<bool> stop{false};
        std::atomic<bool> pause{false};
        std::atomic<bool> running{false};  // the body has started and not yet ended
        std::atomic<bool> ended{true};
    };

    // Closes the device of a port whose threads have ended and forgets their requests.
    void ReleaseDevice();
    // Bytes handed to the device (or queued for the writer) will be on the line after those
    // still going out.
    void NoteLineWrite(uint32_t bytes);
    // Bytes a direct write moved, started at startedUs (LineNowUs). The line has carried them
    // since the later of that start and the end of the bytes before them: a write that took its
    // time (a line that takes bytes at its pace, a driver whose queue was full) owes only the
    // rest, one that a driver took at once owes them all. The driver's output queue count is
    // not asked: a pseudo-terminal's is always 0, however much its far side has still to read.
    void NoteLineWrite(uint32_t bytes, int64_t startedUs);
    int64_t LineNowUs() const;
    uint64_t LineTimeUs(uint64_t bytes) const;
    // LineBusyMs in microseconds.
    int64_t LineBusyUs() const;
    bool TransferDirect(IoDir dir, uint8_t* readBuffer, const uint8_t* writeBuffer, uint32_t length,
                        uint32_t& count, uint32_t timeoutMs);
    // A direct read's wait on its device, where WakeRead reaches it; a wake left from before is
    // dropped first.
    void BeginStoppableWait(IDevice& device);
    void EndStoppableWait();
    void ReaderThread();
    void WriterThread();
    // One device request step of its own thread. waitMs: how long to wait for an outstanding
    // request's completion (0 = only ask). True when a request failed at its start, so that the
    // thread waits a little before it tries again instead of spinning on a broken device.
    bool ReaderStep(uint32_t waitMs);
    bool WriterStep(uint32_t waitMs);
    // Starts the writer's request of length bytes from the take index (from), whose generation
    // the caller has noted; the caller holds txLock_ (and the transfer lock under PM_LOCKED).
    // True when it failed at its start.
    bool StartWriteLocked(const uint8_t* from, uint32_t length);
    // Where the reader's next request stores, and how many bytes it may ask for: the free run
    // after the fill index, kept clear of the ring's headroom and limited to the expected count
    // (0: no request now). The caller holds rxLock_.
    uint32_t ReadRoomLocked(uint32_t& fill);
    // A step of a thread's on the calling thread, for a thread that has no request outstanding:
    // what the device takes (TakeInNow: holds) at once, without waiting, so that an exchange
    // need not hand over to the thread and back when the device has the bytes ready. They keep
    // the thread's rules: the writer's only once it is released, the reader's only up to the
    // expected count and only while it is not paused. Not with a status receiver: notifications
    // come from the threads alone. SendNow says whether it emptied the transmit ring, TakeInNow
    // how many bytes it took in.
    bool SendNow();
    uint32_t TakeInNow();
    // AbortWrite's part on the writer thread: cancels the request under way and accounts for
    // what it had moved.
    void CancelOwnWrite();
    // The writer's first empty pass after a send: PS_TX_EMPTY goes on, and with a reply
    // expected the reader is released. Only the side that turns the bit on releases it. On the
    // caller's thread (onCaller) the release is one the caller serves itself where it can
    // (ReleaseReader).
    void NoteTransmitEmpty(bool onCaller);
    // At the release of a reply's request (ResumeWriter): a writer that was already released
    // may have sent the request and made its first empty pass before the reply was announced
    // (PM_REPLY_EXPECTED), which released nobody. The release that pass would have made is
    // made here, so that the reply is read whatever state the last exchange left the writer in.
    void ReleaseReaderAfterEarlyEmptyPass();
    // Lets the paused reader go on. onCaller: the caller's thread releases it, and where it can
    // read itself (CallerCanRead) the reader is not woken: the caller takes in and waits for the
    // bytes itself (WaitForReceived), and the reader is woken only when a wait of the caller's
    // cannot do that (WakeDeferredReader).
    void ReleaseReader(bool onCaller);
    void WakeDeferredReader();
    bool CallerCanRead() const;
    // WaitForReceived's own read on the caller's thread: takes in what the device holds, or
    // waits for input on the device itself and then takes it in, up to the expected count. It
    // holds the read side meanwhile (readOnCaller_), so that the reader starts no request. False
    // when it could not (a request of the reader's is open, no count, the device cannot wait
    // so, or an earlier wait came back empty): the caller then waits for the reader.
    bool ReadOnCaller(uint32_t timeoutMs);
    bool CanStepOnCaller(const ThreadBlock& block) const;
    void NotifyStatus();
    // Accounting of completed requests; the caller holds the ring's lock.
    void AccountRead(uint32_t n);
    void AccountWritten(uint32_t n, uint32_t limit);
    // A write that a purge aborted after it had sent n of its outstanding bytes.
    void AccountAbortedWrite(uint32_t n, uint32_t outstanding);
    void RunThread(ThreadBlock& block, void (CBPort::*body)());
    void WakeDevice(IoDir dir);

    void SetStatus(uint16_t bits);
    void ClearStatus(uint16_t bits);
    void ClearLastPosted(uint16_t bits);
    // Announces a change made: wakes the sides whose waits watch one of changes. Within a
    // SignalBatch of the calling thread's, the announcement is gathered and made once, as the
    // batch ends.
    void Signal(ChangeSet changes);
    // Gathers the announcements the calling thread makes while it lives, and makes them at
    // its end, with one fence for all. Only for stretches that never wait: a side that waits
    // for one of them is woken only at the end. Nests; one thread at a time gathers (another
    // thread's announcements go out at once, as without a batch).
    class SignalBatch {
    public:
        explicit SignalBatch(CBPort& port);
        ~SignalBatch();
        SignalBatch(const SignalBatch&) = delete;
        SignalBatch& operator=(const SignalBatch&) = delete;

    private:
        CBPort& port_;
        bool owner_ = false;
    };
    void Signal(Change change) { Signal(On(change)); }
    // A thread's device wait, which Wake ends early; inDeviceWait tells the pausing side whether
    // a wake is needed at all. stopped() is looked at once registered: a pause or stop made just
    // before is then not slept through.
    template <typename Stopped>
    IoState DeviceWait(IoDir dir, std::atomic<bool>& inDeviceWait, uint32_t waitMs,
                       uint32_t& transferred, Stopped stopped);

    Platform& platform_;
    PortShared& shared_;
    IStatusReceiver* receiver_ = nullptr;
    ThreadBlock reader_;
    uint32_t readTimeout_ = kDefaultPortTimeoutMs;
    ThreadBlock writer_;
    uint32_t writeTimeout_ = kDefaultPortTimeoutMs;
    std::unique_ptr<IDevice> device_;
    // A close is waiting for its threads to end before it releases device_.
    std::atomic<bool> closing_{false};
    // Set once a device is open, cleared as its close begins (OpenState).
    std::atomic<bool> open_{false};
    const uint8_t portType_;
    uint8_t portIndex_ = 1;
    uint8_t lineValue_ = 0;
    std::atomic<uint16_t> status_{0};
    std::atomic<uint16_t> lastPosted_{kNoPostedStatus};
    std::atomic<uint32_t> mode_{0};
    std::atomic<int32_t> expected_{0};
    // Counts ExpectBytes calls, so that the reader can tell an announcement made while it was
    // giving up a used-up count.
    std::atomic<uint32_t> expectSerial_{0};
    LiveRing rx_;
    LiveRing tx_;
    std::vector<std::unique_ptr<IPrintQueue>> savedQueues_;
    DeviceError lastDeviceError_ = DeviceError::None;

    // Serialise ClearBuffers and SwapWriteRing with the threads' own ring bookkeeping. A
    // generation tells a completing request that its ring was cleared or replaced meanwhile.
    std::mutex rxLock_;
    std::mutex txLock_;
    uint32_t rxGeneration_ = 0;
    uint32_t txGeneration_ = 0;
    uint32_t readGeneration_ = 0;   // reader thread: generation when its request started
    uint32_t readStart_ = 0;        // reader thread: where its request stores
    uint32_t writeGeneration_ = 0;  // writer thread: generation when its request started
    uint32_t txClears_ = 0;         // transmit clears so far
    uint32_t writeClears_ = 0;      // writer thread: txClears_ when its request started

    PortWaiter readerWait_;  // the reader thread's waits
    PortWaiter writerWait_;  // the writer thread's waits
    PortWaiter callerWait_;  // everyone else's: WaitRing and kin, StopThreads, SwapWriteRing
    std::atomic<bool> readerInDeviceWait_{false};
    std::atomic<bool> writerInDeviceWait_{false};
    uint32_t emptyPasses_ = 0;  // writer thread only
    // The writer's request under way: what it has moved so far (WriteMovedInFlight).
    std::atomic<uint32_t> writeMoved_{0};
    // AbortWrite asks the writer to cancel its request; the writer clears it once it has.
    std::atomic<bool> abortWrite_{false};
    // The reader was released on the caller's thread without a wake (ReleaseReader).
    std::atomic<bool> readerDeferred_{false};
    // The caller's thread waits on the device for input (ReadOnCaller): the reader starts no
    // request meanwhile.
    std::atomic<bool> readOnCaller_{false};
    // A wait of the caller's on the device came back without bytes (woken, or a line that
    // reports input it does not give): until the next release the reader does the reading, and
    // reports what went wrong.
    std::atomic<bool> callerReadFailed_{false};
    // When the bytes written so far will all have gone out, at the line's pace (LineNowUs).
    std::atomic<int64_t> lineQuietUs_{0};
    std::function<bool()> readStop_;
    // The device a direct read waits on (null when none does); WakeRead wakes it under the lock,
    // so the device is not closed meanwhile (only the reading thread closes it).
    // The thread whose SignalBatch gathers announcements (none: the default id), and what it
    // has gathered (touched by that thread alone).
    std::atomic<std::thread::id> batchThread_{};
    ChangeSet batched_ = 0;
    std::mutex stoppableLock_;
    IDevice* stoppableWait_ = nullptr;
    bool readWoken_ = false;  // WakeRead woke a device since the last wait began
};

}  // namespace prnctrl
