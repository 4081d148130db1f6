#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "control/prn_ctrl.h"
#include "web/event_hub.h"

namespace prnctrl::members {
struct MemberCall;
}

namespace prnctrl::web {

// The events that tell a page what changed on the control: "connection" when the link comes or
// goes, "updateState" when the firmware update moves on (its value, phase or ending changed),
// "log" for each new log record. Each is published from here alone. The checks call members:
// they run on the call queue.
class StateEvents {
public:
    StateEvents(CPrnCtrl& control, EventHub& events);

    // Takes the link's state as it is now, so that only a later change is published.
    void Begin();
    // Publishes "connection" when the link changed since it was last looked at.
    void CheckConnection();
    // Publishes "updateState" when the update's state, phase or ending changed since it was last
    // looked at: {"value": updateState, "phase", "ending", "sentBytes", "imageSize", "restarted",
    // "text": where the update is or how it ended, in words}.
    void CheckUpdateState();
    // Publishes the log's new bytes, each byte one character.
    void PublishLog(std::string_view bytes);

private:
    CPrnCtrl& control_;
    EventHub& events_;
    const members::MemberCall* connected_;
    int64_t lastConnected_ = -1;
    // Nothing yet: the first look publishes.
    std::optional<UpdateProgress> lastUpdate_;
};

}  // namespace prnctrl::web
