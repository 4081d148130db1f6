#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "members/member_calls.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/utf.h"
#include "web/json_call.h"
#include "web/reply.h"
#include "web/routes.h"

namespace prnctrl::web {

using nlohmann::json;
namespace fs = std::filesystem;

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

// The file an upload carries, and the name it gives when the query gives none.
struct Uploaded {
    std::string bytes;
    std::string filename;
};

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The one file part of a multipart/form-data body (what a plain HTML form and curl -F send), or
// the reason there is none.
std::variant<Uploaded, std::string> FilePart(const std::string& body, const std::string& boundary) {
    static const std::string kMalformed = "the multipart/form-data body is not well-formed";
    if (boundary.empty()) return std::string("a multipart/form-data upload needs its boundary");
    const std::string delimiter = "--" + boundary;
    size_t at = body.rfind(delimiter, 0) == 0 ? 0 : body.find("\r\n" + delimiter);
    if (at == std::string::npos) return kMalformed;
    at += at == 0 ? delimiter.size() : delimiter.size() + 2;
    std::vector<Uploaded> files;
    for (;;) {
        if (body.compare(at, 2, "--") == 0) break;  // the closing delimiter
        if (body.compare(at, 2, "\r\n") != 0) return kMalformed;
        at += 2;
        const size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) return kMalformed;
        const size_t next = body.find("\r\n" + delimiter, headEnd + 4);
        if (next == std::string::npos) return kMalformed;
        std::string_view head(body.data() + at, headEnd - at);
        bool isFile = false;
        std::string filename;
        while (!head.empty()) {
            const size_t eol = head.find("\r\n");
            const std::string_view line = head.substr(0, eol);
            head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos ||
                !SameWord(Trimmed(line.substr(0, colon)), "Content-Disposition")) {
                continue;
            }
            const std::string_view value = line.substr(colon + 1);
            if (!HeaderParamsWellFormed(value)) return kMalformed;
            const auto name = FindHeaderParam(value, "filename");
            isFile = name.has_value();
            filename = name.value_or(std::string());
        }
        if (isFile) {
            files.push_back(Uploaded{body.substr(headEnd + 4, next - headEnd - 4), filename});
        }
        at = next + 2 + delimiter.size();
    }
    if (files.size() != 1) {
        return "a multipart/form-data upload carries one file part, not " +
               std::to_string(files.size());
    }
    return std::move(files.front());
}

// The file's bytes, or nullopt once `res` holds the refusal (415).
std::optional<Uploaded> UploadedFile(const Request& req, Response& res) {
    const std::string type = MediaType(req);
    if (type.empty() || type == "application/octet-stream") return Uploaded{req.body, {}};
    if (type == "multipart/form-data") {
        auto part =
            FilePart(req.body, HeaderParam(req.get_header_value("Content-Type"), "boundary"));
        if (auto* problem = std::get_if<std::string>(&part)) {
            SendError(res, 415, *problem);
            return std::nullopt;
        }
        return std::get<Uploaded>(std::move(part));
    }
    SendError(res, 415,
              "an upload is sent as application/octet-stream, or as multipart/form-data with one "
              "file part, not as " +
                  type);
    return std::nullopt;
}

// Where a name of the files folder is, or nullopt once `res` holds the refusal.
std::optional<fs::path> Place(const FilesFolder& files, const std::string& name, Response& res) {
    std::string problem;
    auto full = files.Resolve(name, problem);
    if (!full) {
        SendError(res, 400, "name: " + problem);
        return std::nullopt;
    }
    std::error_code ec;
    if (fs::is_directory(*full, ec)) {
        SendError(res, 400, "name: " + name + " is a folder");
        return std::nullopt;
    }
    return full;
}

// Checks an upload wholly, then stores it: a refused upload leaves the stored file as it was.
// Where it is stored and what it holds, or nullopt once `res` holds the refusal.
struct Stored {
    fs::path path;
    std::string name;
    size_t size = 0;
};
std::optional<Stored> Upload(const FilesFolder& files, const fs::path& running, const Request& req,
                             Response& res) {
    auto file = UploadedFile(req, res);
    if (!file) return std::nullopt;
    const std::string name = req.has_param("name") ? req.get_param_value("name") : file->filename;
    const auto full = Place(files, name, res);
    if (!full) return std::nullopt;
    std::error_code ec;
    if (!running.empty() && fs::equivalent(*full, running, ec)) {
        SendError(res, 409, name + " is the image of the firmware update that is running");
        return std::nullopt;
    }
    std::string problem;
    if (!StoreFile(*full, file->bytes, problem)) {
        SendError(res, 500, problem);
        return std::nullopt;
    }
    return Stored{*full, name, file->bytes.size()};
}

}  // namespace

void AddFileRoutes(Router& router, CPrnCtrl& control, host::CallSerializer& calls,
                   const FilesFolder& files) {
    // The image of the update that runs now; none when none runs.
    const auto runningImage = [&control]() -> fs::path {
        const std::optional<std::u16string> image = control.UpdateImageFile();
        return image ? fs::path(*image) : fs::path();
    };

    router.PostLater(
        kFilesRoute, [&files, &calls, runningImage](const Request& req, Response& res, Done done) {
            // In a turn of the calls, as every start is: no update starts from the name between the
            // check and the store.
            QueueCall(calls, res, done, [&files, &req, runningImage](Response& answer) {
                const auto stored = Upload(files, runningImage(), req, answer);
                if (!stored) return;
                SendJson(answer, 200, json{{"name", stored->name}, {"size", stored->size}});
            });
        });

    // Read as the client takes it, not whole: a download holds a piece of the file at a time.
    router.Get(kFilesRoute, [&files](const Request& req, Response& res) {
        const std::string name = req.get_param_value("name");
        const auto full = Place(files, name, res);
        if (!full) return;
        // Regular files only, so that no FIFO or device (COM1 is one on Windows, in any folder)
        // holds a thread: checked by name first, and (POSIX) on what was opened, without waiting.
        std::error_code ec;
        const fs::file_status status = fs::status(*full, ec);
        if (!fs::exists(status) && !fs::exists(fs::symlink_status(*full, ec))) {
            SendError(res, 404, "no file " + name + " in the files folder");
            return;
        }
        SystemFileSystem system;
        std::shared_ptr<IReadableFile> file =
            fs::is_regular_file(status) ? system.OpenExisting(full->u16string(), FileSharing::Any)
                                        : nullptr;
        uint64_t size = 0;
        if (!file || !file->Size(size)) {
            SendError(res, 400, "name: " + name + " is not a regular file that can be read");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Type", "application/octet-stream");
        res.file = std::move(file);
        res.fileSize = size;
    });

    router.PostLater(kFirmwareRoute, [&control, &calls, &files](const Request& req, Response& res,
                                                                Done done) {
        const members::MemberCall* update = members::FindMember("updateVersion", false);
        if (!update) {
            SendError(res, 501, "this build of the control has no firmware update (updateVersion)");
            return done();
        }
        // Uploads and starts run one at a time with the calls, so that no update starts
        // between the check and the store.
        QueueCall(calls, res, done, [&control, &files, &req, update](Response& answer) {
            if (control.GetUpdateProgress().Active()) {
                SendError(answer, 409, "a firmware update is running: wait for it to end");
                return;
            }
            const std::optional<Stored> stored = Upload(files, fs::path(), req, answer);
            if (!stored) return;
            const members::CallResult result = update->invoke(
                control,
                {members::Arg{std::optional<std::u16string>{Utf8ToUtf16(stored->path.string())}}});
            json out = CallResultToJson(result);
            out["name"] = stored->name;
            out["size"] = stored->size;
            SendJson(answer, 200, out);
        });
    });
}

}  // namespace prnctrl::web
