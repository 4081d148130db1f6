#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "control/update_progress.h"
#include "platform/file_system.h"

namespace prnctrl {

class CBPort;
class Module;

enum class FirmwareVerdict : uint8_t { None, Success, Failure };

// The firmware update of one module: the image, the update thread and updateState. The module
// owns it; its destructor stops a running update and joins the thread, which closes the port
// before it ends. The thread is never detached.
//
// The module holds this state, so it is declared with the module; what the thread does (Start
// and the steps of the update) belongs to firmware/, which stands on the command exchange and
// the restart. Here are only the thread's lifetime and what it shows.
class FirmwareUpdate {
public:
    FirmwareUpdate() = default;
    ~FirmwareUpdate();
    FirmwareUpdate(const FirmwareUpdate&) = delete;
    FirmwareUpdate& operator=(const FirmwareUpdate&) = delete;

    // Starts the update thread: it sends image on the module's active port, waits for the
    // verdict, restarts the printer unless initDevice is set, and closes the port. False when an
    // update is running or the thread cannot be created; the image is dropped then.
    // imageFile is the file the image was read from, which no member may write while the
    // update runs.
    bool Start(Module& module, std::vector<uint8_t> image, const FileIdentity& imageFile = {});
    // From a successful Start until the thread has closed the port. While it holds, the update
    // thread is the only user of the active port.
    bool Running() const {
        const UpdatePhase phase = Phase();
        return phase != UpdatePhase::Idle && phase != UpdatePhase::Ended;
    }
    // Asks a running update to stop (the send ends, no verdict is awaited, the port is closed)
    // and waits for its thread. Each step of the thread is bounded, so this is too.
    void Stop();
    // The same request without the wait: for a thread that the update itself may be waiting on.
    void RequestStop() { stop_.store(true); }
    // Waits for a running update to end by itself. Each step of the thread is bounded, so this is
    // too.
    void Wait() { Join(); }
    // Whether an update thread exists: from Start until it has been joined (by Stop, Wait, the
    // next Start or ReapEnded), also after it has done its work.
    bool ThreadExists() const;
    // Joins a thread that has done its work, which takes no longer than its return. True when no
    // update thread exists afterwards; false, without waiting, while an update runs.
    bool ReapEnded();

    // The file of the running update's image; unknown when none runs.
    FileIdentity ImageFile() const;

    UpdatePhase Phase() const { return LoadStage().phase; }
    // The image's size, and the bytes of it the port's device has taken so far: finer than
    // updateState, which moves only when a write of up to 64 KiB ends, and never more than
    // went out. Once a stopped or failed send has ended, what went out (on a device that tells
    // what a cancelled write had moved; else at least that much went out).
    uint32_t ImageSize() const { return imageSize_.load(std::memory_order_acquire); }
    uint32_t SentBytes() const { return sent_.load(std::memory_order_acquire); }
    // The phase, the ending, the bytes and updateState in one look: a phase of Ended comes with
    // the values the update ended with.
    UpdateProgress Progress() const;

    std::atomic<int16_t> updateState{0};

private:
    // The phase and what is known of the ending, stored as one word, so that no look sees the
    // phase Ended without its ending.
    struct Stage {
        UpdatePhase phase = UpdatePhase::Idle;
        UpdateEnding ending = UpdateEnding::None;
        bool restarted = false;
    };

    Stage LoadStage() const {
        const uint32_t word = stage_.load(std::memory_order_acquire);
        return Stage{static_cast<UpdatePhase>(word & 0xFF),
                     static_cast<UpdateEnding>((word >> 8) & 0xFF), ((word >> 16) & 1) != 0};
    }
    void StoreStage(Stage stage) {
        stage_.store(static_cast<uint32_t>(stage.phase) | static_cast<uint32_t>(stage.ending) << 8 |
                         static_cast<uint32_t>(stage.restarted ? 1 : 0) << 16,
                     std::memory_order_release);
    }
    void SetPhase(UpdatePhase phase) { StoreStage(Stage{phase}); }
    void Run(Module& module);
    void SendDirect(Module& module, CBPort& port);
    // False when the writer may still hold a request on the image: the image then stays until
    // the port is closed.
    bool SendThreaded(Module& module, CBPort& port);
    FirmwareVerdict AwaitVerdict(Module& module, CBPort& port);
    // Sleeps ms in slices; false when a stop was asked for.
    bool Pause(Module& module, uint32_t ms);
    // updateState from the bytes sent.
    void Publish(uint64_t sent);
    // Raises the bytes sent (SentBytes) to sent, never past the image's size; never lowers it.
    void NoteSent(uint32_t sent);
    void Join();

    // Guards thread_ against a Start, a join and ReapEnded on different threads.
    mutable std::mutex threadLock_;
    std::thread thread_;
    std::vector<uint8_t> image_;
    FileIdentity imageFile_;  // under threadLock_
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> stage_{0};  // Idle, no ending
    std::atomic<uint32_t> imageSize_{0};
    std::atomic<uint32_t> sent_{0};
};

}  // namespace prnctrl
