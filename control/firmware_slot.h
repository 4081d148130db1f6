#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "control/update_progress.h"
#include "platform/file_system.h"

namespace prnctrl {

// What the module and the control ask of a firmware update. The update itself, its thread and
// its steps, is firmware/'s FirmwareUpdate, a layer above: the module holds it through this.
class IFirmwareUpdate {
public:
    virtual ~IFirmwareUpdate() = default;

    // From a successful start until the thread has closed the port. While it holds, the update
    // thread is the only user of the active port.
    virtual bool Running() const = 0;
    // The phase, the ending, the bytes and updateState in one look.
    virtual UpdateProgress Progress() const = 0;
    // The file of the running update's image; unknown when none runs.
    virtual FileIdentity ImageFile() const = 0;
    // Its name, as the update was started with it; none when no update runs.
    virtual std::optional<std::u16string> ImagePath() const = 0;
    // Asks a running update to stop (the send ends, no verdict is awaited, the port is closed)
    // and waits for its thread. Each step of the thread is bounded, so this is too.
    virtual void Stop() = 0;
    // The same request without the wait: for a thread that the update itself may be waiting on.
    virtual void RequestStop() = 0;
    // Waits for a running update to end by itself; bounded as Stop is.
    virtual void Wait() = 0;
    // Whether an update thread exists: from the start until it has been joined (by Stop, Wait,
    // the next start or ReapEnded), also after it has done its work.
    virtual bool ThreadExists() const = 0;
    // Joins a thread that has done its work, which takes no longer than its return. True when no
    // update thread exists afterwards; false, without waiting, while an update runs.
    virtual bool ReapEnded() = 0;
};

// The module's hold on its firmware update. There is none until the first updateVersion has
// firmware/ make one; until then every answer is that of an update that never ran. Once made,
// the update stays until the module ends, and going with the module stops it and joins its
// thread. Read from any thread.
class FirmwareSlot {
public:
    FirmwareSlot() = default;
    ~FirmwareSlot();
    FirmwareSlot(const FirmwareSlot&) = delete;
    FirmwareSlot& operator=(const FirmwareSlot&) = delete;

    // The update, or null before the first.
    IFirmwareUpdate* Get() const { return update_.load(std::memory_order_acquire); }
    // The update held, made by make when there is none yet.
    IFirmwareUpdate& GetOrMake(std::unique_ptr<IFirmwareUpdate> (*make)());

    bool Running() const;
    UpdateProgress Progress() const;
    UpdatePhase Phase() const { return Progress().phase; }
    uint32_t SentBytes() const { return Progress().sentBytes; }
    FileIdentity ImageFile() const;
    std::optional<std::u16string> ImagePath() const;
    void Stop();
    void RequestStop();
    void Wait();
    bool ThreadExists() const;
    bool ReapEnded();

private:
    std::mutex makeLock_;
    std::unique_ptr<IFirmwareUpdate> owned_;  // under makeLock_
    std::atomic<IFirmwareUpdate*> update_{nullptr};
};

}  // namespace prnctrl
