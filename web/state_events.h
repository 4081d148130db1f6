#pragma once

#include "host/state_watcher.h"
#include "web/event_hub.h"

namespace prnctrl::web {

// A change the state watcher tells, as the bridge's event streams carry it: "connection"
// {"isConnected"} when the link comes or goes, "updateState" {"value": updateState, "phase",
// "ending", "sentBytes", "imageSize", "restarted", "text": where the update is or how it ended,
// in words} when the firmware update moves on, "log" {"text"} for each piece of text the log
// takes, each of its bytes one character (the bridge's LogView tells the same text as its
// transcript).
void PublishStateEvent(EventHub& events, const host::StateEvent& event);

}  // namespace prnctrl::web
