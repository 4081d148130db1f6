#pragma once

#include <cstdint>
#include <string>

namespace prnctrl {

// What a stop signal does to a firmware update that a front end started and follows. Stopping
// the download half way can leave the printer without working firmware, so the first Ctrl-C
// only warns and the update goes on; a Ctrl-C after it, or any other stop signal, stops the
// update in order (the send ends, no verdict is awaited, the port is closed) and the front end
// says at which byte and exits with the signal's code; a signal after that ends the process at
// once. prnctl's update and the bridge of prnctl serve keep this one rule.
enum class UpdateSignalAction : uint8_t {
    Warn,        // say kUpdateGoesOnWarning; the update goes on
    StopUpdate,  // say kStoppingUpdate and stop the update in order
    EndNow,      // end the process at once
};

// code: the signal's exit code (kInterruptStopCode for Ctrl-C); warned: a Ctrl-C was already
// taken as a warning; stopping: a stop of the update was already asked for.
UpdateSignalAction OnUpdateSignal(int code, bool warned, bool stopping);

// The words of the rule, after "prnctl: ".
extern const char kUpdateGoesOnWarning[];
extern const char kStoppingUpdate[];

}  // namespace prnctrl
