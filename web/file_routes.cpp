#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "members/member_calls.h"
#include "platform/utf.h"
#include "web/json_call.h"
#include "web/reply.h"
#include "web/routes.h"

namespace prnctrl::web {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

namespace {

// Writes the whole body beside the target and then puts it in place, so that a failed upload
// leaves no half file under the name.
bool StoreFile(const std::filesystem::path& target, const std::string& body, std::string& error) {
    std::filesystem::path part = target;
    part += ".part" + std::to_string(std::random_device{}());
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(part, ec);
            error = "cannot write " + target.filename().string();
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(part, target, ec);
    if (ec) {
        std::filesystem::remove(part, ec);
        error = "cannot store " + target.filename().string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Stores the body under the name the request gives; where it is stored, or nullopt once `res`
// holds the refusal.
std::optional<std::filesystem::path> Upload(const FilesFolder& files, const Request& req,
                                            Response& res) {
    std::string problem;
    const auto full = files.Resolve(req.get_param_value("name"), problem);
    if (!full) {
        SendError(res, 400, "name: " + problem);
        return std::nullopt;
    }
    if (!StoreFile(*full, req.body, problem)) {
        SendError(res, 500, problem);
        return std::nullopt;
    }
    return full;
}

}  // namespace

void AddFileRoutes(httplib::Server& server, CPrnCtrl& control, CallQueue& calls,
                   const FilesFolder& files) {
    server.Post(kFilesRoute, [&files](const Request& req, Response& res) {
        if (!Upload(files, req, res)) return;
        SendJson(res, 200, json{{"name", req.get_param_value("name")}, {"size", req.body.size()}});
    });

    server.Get(kFilesRoute, [&files](const Request& req, Response& res) {
        std::string problem;
        const auto full = files.Resolve(req.get_param_value("name"), problem);
        if (!full) {
            SendError(res, 400, "name: " + problem);
            return;
        }
        std::ifstream in(*full, std::ios::binary);
        if (!in) {
            SendError(res, 404, "no file " + req.get_param_value("name") + " in the files folder");
            return;
        }
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(content), "application/octet-stream");
    });

    server.Post(kFirmwareRoute, [&control, &calls, &files](const Request& req, Response& res) {
        const calls::Member* update = calls::FindMember("updateVersion", false);
        if (!update) {
            SendError(res, 501, "this build of the control has no firmware update (updateVersion)");
            return;
        }
        const auto stored = Upload(files, req, res);
        if (!stored) return;
        const calls::CallResult result = calls.Run([&] {
            return update->invoke(
                control, {calls::Arg{std::optional<std::u16string>{Utf8ToUtf16(stored->string())}}});
        });
        json out = CallResultToJson(result);
        out["name"] = req.get_param_value("name");
        out["size"] = req.body.size();
        SendJson(res, 200, out);
    });
}

}  // namespace prnctrl::web
