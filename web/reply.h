#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "web/http.h"

namespace prnctrl::web {

// A JSON answer that no cache keeps; text that is not UTF-8 is replaced, never refused.
void SendJson(Response& res, int status, const nlohmann::json& body);

// {"error": message}.
void SendError(Response& res, int status, const std::string& message);

}  // namespace prnctrl::web
