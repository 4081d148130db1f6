#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace httplib {
struct Response;
}

namespace prnctrl::web {

// A JSON answer that no cache keeps; text that is not UTF-8 is replaced, never refused.
void SendJson(httplib::Response& res, int status, const nlohmann::json& body);

// {"error": message}.
void SendError(httplib::Response& res, int status, const std::string& message);

}  // namespace prnctrl::web
