#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "web/bridge_members.h"
#include "web/json_call.h"
#include "web/reply.h"
#include "web/routes.h"

namespace prnctrl::web {

using nlohmann::json;

void QueueCall(host::CallSerializer& calls, Response& res, Done done,
               std::function<void(Response&)> call) {
    calls.Submit(
        [&res, done, call = std::move(call)] {
            call(res);
            done();
        },
        [&res, done] {
            SendError(res, 503,
                      "the bridge is stopping: this request was not carried out (nothing of it "
                      "reached the printer or the files folder)");
            res.close = true;
            done();
        });
}

void AddCallRoutes(Router& router, CPrnCtrl& control, host::CallSerializer& calls,
                   const FilesFolder& files, host::StateWatcher& watcher, LogView& log) {
    router.Get("/api/members", [](const Request&, Response& res) {
        SendJson(res, 200, json{{"members", MemberTableToJson()}});
    });

    // A call is judged at once; only one that reaches the control waits for its turn.
    router.PostLater("/api/call", [&control, &calls, &files, &watcher, &log](
                                      const Request& req, Response& res, Done done) {
        const std::string type = MediaType(req);
        if (type != "application/json") {
            SendError(res, 415,
                      type == "multipart/form-data"
                          ? "a call is sent as application/json, not as a form "
                            "(multipart/form-data); files go to /api/files"
                          : "a call is sent as application/json");
            return done();
        }
        std::string malformed;
        const std::optional<json> parsedBody = ParseCallJson(req.body, malformed);
        if (!parsedBody) {
            SendError(res, 400, malformed);
            return done();
        }
        const json& body = *parsedBody;
        if (const auto refusal = PageMemberRefusal(body)) {
            SendError(res, 400, *refusal);
            return done();
        }
        auto parsed = ParseCallRequest(body);
        if (const auto* problem = std::get_if<std::string>(&parsed)) {
            SendError(res, 400, *problem);
            return done();
        }
        auto call = std::make_shared<CallRequest>(std::get<CallRequest>(std::move(parsed)));
        std::string problem;
        if (!PlaceFileArgument(*call, files, problem)) {
            SendError(res, 400, problem);
            return done();
        }
        QueueCall(calls, res, done, [&control, &watcher, &log, call](Response& answer) {
            members::CallResult r = call->member->invoke(control, call->args);
            // A change of the link, and an update's start, show at once, not at the
            // watcher's next look.
            watcher.AfterCall();
            log.Settle();
            SendJson(answer, 200, CallResultToJson(r));
        });
    });
}

}  // namespace prnctrl::web
