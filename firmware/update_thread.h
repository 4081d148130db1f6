#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/firmware_slot.h"
#include "control/update_progress.h"
#include "platform/file_system.h"

namespace prnctrl {

class CBPort;
class Module;

enum class FirmwareVerdict : uint8_t { None, Success, Failure };

// The firmware update of one module: the image, the update thread and updateState. The module
// holds it (FirmwareSlot); its destructor stops a running update and joins the thread, which
// closes the port before it ends. The thread is never detached. Start and the steps of the
// update are in firmware_update.cpp; here are the thread's lifetime and what it shows.
class FirmwareUpdate final : public IFirmwareUpdate {
public:
    FirmwareUpdate() = default;
    ~FirmwareUpdate() override;
    FirmwareUpdate(const FirmwareUpdate&) = delete;
    FirmwareUpdate& operator=(const FirmwareUpdate&) = delete;

    // Starts the update thread: it sends image on the module's active port, waits for the
    // verdict, restarts the printer unless initDevice is set, and closes the port. False when an
    // update is running or the thread cannot be created; the image is dropped then.
    // imageFile is the file the image was read from, which no member may write while the
    // update runs; imagePath its name, as the caller gave it.
    bool Start(Module& module, std::vector<uint8_t> image, const FileIdentity& imageFile = {},
               std::u16string imagePath = {});
    bool Running() const override {
        const UpdatePhase phase = Phase();
        return phase != UpdatePhase::Idle && phase != UpdatePhase::Ended;
    }
    void Stop() override;
    void RequestStop() override { stop_.store(true); }
    void Wait() override { Join(); }
    bool ThreadExists() const override;
    bool ReapEnded() override;
    FileIdentity ImageFile() const override;
    std::optional<std::u16string> ImagePath() const override;

    UpdatePhase Phase() const { return LoadStage().phase; }
    // The image's size, and the bytes of it the port's device has taken so far: finer than
    // updateState, which moves only when a write of up to 64 KiB ends, and never more than
    // went out. Once a stopped or failed send has ended, what went out (on a device that tells
    // what a cancelled write had moved; else at least that much went out).
    uint32_t ImageSize() const { return imageSize_.load(std::memory_order_acquire); }
    uint32_t SentBytes() const { return sent_.load(std::memory_order_acquire); }
    // A phase of Ended comes with the values the update ended with.
    UpdateProgress Progress() const override;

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
    FileIdentity imageFile_;    // under threadLock_
    std::u16string imagePath_;  // under threadLock_
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> stage_{0};  // Idle, no ending
    std::atomic<uint32_t> imageSize_{0};
    std::atomic<uint32_t> sent_{0};
};

// The module's firmware update, made at its first use: the one updateVersion starts.
FirmwareUpdate& FirmwareUpdateOf(Module& module);

}  // namespace prnctrl
