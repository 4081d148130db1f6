#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/utf.h"
#include "web/bridge_members.h"
#include "web/json_call.h"
#include "web/reply.h"
#include "web/routes.h"

namespace prnctrl::web {

using nlohmann::json;

void AddCallRoutes(Router& router, CPrnCtrl& control, CallQueue& calls, const FilesFolder& files,
                   StateEvents& state, UpdateImage& image) {
    router.Get("/api/members", [](const Request&, Response& res) {
        SendJson(res, 200, json{{"members", MemberTableToJson()}});
    });

    router.Post(
        "/api/call", [&control, &calls, &files, &state, &image](const Request& req, Response& res) {
            const std::string type = MediaType(req);
            if (type != "application/json") {
                SendError(res, 415,
                          type == "multipart/form-data"
                              ? "a call is sent as application/json, not as a form "
                                "(multipart/form-data); files go to /api/files"
                              : "a call is sent as application/json");
                return;
            }
            std::string malformed;
            const std::optional<json> parsedBody = ParseCallJson(req.body, malformed);
            if (!parsedBody) {
                SendError(res, 400, malformed);
                return;
            }
            const json& body = *parsedBody;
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
            const bool update = std::string_view(call.member->name) == "updateVersion";
            const calls::CallResult result = calls.Run([&] {
                const bool wasRunning = control.GetUpdateProgress().Active();
                calls::CallResult r = call.member->invoke(control, call.args);
                if (update && !wasRunning && control.GetUpdateProgress().Active()) {
                    const auto& path = std::get<std::optional<std::u16string>>(call.args[0]);
                    if (path) image.Set(Utf16ToUtf8(*path));
                }
                state.CheckConnection();
                // The start shows at once, not at the watcher's next look.
                if (update) state.CheckUpdateState();
                return r;
            });
            SendJson(res, 200, CallResultToJson(result));
        });
}

}  // namespace prnctrl::web
