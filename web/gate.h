#pragma once

#include <cstddef>
#include <string>

#include "web/http.h"
#include "web/origin_policy.h"

namespace prnctrl::web {

struct GateLimits {
    size_t maxCallBody = 0;
    size_t maxUpload = 0;  // the upload routes' bodies
};

// The cookie that carries the key for the bridge's own page, one name per port.
std::string KeyCookieName(uint16_t port);

// What every request passes before any route sees it and before its body is read: a Host
// header naming the loopback interface, an origin the policy allows for the API (the page and
// the client library are open to any origin, but only an allowed one may load them as
// modules), the bridge's key for the API (in `Authorization: Bearer` or the page's cookie), and
// an announced body within its route's limit. Answers preflights itself. True when the request
// goes on to its route, with `bodyLimit` the most of its body that may be read; false when `res`
// holds the refusal or the preflight's answer.
bool PassGate(const OriginPolicy& policy, const GateLimits& limits, const std::string& key,
              const Request& req, Response& res, size_t& bodyLimit);

}  // namespace prnctrl::web
