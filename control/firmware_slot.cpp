#include "control/firmware_slot.h"

namespace prnctrl {

// The thread is joined before the update stops being reachable, so that whoever still asks
// meanwhile finds it there.
FirmwareSlot::~FirmwareSlot() {
    if (owned_) owned_->Stop();
    update_.store(nullptr, std::memory_order_release);
}

IFirmwareUpdate& FirmwareSlot::GetOrMake(std::unique_ptr<IFirmwareUpdate> (*make)()) {
    std::lock_guard<std::mutex> guard(makeLock_);
    if (!owned_) {
        owned_ = make();
        update_.store(owned_.get(), std::memory_order_release);
    }
    return *owned_;
}

bool FirmwareSlot::Running() const {
    const IFirmwareUpdate* update = Get();
    return update != nullptr && update->Running();
}

UpdateProgress FirmwareSlot::Progress() const {
    const IFirmwareUpdate* update = Get();
    return update != nullptr ? update->Progress() : UpdateProgress{};
}

FileIdentity FirmwareSlot::ImageFile() const {
    const IFirmwareUpdate* update = Get();
    return update != nullptr ? update->ImageFile() : FileIdentity{};
}

std::optional<std::u16string> FirmwareSlot::ImagePath() const {
    const IFirmwareUpdate* update = Get();
    return update != nullptr ? update->ImagePath() : std::nullopt;
}

void FirmwareSlot::Stop() {
    if (IFirmwareUpdate* update = Get()) update->Stop();
}

void FirmwareSlot::RequestStop() {
    if (IFirmwareUpdate* update = Get()) update->RequestStop();
}

void FirmwareSlot::Wait() {
    if (IFirmwareUpdate* update = Get()) update->Wait();
}

bool FirmwareSlot::ThreadExists() const {
    const IFirmwareUpdate* update = Get();
    return update != nullptr && update->ThreadExists();
}

bool FirmwareSlot::ReapEnded() {
    IFirmwareUpdate* update = Get();
    return update == nullptr || update->ReapEnded();
}

}  // namespace prnctrl
