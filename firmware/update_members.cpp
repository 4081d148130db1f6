// The firmware update members: updateVersion and updateState.
#include <utility>
#include <vector>

#include "control/cmd_table.h"
#include "control/exchange.h"
#include "control/member_guard.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_update.h"
#include "firmware/update_thread.h"

namespace prnctrl {

HResult CPrnCtrl::updateVersion(const std::optional<std::u16string>& path, uint8_t& retVal) {
    retVal = members::kUpdateNotStarted;
    return GuardedPort(module_, [&] {
        // Without a connection there is no printer to send an image to: the file is not even
        // opened (it may be large, and this is the caller's thread).
        if (module_.ActivePort.load() == nullptr) return kSOk;
        // The image is read and checked before the printer is put into download mode: a bad
        // file would otherwise leave it waiting for an image that never comes.
        std::vector<uint8_t> image;
        FileIdentity imageFile;
        if (!path || !ReadFirmwareImage(module_.platform.files, *path, image, &imageFile)) {
            return kSOk;
        }
        if (!SendCommand(module_, kCmdFirmwareDownload)) return kSOk;
        FirmwareUpdate& update = FirmwareUpdateOf(module_);
        update.updateState.store(members::kUpdateStateStarted);
        CBPort* port = module_.ActivePort.load();
        if (port == nullptr) return kSOk;
        switch (port->PortType()) {
            case kPortSerial:
                if (!module_.serialPort.SetBaud(kUpdateBaud)) {
                    module_.CloseActivePort();
                    return kSOk;
                }
                break;
            case kPortUsb:
                // The printer comes back under its loader's identifiers: accept any printer.
                module_.usbPort.SetIds(0, 0);
                break;
            default:
                break;
        }
        port->ReopenPort(true);
        retVal = update.Start(module_, std::move(image), imageFile, *path)
                     ? members::kUpdateStarted
                     : members::kUpdateNotStarted;
        return kSOk;
    });
}

HResult CPrnCtrl::get_updateState(int16_t& pVal) {
    pVal = module_.firmware.Progress().updateState;
    return kSOk;
}

UpdateProgress CPrnCtrl::GetUpdateProgress() const {
    return module_.firmware.Progress();
}

void CPrnCtrl::StopUpdate() {
    module_.firmware.Stop();
}

void CPrnCtrl::WaitForUpdate() {
    module_.firmware.Wait();
}

std::optional<std::u16string> CPrnCtrl::UpdateImageFile() const {
    return module_.firmware.ImagePath();
}

}  // namespace prnctrl
