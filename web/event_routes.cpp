#include <string>

#include "web/gate.h"
#include "web/reply.h"
#include "web/routes.h"

namespace prnctrl::web {

void AddEventRoutes(Router& router, EventHub& events) {
    // The server carries the stream once the head is out.
    router.Get("/api/events", [&events](const Request&, Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Type", "text/event-stream");
        res.eventStream = true;
        res.eventsAfter = events.LastId();
    });
}

void AddSessionRoute(Router& router, uint16_t port, const std::string& key) {
    // The gate has checked the key by now.
    router.Post("/api/session", [port, key](const Request&, Response& res) {
        res.set_header("Set-Cookie",
                       KeyCookieName(port) + "=" + key + "; Path=/; HttpOnly; SameSite=Strict");
        SendJson(res, 200, nlohmann::json::object());
    });
}

}  // namespace prnctrl::web
