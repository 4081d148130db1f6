#include "control/update_progress.h"

namespace prnctrl {

std::string_view UpdatePhaseName(UpdatePhase phase) {
    switch (phase) {
        case UpdatePhase::Idle:
            return "idle";
        case UpdatePhase::Sending:
            return "sending";
        case UpdatePhase::AwaitingVerdict:
            return "awaitingVerdict";
        case UpdatePhase::Restarting:
            return "restarting";
        case UpdatePhase::Ended:
            return "ended";
    }
    return "";
}

std::string_view UpdateEndingName(UpdateEnding ending) {
    switch (ending) {
        case UpdateEnding::None:
            return "none";
        case UpdateEnding::Accepted:
            return "accepted";
        case UpdateEnding::Refused:
            return "refused";
        case UpdateEnding::NoVerdict:
            return "noVerdict";
        case UpdateEnding::Failed:
            return "failed";
        case UpdateEnding::Stopped:
            return "stopped";
    }
    return "";
}

namespace {

std::string EndingWords(const UpdateProgress& p) {
    const std::string sent = std::to_string(p.sentBytes);
    const std::string size = std::to_string(p.imageSize);
    switch (p.ending) {
        case UpdateEnding::None:
            break;
        case UpdateEnding::Accepted:
            return p.restarted ? "updated: the printer took the image and restarts"
                               : "updated: the printer took the image (initDevice is set: no "
                                 "restart)";
        case UpdateEnding::Refused:
            return "the printer refused the image";
        case UpdateEnding::NoVerdict:
            return "no verdict: the printer gave no sign whether it took the image";
        case UpdateEnding::Failed:
            return "the port failed at byte " + sent + "; the rest of the image was not sent";
        case UpdateEnding::Stopped:
            if (p.sentBytes >= p.imageSize) {
                return "stopped while waiting for the printer's verdict: the whole image went "
                       "out; connect again to see whether the printer took it";
            }
            return "stopped at byte " + sent + " of " + size +
                   ": the printer may be left without working firmware; send the image again";
    }
    return "";
}

}  // namespace

std::string UpdateWords(const UpdateProgress& p) {
    switch (p.phase) {
        case UpdatePhase::Idle:
            break;
        case UpdatePhase::Sending:
            return "sent " + std::to_string(p.sentBytes) + " of " + std::to_string(p.imageSize) +
                   " bytes";
        case UpdatePhase::AwaitingVerdict:
            return "sent " + std::to_string(p.sentBytes) + " of " + std::to_string(p.imageSize) +
                   " bytes; waiting for the printer's verdict";
        case UpdatePhase::Restarting:
            return "restarting the printer";
        case UpdatePhase::Ended:
            return EndingWords(p);
    }
    return "";
}

}  // namespace prnctrl
