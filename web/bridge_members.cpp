#include "web/bridge_members.h"

#include <set>
#include <string_view>

#include "platform/utf.h"

namespace prnctrl::web {

namespace {

// Members whose argument names a file: inside the bridge they name one of the files folder.
const std::set<std::string_view> kPathMembers = {"openLogFile", "FileSize", "updateVersion"};
// Members that would open a file dialog on this machine: a page serves them itself through
// prnctrl.js (a download, a file input), so none opens on the bridge's side.
const std::set<std::string_view> kPageMembers = {"Export", "Import", "GetDownLoadFile"};

}  // namespace

std::optional<std::string> PageMemberRefusal(const nlohmann::json& body) {
    const auto name = body.find("member");
    if (!body.is_object() || name == body.end() || !name->is_string() ||
        !kPageMembers.count(name->get<std::string>())) {
        return std::nullopt;
    }
    return name->get<std::string>() +
           " opens a file dialog: a page calls it through prnctrl.js, which uses the browser's "
           "own file handling";
}

bool PlaceFileArgument(CallRequest& call, const FilesFolder& files, std::string& error) {
    const std::string_view name = call.member->name;
    if (!kPathMembers.count(name) || call.args.empty()) return true;
    auto& path = std::get<std::optional<std::u16string>>(call.args[0]);
    if (!path) return true;
    std::string problem;
    const auto full = files.Resolve(Utf16ToUtf8(*path), problem);
    if (!full) {
        error = std::string(name) + ": " + problem;
        return false;
    }
    path = Utf8ToUtf16(full->string());
    return true;
}

}  // namespace prnctrl::web
