#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "control/prn_ctrl.h"
#include "host/call_serializer.h"
#include "host/state_watcher.h"
#include "web/event_hub.h"
#include "web/files_folder.h"
#include "web/http.h"
#include "web/log_view.h"

namespace prnctrl::web {

// The routes that take a file's bytes as their body.
inline constexpr char kFilesRoute[] = "/api/files";
inline constexpr char kFirmwareRoute[] = "/api/firmware";

// Hands what a request asks of the control to the call serializer: `call` runs in its turn and
// puts its answer in `res`; when the bridge stops before its turn, `res` gets 503 instead and
// the printer hears nothing of it. `done` follows either.
void QueueCall(host::CallSerializer& calls, Response& res, Done done,
               std::function<void(Response&)> call);

// The routes of the bridge by concern, each added to a server that has passed its requests
// through the gate. What a route is given outlives the server.

// GET /api/members, the member table; POST /api/call, one member call in its turn, after which
// the watcher tells what changed and the log's transcript shows the call's last transfer.
void AddCallRoutes(Router& router, CPrnCtrl& control, host::CallSerializer& calls,
                   const FilesFolder& files, host::StateWatcher& watcher, LogView& log);

// GET /api/events: server-sent events from the hub until the bridge stops.
void AddEventRoutes(Router& router, EventHub& events);

// POST /api/session: trades the key (in Authorization) for the cookie of the bridge's own page.
void AddSessionRoute(Router& router, uint16_t port, const std::string& key);

// POST and GET /api/files, a file of the files folder; POST /api/firmware, an upload that
// starts the firmware update with it.
void AddFileRoutes(Router& router, CPrnCtrl& control, host::CallSerializer& calls,
                   const FilesFolder& files);

// GET /api/bridge: the Connect port type of the printer the bridge was started for (null for
// none), the command table's rows with what each does to the printer ("reads", "tests" or
// "changes"), and the exchange-table item's fields with their names and hints.
void AddBridgeInfoRoute(Router& router, std::optional<uint32_t> portType);

// The page and the client library, from memory.
void AddAssetRoutes(Router& router);

}  // namespace prnctrl::web
