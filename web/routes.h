#pragma once

#include <atomic>

#include "control/prn_ctrl.h"
#include "web/event_hub.h"
#include "web/files_folder.h"
#include "web/state_events.h"

namespace httplib {
class Server;
}

namespace prnctrl::web {

// The routes that take a file's bytes as their body.
inline constexpr char kFilesRoute[] = "/api/files";
inline constexpr char kFirmwareRoute[] = "/api/firmware";

// The routes of the bridge by concern, each added to a server that has passed its requests
// through the gate. What a route is given outlives the server.

// GET /api/members, the member table; POST /api/call, one member call on the call queue, after
// which a change of the link is published.
void AddCallRoutes(httplib::Server& server, CPrnCtrl& control, CallQueue& calls,
                   const FilesFolder& files, StateEvents& state);

// GET /api/events: server-sent events from the hub until the bridge stops. `listeners` counts
// the open streams.
void AddEventRoutes(httplib::Server& server, EventHub& events, const std::atomic<bool>& stopping,
                    std::atomic<int>& listeners);

// POST and GET /api/files, a file of the files folder; POST /api/firmware, an upload that
// starts the firmware update with it.
void AddFileRoutes(httplib::Server& server, CPrnCtrl& control, CallQueue& calls,
                   const FilesFolder& files);

// The page and the client library, from memory.
void AddAssetRoutes(httplib::Server& server);

}  // namespace prnctrl::web
