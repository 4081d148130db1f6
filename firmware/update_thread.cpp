/*
 * Ends, joins and reports on the update thread that Start creates. threadLock_ covers the thread
 * handle and the image's identity and path, while progress comes from atomics, so Progress does
 * not wait behind a join. A stop only raises a flag; Run still closes the port before the thread
 * ends.
 */
#include "firmware/update_thread.h"

#include <memory>

#include "control/module.h"

namespace prnctrl {

FirmwareUpdate::~FirmwareUpdate() {
    Stop();
}

void FirmwareUpdate::Stop() {
    // Set before Join takes threadLock_, since a Wait on another thread may hold that lock until
    // the run ends.
    stop_.store(true);
    Join();
}

void FirmwareUpdate::Join() {
    std::lock_guard<std::mutex> guard(threadLock_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

FileIdentity FirmwareUpdate::ImageFile() const {
    std::lock_guard<std::mutex> guard(threadLock_);
    return Running() ? imageFile_ : FileIdentity{};
}

std::optional<std::u16string> FirmwareUpdate::ImagePath() const {
    std::lock_guard<std::mutex> guard(threadLock_);
    if (!Running()) return std::nullopt;
    return imagePath_;
}

bool FirmwareUpdate::ThreadExists() const {
    std::lock_guard<std::mutex> guard(threadLock_);
    // Stays true after the update has ended, until something joins the thread.
    return thread_.joinable();
}

UpdateProgress FirmwareUpdate::Progress() const {
    // The stage first: the thread stores it last, after the values it ends with.
    const Stage stage = LoadStage();
    UpdateProgress p;
    p.phase = stage.phase;
    p.ending = stage.ending;
    p.restarted = stage.restarted;
    p.updateState = updateState.load();
    p.sentBytes = SentBytes();
    p.imageSize = ImageSize();
    return p;
}

FirmwareUpdate& FirmwareUpdateOf(Module& module) {
    // The slot holds only an update made here.
    return static_cast<FirmwareUpdate&>(module.firmware.GetOrMake(
        []() -> std::unique_ptr<IFirmwareUpdate> { return std::make_unique<FirmwareUpdate>(); }));
}

bool FirmwareUpdate::ReapEnded() {
    std::lock_guard<std::mutex> guard(threadLock_);
    if (Running()) return false;
    // Run stores Ended as its last step, so this join is short.
    if (thread_.joinable()) thread_.join();
    return true;
}

}  // namespace prnctrl
