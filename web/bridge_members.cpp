#include "web/bridge_members.h"

#include <string_view>

#include "members/member_table.h"
#include "platform/utf.h"

namespace prnctrl::web {

namespace {

// Whether a method has the flag in the member table. A method whose argument names a file
// (kTakesPath) names one of the files folder inside the bridge. One that would open a file dialog
// on this machine (kOpensDialog) a page serves itself through prnctrl.js (a download, a file
// input), so none opens on the bridge's side.
bool MethodHas(std::string_view name, members::Flag flag) {
    const members::Member* m = members::Find(name, members::Kind::Method);
    return m && m->Has(flag);
}

}  // namespace

std::optional<std::string> PageMemberRefusal(const nlohmann::json& body) {
    const auto name = body.find("member");
    if (!body.is_object() || name == body.end() || !name->is_string() ||
        !MethodHas(name->get<std::string>(), members::kOpensDialog)) {
        return std::nullopt;
    }
    return name->get<std::string>() +
           " opens a file dialog: a page calls it through prnctrl.js, which uses the browser's "
           "own file handling";
}

bool PlaceFileArgument(CallRequest& call, const FilesFolder& files, std::string& error) {
    const std::string_view name = call.member->name;
    if (!MethodHas(name, members::kTakesPath) || call.args.empty()) return true;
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
