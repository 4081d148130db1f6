#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "web/http.h"

namespace prnctrl::web {

// A JSON answer that no cache keeps; text that is not UTF-8 is replaced, never refused.
void SendJson(Response& res, int status, const nlohmann::json& body);

// {"error": message}.
void SendError(Response& res, int status, const std::string& message);

}  // namespace prnctrl::web
