/*
 * Judges a request in a fixed order: Host, origin, preflight, announced length. The first check
 * that fails writes its answer into `res` and ends the pass, so later checks may rely on the
 * earlier ones. Paths outside /api/ leave after the Host check and are never refused for their
 * origin.
 */
#include "web/gate.h"

#include <cstdlib>
#include <string>

#include <httplib.h>

#include "web/reply.h"
#include "web/routes.h"

namespace prnctrl::web {

namespace {

// Names the one origin instead of "*", so the answer differs by origin; Vary keeps a cache from
// giving it to another.
void AllowOrigin(httplib::Response& res, const std::string& origin) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
}

bool IsUploadPath(const std::string& path) {
    return path == kFilesRoute || path == kFirmwareRoute;
}

}  // namespace

bool PassGate(const OriginPolicy& policy, const GateLimits& limits, const httplib::Request& req,
              httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    // A foreign host name that resolves to the loopback address still arrives here under its own
    // name, and is refused for it.
    if (!policy.IsAllowedHost(req.get_header_value("Host"))) {
        res.set_header("Connection", "close");
        SendError(res, 403,
                  "the Host header must be 127.0.0.1, [::1] or localhost with port " +
                      std::to_string(policy.port()));
        return false;
    }
    const bool hasOrigin = req.has_header("Origin");
    const std::string origin = req.get_header_value("Origin");
    if (req.path.rfind("/api/", 0) != 0) {
        if (hasOrigin && policy.IsAllowedOrigin(origin)) AllowOrigin(res, origin);
        return true;
    }
    // Without an Origin header the decision rests on Sec-Fetch-Site, which is passed on as an
    // empty string when it is missing.
    if (hasOrigin ? !policy.IsAllowedOrigin(origin)
                  : !OriginPolicy::IsAllowedWithoutOrigin(req.get_header_value("Sec-Fetch-Site"))) {
        res.set_header("Connection", "close");
        SendError(res, 403,
                  hasOrigin ? "origin " + origin +
                                  " may not use this bridge (start it with --allow-origin " +
                                  origin + " to allow it)"
                            : std::string("a cross-site request without an origin is refused"));
        return false;
    }
    if (hasOrigin) AllowOrigin(res, origin);
    // Comes after the origin check, so a preflight from a refused origin gets the 403. The false
    // here means answered, not refused.
    if (req.method == "OPTIONS") {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Content-Type");
        res.set_header("Access-Control-Max-Age", "600");
        if (req.get_header_value("Access-Control-Request-Private-Network") == "true") {
            res.set_header("Access-Control-Allow-Private-Network", "true");
        }
        res.status = 204;
        return false;
    }
    // Judged from the announced length, so that a body over the limit is never read.
    const size_t limit = IsUploadPath(req.path) ? limits.maxUpload : limits.maxCallBody;
    if (req.has_header("Content-Length")) {
        const std::string length = req.get_header_value("Content-Length");
        char* end = nullptr;
        const unsigned long long n = std::strtoull(length.c_str(), &end, 10);
        // Refuses a value with no digits, one with anything after the digits, and one over the
        // limit. With a limit of 100, "100" passes while "101" and "100x" do not. A number too
        // large for the type becomes its maximum. A request that announces no length skips this
        // test.
        if (end == length.c_str() || *end != '\0' || n > limit) {
            res.set_header("Connection", "close");
            SendError(res, 413,
                      "the request body is larger than " + std::to_string(limit) + " bytes");
            return false;
        }
    }
    return true;
}

}  // namespace prnctrl::web
