#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "web/files_folder.h"
#include "web/json_call.h"

namespace prnctrl::web {

// Why the bridge refuses a call of a member that would open a file dialog on this machine (a
// page serves those itself through prnctrl.js); nullopt for any other body. Looked at before the
// call is checked, so that such a call is refused whatever its arguments.
std::optional<std::string> PageMemberRefusal(const nlohmann::json& body);

// Points the file argument of a member that names a file into the files folder. False with the
// refusal's text when the name may not be used; a null argument (no string) stays as it is.
bool PlaceFileArgument(CallRequest& call, const FilesFolder& files, std::string& error);

}  // namespace prnctrl::web
