#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_system.h"

namespace prnctrl {

class CBPort;
class Module;

enum class FirmwareVerdict : uint8_t { None, Success, Failure };

// Where a running update is, for front ends that show more than updateState.
enum class UpdatePhase : uint8_t { Idle, Sending, AwaitingVerdict, Restarting };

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

    // The file of the running update's image; unknown when none runs.
    FileIdentity ImageFile() const;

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
    FileIdentity imageFile_;  // under threadLock_
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<UpdatePhase> phase_{UpdatePhase::Idle};
    std::atomic<uint32_t> imageSize_{0};
    std::atomic<uint32_t> sent_{0};
};

}  // namespace prnctrl
