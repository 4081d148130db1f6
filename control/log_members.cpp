// The log's members: the log file belongs to the module, and every control object writes to it.
#include <utility>

#include "control/member_guard.h"
#include "control/module.h"
#include "control/prn_ctrl.h"

namespace prnctrl {

HResult CPrnCtrl::openLogFile(const std::optional<std::u16string>& path) {
    return Guarded([&] {
        // Recorded before the open: it reaches the log only when a buffer exists already.
        if (path) {
            module_.TheLogFile.WriteRecord(std::u16string_view(*path), true);
        } else {
            module_.TheLogFile.WriteRecord(std::nullopt, true);
        }
        // The image of a running update is never emptied for a log.
        module_.TheLogFile.Open(path, module_.firmware.ImageFile());
        return kSOk;
    });
}

HResult CPrnCtrl::saveLogFile() {
    return Guarded([&] {
        module_.TheLogFile.Flush();
        return kSOk;
    });
}

HResult CPrnCtrl::closeLogfile() {
    return Guarded([&] {
        module_.TheLogFile.Close();
        return kSOk;
    });
}

bool CPrnCtrl::LogFileOpen() const {
    return module_.TheLogFile.HasFile();
}

void CPrnCtrl::SetLogTap(LogTap tap) {
    module_.TheLogFile.SetObserver(std::move(tap));
}

}  // namespace prnctrl
