#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace prnctrl {

class CBPort;
class Module;

// updateState besides the progress values 0 to 1000 (bytes sent x 1000 / image size).
constexpr int16_t kUpdateProgressEnd = 1000;
constexpr int16_t kUpdateIoError = -1;    // the port failed while the image was sent
constexpr int16_t kUpdateSucceeded = -2;  // the printer signalled success after the send
constexpr int16_t kUpdateRefused = -3;    // the printer signalled failure after the send

// The rate a serial printer takes a download at.
constexpr uint32_t kUpdateBaud = 115200;
// The largest piece of the image one direct write sends.
constexpr uint32_t kUpdatePieceBytes = 0x10000;
// After the send: a pause (two on a serial line), then polls of the status lines for the verdict.
constexpr uint32_t kUpdateVerdictPauseMs = 5000;
constexpr int kUpdateVerdictPolls = 50;
constexpr uint32_t kUpdatePollGapMs = 100;
// Pauses are slept in slices this long, so that a stop request is seen within one slice.
constexpr uint32_t kUpdateSliceMs = 100;

enum class FirmwareVerdict : uint8_t { None, Success, Failure };

// Where a running update is, for front ends that show more than updateState.
enum class UpdatePhase : uint8_t { Idle, Sending, AwaitingVerdict, Restarting };

// The firmware update of one module: the image, the update thread and updateState. The module
// owns it; its destructor stops a running update and joins the thread, which closes the port
// before it ends. The thread is never detached.
class FirmwareUpdate {
public:
    FirmwareUpdate() = default;
    ~FirmwareUpdate();
    FirmwareUpdate(const FirmwareUpdate&) = delete;
    FirmwareUpdate& operator=(const FirmwareUpdate&) = delete;

    // Starts the update thread: it sends image on the module's active port, waits for the
    // verdict, restarts the printer unless initDevice is set, and closes the port. False when an
    // update is running or the thread cannot be created; the image is dropped then.
    bool Start(Module& module, std::vector<uint8_t> image);
    // From a successful Start until the thread has closed the port. While it holds, the update
    // thread is the only user of the active port.
    bool Running() const { return running_.load(std::memory_order_acquire); }
    // Asks a running update to stop (the send ends, no verdict is awaited, the port is closed)
    // and waits for its thread. Each step of the thread is bounded, so this is too.
    void Stop();
    // Waits for a running update to end by itself. Each step of the thread is bounded, so this is
    // too.
    void Wait() { Join(); }
    // Whether an update thread exists: from Start until it has been joined (by Stop, Wait, the
    // next Start or ReapEnded), also after it has done its work.
    bool ThreadExists() const;
    // Joins a thread that has done its work, which takes no longer than its return. True when no
    // update thread exists afterwards; false, without waiting, while an update runs.
    bool ReapEnded();

    UpdatePhase Phase() const { return phase_.load(std::memory_order_acquire); }
    // The image's size and the bytes of it that went out, as of the last progress value.
    uint32_t ImageSize() const { return imageSize_.load(std::memory_order_acquire); }
    uint32_t SentBytes() const { return sent_.load(std::memory_order_acquire); }

    std::atomic<int16_t> updateState{0};

private:
    void Run(Module& module);
    void SendDirect(Module& module, CBPort& port);
    // False when the writer may still hold a request on the image: the image then stays until
    // the port is closed.
    bool SendThreaded(Module& module, CBPort& port);
    FirmwareVerdict AwaitVerdict(Module& module, CBPort& port);
    // Sleeps ms in slices; false when a stop was asked for.
    bool Pause(Module& module, uint32_t ms);
    void Publish(uint64_t sent);
    void Join();

    // Guards thread_ against a Start, a join and ReapEnded on different threads.
    mutable std::mutex threadLock_;
    std::thread thread_;
    std::vector<uint8_t> image_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<UpdatePhase> phase_{UpdatePhase::Idle};
    std::atomic<uint32_t> imageSize_{0};
    std::atomic<uint32_t> sent_{0};
};

}  // namespace prnctrl
