/*
 * Fills an httplib response with compact JSON; errors take the same path as other answers.
 */
#include "web/reply.h"

#include <httplib.h>

namespace prnctrl::web {

using nlohmann::json;

void SendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // Without the replace handler, dump throws on invalid UTF-8.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
    SendJson(res, status, json{{"error", message}});
}

}  // namespace prnctrl::web
