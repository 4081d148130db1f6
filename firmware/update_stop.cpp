/*
 * Chooses what a front end does with a stop signal from what earlier signals already led to, and
 * holds the messages that go with the choice.
 */
#include "firmware/update_stop.h"

#include "platform/stop_signals.h"

namespace prnctrl {

UpdateSignalAction OnUpdateSignal(int code, bool warned, bool stopping) {
    // Tested first, so a Ctrl-C that was never warned about also ends the process.
    if (stopping) return UpdateSignalAction::EndNow;
    if (code == kInterruptStopCode && !warned) return UpdateSignalAction::Warn;
    return UpdateSignalAction::StopUpdate;
}

const char kUpdateGoesOnWarning[] =
    "stopping now can leave the printer without working firmware; the update goes on (Ctrl-C "
    "again to stop it)";

const char kStoppingUpdate[] = "stopping the update";

}  // namespace prnctrl
