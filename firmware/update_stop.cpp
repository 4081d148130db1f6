#include "firmware/update_stop.h"

#include "platform/stop_signals.h"

namespace prnctrl {

UpdateSignalAction OnUpdateSignal(int code, bool warned, bool stopping) {
    if (stopping) return UpdateSignalAction::EndNow;
    if (code == kInterruptStopCode && !warned) return UpdateSignalAction::Warn;
    return UpdateSignalAction::StopUpdate;
}

const char kUpdateGoesOnWarning[] =
    "stopping now can leave the printer without working firmware; the update goes on (Ctrl-C "
    "again to stop it)";

const char kStoppingUpdate[] = "stopping the update";

std::string StoppedUpdateText(uint32_t sent, uint32_t total) {
    if (sent >= total) {
        return "stopped while waiting for the printer's verdict: the whole image went out; "
               "connect again to see whether the printer took it";
    }
    return "stopped at byte " + std::to_string(sent) + " of " + std::to_string(total) +
           ": the printer may be left without working firmware; send the image again";
}

}  // namespace prnctrl
