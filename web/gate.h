#pragma once

#include <cstddef>

#include "web/origin_policy.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace prnctrl::web {

struct GateLimits {
    size_t maxCallBody = 0;
    size_t maxUpload = 0;  // the upload routes' bodies
};

// What every request passes before any route sees it: a Host header naming the loopback
// interface, an origin the policy allows for the API (the page and the client library are open
// to any origin, but only an allowed one may load them as modules), and an announced body within
// its route's limit. Answers preflights itself. True when the request goes on to its route;
// false when `res` holds the refusal or the preflight's answer.
bool PassGate(const OriginPolicy& policy, const GateLimits& limits, const httplib::Request& req,
              httplib::Response& res);

}  // namespace prnctrl::web
