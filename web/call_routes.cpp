/*
 * Serves the member table and runs calls on the control. A posted call is checked in steps, from
 * content type and JSON syntax to the member, its arguments and its file name, and the first
 * failure is answered with 415 or 400. Only a call that passes them all takes a turn on the queue.
 */
#include <string>
#include <variant>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "web/bridge_members.h"
#include "web/json_call.h"
#include "web/reply.h"
#include "web/routes.h"

namespace prnctrl::web {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

namespace {

bool IsJsonBody(const Request& req) {
    const std::string type = req.get_header_value("Content-Type");
    // Compares only the start, so "application/json; charset=utf-8" passes, while a missing header
    // gives an empty string and fails.
    return type.rfind("application/json", 0) == 0;
}

}  // namespace

void AddCallRoutes(httplib::Server& server, CPrnCtrl& control, CallQueue& calls,
                   const FilesFolder& files, StateEvents& state) {
    server.Get("/api/members", [](const Request&, Response& res) {
        SendJson(res, 200, json{{"members", MemberTableToJson()}});
    });

    server.Post("/api/call", [&control, &calls, &files, &state](const Request& req, Response& res) {
        if (!IsJsonBody(req)) {
            SendError(res, 415, "a call is sent as application/json");
            return;
        }
        // The false turns parse exceptions off: bad syntax gives a discarded value instead.
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded()) {
            SendError(res, 400, "the request is not well-formed JSON");
            return;
        }
        if (const auto refusal = PageMemberRefusal(body)) {
            SendError(res, 400, *refusal);
            return;
        }
        auto parsed = ParseCallRequest(body);
        if (const auto* problem = std::get_if<std::string>(&parsed)) {
            SendError(res, 400, *problem);
            return;
        }
        CallRequest call = std::get<CallRequest>(std::move(parsed));
        std::string problem;
        if (!PlaceFileArgument(call, files, problem)) {
            SendError(res, 400, problem);
            return;
        }
        const calls::CallResult result = calls.Run([&] {
            calls::CallResult r = call.member->invoke(control, call.args);
            // Runs in the same turn as the call, so the connection is looked at before the next
            // queued call can change it.
            state.CheckConnection();
            return r;
        });
        SendJson(res, 200, CallResultToJson(result));
    });
}

}  // namespace prnctrl::web
