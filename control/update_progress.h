#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace prnctrl {

// Where a firmware update is. Idle until the first update starts; Ended once its thread has
// closed the port, which is also when its ending is known.
enum class UpdatePhase : uint8_t { Idle, Sending, AwaitingVerdict, Restarting, Ended };

// How the last update ended; None until one has ended, and again while the next one runs.
enum class UpdateEnding : uint8_t {
    None,
    Accepted,   // the printer signalled success (updateState -2)
    Refused,    // the printer signalled failure (updateState -3)
    NoVerdict,  // the image went out, the printer showed neither (updateState stays)
    Failed,     // the port failed during the send, or there was none (updateState -1)
    Stopped,    // a stop came before the printer's verdict (updateState stays)
};

// One look at the firmware update: everything a front end shows of it, taken together, so that a
// phase of Ended always comes with its ending and with updateState's last value.
struct UpdateProgress {
    UpdatePhase phase = UpdatePhase::Idle;
    UpdateEnding ending = UpdateEnding::None;
    uint32_t sentBytes = 0;  // of the image, as far as the update thread has counted them
    uint32_t imageSize = 0;
    int16_t updateState = 0;
    bool restarted = false;  // the printer took the image and was restarted (initDevice clear)

    // From a successful updateVersion until the update thread has closed the port.
    bool Active() const { return phase != UpdatePhase::Idle && phase != UpdatePhase::Ended; }
};

// The names the bridge's events and the Python module carry: "idle", "sending",
// "awaitingVerdict", "restarting", "ended".
std::string_view UpdatePhaseName(UpdatePhase phase);
// "none", "accepted", "refused", "noVerdict", "failed", "stopped".
std::string_view UpdateEndingName(UpdateEnding ending);

// Where the update is, or how it ended, in the words every front end shows ("sent 1000 of 1000
// bytes; waiting for the printer's verdict", "no verdict: the printer gave no sign whether it
// took the image"). Empty before the first update.
std::string UpdateWords(const UpdateProgress& progress);

}  // namespace prnctrl
