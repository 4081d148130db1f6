#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"

namespace prnctrl {

// An in-memory device: the component's end is an IDevice, the far end (a test or the simulator)
// feeds what the device reads, takes what it wrote, and answers its line and driver requests.
// Reads complete when their whole length has arrived, writes when all their bytes are taken, as
// on a Windows serial port with zero time-outs.
class MemoryFarEnd {
public:
    // Called with what the device wrote, on the writing thread, before the write completes.
    using WriteHandler = std::function<void(const uint8_t* data, size_t length)>;
    using DtrHandler = std::function<void(bool raised)>;
    // Gives the modem status in place of the DSR that SetDsr set.
    using ModemStatusHandler = std::function<ModemStatus()>;

    // How fast the far end takes what the device writes: the printer's side of the line. A
    // serial line that follows its rate takes its bytes at the pace of the rate the device set,
    // 10 bits a byte; USB takes them in packets of 64 bytes; a parallel printer fills a buffer
    // that it empties at its own pace, holding BUSY while it is full. A printer may also hold
    // the line off for a while after so many bytes (NAK, BUSY, or DSR off where the line's flow
    // control asks for it), as it does while it flashes or prints. On the real clock.
    struct LinePace {
        uint32_t bytesPerSecond = 0;  // 0: at once (unless followRate)
        bool followRate = false;      // serial: the configured rate over 10 bits a byte
        uint32_t packetBytes = 1;     // taken a whole packet at a time
        uint32_t bufferBytes = 0;     // taken at once while there is room
        uint32_t busyEveryBytes = 0;  // after this many bytes (0: never)...
        uint32_t busyMs = 0;          // ...the printer takes nothing for this long
    };
    static LinePace SerialPace() { return LinePace{0, true, 1, 0, 0, 0}; }
    static LinePace UsbPace(uint32_t bytesPerSecond) {
        return LinePace{bytesPerSecond, false, 64, 64, 0, 0};
    }
    static LinePace ParallelPace(uint32_t bytesPerSecond, uint32_t bufferBytes) {
        return LinePace{bytesPerSecond, false, 1, bufferBytes, 0, 0};
    }

    explicit MemoryFarEnd(DeviceKind kind);

    DeviceKind Kind() const { return kind_; }

    // Bytes the device will read.
    void Feed(const uint8_t* data, size_t length);
    void Feed(const std::vector<uint8_t>& data) { Feed(data.data(), data.size()); }
    // Takes what the device wrote so far (unless a write handler takes it as it comes).
    std::vector<uint8_t> TakeWritten();
    // Waits until at least count written bytes are waiting; false on timeout.
    bool WaitWritten(size_t count, uint32_t timeoutMs);
    size_t PendingInput() const;

    // takesAtOnce: the handler never keeps the writing thread waiting, so that a try
    // (IDevice::TryWrite) may hand it bytes. Otherwise tries move nothing while a handler is
    // set, as on a device that holds on to what it is given until its request completes.
    void SetWriteHandler(WriteHandler handler, bool takesAtOnce = false);
    // What answers the printer requests of a parallel device, and the class requests of a USB
    // one; null (the default) refuses them with NotSupported. Not owned: it must outlive its use
    // here, until it is set to null again.
    void SetParallelLine(IParallelLine* line);
    void SetUsbPrinter(IUsbPrinter* printer);
    void SetDtrHandler(DtrHandler handler);
    void SetModemStatusHandler(ModemStatusHandler handler);

    // Writes stall while this many written bytes wait untaken (0 = no limit).
    void SetWriteCapacity(size_t bytes);
    void SetLinePace(const LinePace& pace);
    void SetDsr(bool on);
    bool Dtr() const;
    // The serial configuration the device last set.
    SerialConfig Config() const;
    int ConfigWrites() const;
    // How often the device was told to drop its time-outs, and to discard its queues.
    int ZeroTimeoutSets() const;
    int Purges() const;
    // How many read requests the device started (tries, which never wait, not counted).
    int ReadRequests() const;
    // A purge aborts the requests in progress as Windows does (the default): the owner's next
    // look finds its request Aborted, with the bytes it had moved. Off: the purge forgets them,
    // and the next look finds none outstanding.
    void SetReportAborted(bool on);
    // Line operations that fail, as on a line that cannot carry them.
    void FailModemLines(bool fail);
    void FailConfig(bool fail);
    void FailFlush(bool fail);

    bool IsOpen() const;
    int OpenCount() const;
    // How many device waits a Wake ended.
    int WokenWaits() const;
    // The device goes away: outstanding and later requests fail.
    void Vanish();

private:
    friend class MemoryDevice;
    friend class MemoryDeviceProvider;
    using Clock = std::chrono::steady_clock;

    bool PacedLocked() const { return pace_.followRate || pace_.bytesPerSecond != 0; }
    uint32_t PaceBytesPerSecondLocked() const;
    // How many of want bytes the line takes now; when it takes none, next says when it may.
    size_t PacedRoomLocked(size_t want, Clock::time_point now, Clock::time_point& next);

    const DeviceKind kind_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<uint8_t> toDevice_;
    std::deque<uint8_t> fromDevice_;
    WriteHandler writeHandler_;
    IParallelLine* parallelLine_ = nullptr;
    IUsbPrinter* usbPrinter_ = nullptr;
    bool handlerTakesAtOnce_ = false;
    DtrHandler dtrHandler_;
    ModemStatusHandler modemStatusHandler_;
    size_t writeCapacity_ = 0;
    LinePace pace_;
    double paceTokens_ = 0;  // bytes the line may take now
    Clock::time_point paceRefill_{};
    Clock::time_point busyUntil_{};
    uint64_t sinceBusy_ = 0;
    SerialConfig config_;
    int configWrites_ = 0;
    int zeroTimeoutSets_ = 0;
    int purges_ = 0;
    int readRequests_ = 0;
    bool dtr_ = false;
    bool dsr_ = false;
    bool failModemLines_ = false;
    bool failConfig_ = false;
    bool failFlush_ = false;
    bool reportAborted_ = true;
    bool open_ = false;
    int opens_ = 0;
    int wokenWaits_ = 0;
    bool gone_ = false;
};

class MemoryDevice final : public IDevice,
                           public ISerialLine,
                           public IParallelLine,
                           public IUsbPrinter {
public:
    explicit MemoryDevice(std::shared_ptr<MemoryFarEnd> far);
    ~MemoryDevice() override;

    IoState StartRead(uint8_t* buffer, uint32_t length, uint32_t& transferred) override;
    IoState StartWrite(const uint8_t* buffer, uint32_t length, uint32_t& transferred) override;
    uint32_t TryRead(uint8_t* buffer, uint32_t length) override;
    uint32_t TryWrite(const uint8_t* buffer, uint32_t length) override;
    bool CanWaitInput() const override { return true; }
    InputWait WaitInput(uint32_t timeoutMs) override;
    IoState Query(IoDir dir, uint32_t& transferred) override;
    IoState Wait(IoDir dir, uint32_t timeoutMs, uint32_t& transferred) override;
    void Wake(IoDir dir) override;
    void ClearWake(IoDir dir) override;
    void Cancel() override;
    void CancelRequest(IoDir dir, uint32_t& transferred) override;
    bool Progress(IoDir dir, uint32_t& moved) override;
    bool Flush() override;
    bool Purge() override;
    ISerialLine* Serial() override;
    IParallelLine* Parallel() override;
    IUsbPrinter* UsbPrinter() override;

    bool GetConfig(SerialConfig& config) override;
    bool SetConfig(const SerialConfig& config) override;
    bool SetZeroTimeouts() override;
    bool SetDtr(bool raised) override;
    bool GetModemStatus(ModemStatus& status) override;

    // The printer requests of a parallel device and the class requests of a USB one, handed to
    // the far end's handler. GetDeviceId serves both kinds.
    bool QueryStatus(ParallelStatus& status, DeviceError& error) override;
    bool Initialise(DeviceError& error) override;
    bool Negotiate(const Ieee1284Masks& wanted, Ieee1284Masks& granted,
                   DeviceError& error) override;
    bool SetChannel(IoDir dir, uint8_t address, DeviceError& error) override;
    bool GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) override;
    bool GetPortStatus(uint8_t* buffer, uint32_t& size, DeviceError& error) override;
    bool VendorRequest(uint8_t request, uint8_t value, DeviceError& error) override;

private:
    struct Request {
        bool active = false;
        uint8_t* readBuffer = nullptr;
        const uint8_t* writeBuffer = nullptr;
        uint32_t length = 0;
        uint32_t done = 0;
        bool woken = false;
        bool aborted = false;  // ended by a purge; its owner has not looked yet
    };
    // Moves what can move; true when the request has finished (completed or failed).
    bool ProgressLocked(IoDir dir, std::unique_lock<std::mutex>& lock);
    IoState FinishLocked(IoDir dir, uint32_t& transferred);
    // The far end's handler of this device's kind, or null with the error that refuses the
    // request (Gone, NotSupported).
    IParallelLine* ParallelHandler(DeviceError& error);
    IUsbPrinter* UsbHandler(DeviceError& error);
    // One try of a request that is not left outstanding; the bytes it moved.
    uint32_t TryTransfer(IoDir dir, uint8_t* readBuffer, const uint8_t* writeBuffer,
                         uint32_t length);

    std::shared_ptr<MemoryFarEnd> far_;
    Request requests_[2];
    // A paced write: when its line takes the next bytes.
    std::chrono::steady_clock::time_point pacedNext_{};
};

// Devices by name, each with its far end.
class MemoryDeviceProvider final : public IDeviceProvider {
public:
    std::shared_ptr<MemoryFarEnd> Add(const std::u16string& path, DeviceKind kind);
    void Remove(const std::u16string& path);
    std::shared_ptr<MemoryFarEnd> Find(const std::u16string& path) const;
    // Every path that an Open asked for, in order.
    std::vector<std::u16string> OpenAttempts() const;

    std::unique_ptr<IDevice> Open(const std::u16string& path, DeviceKind kind,
                                  DeviceError& error) override;

private:
    mutable std::mutex lock_;
    std::map<std::u16string, std::shared_ptr<MemoryFarEnd>> devices_;
    std::vector<std::u16string> attempts_;
};

}  // namespace prnctrl
