/*
 * Decides for each request whether it goes on to its route, setting security and cross-origin
 * headers on the answer along the way. The checks run in a fixed order: Host, then origin,
 * preflight, key and announced length; the first that fails writes the answer and ends the work.
 * Paths outside /api/ leave after the Host check and need no key. The body limit handed back is
 * what the server gives its parser, so it also holds for bodies that announce no length.
 */
#include "web/gate.h"

#include <cstdlib>
#include <string>

#include "web/reply.h"
#include "web/routes.h"

namespace prnctrl::web {

namespace {

void AllowOrigin(Response& res, const std::string& origin) {
    res.set_header("Access-Control-Allow-Origin", origin);
    // The answer differs by origin, so a cache must not hand one origin's copy to another.
    res.set_header("Vary", "Origin");
}

bool IsUploadPath(const std::string& path) {
    return path == kFilesRoute || path == kFirmwareRoute;
}

// Compares in a time that does not depend on where the texts differ.
bool SameKey(const std::string& given, const std::string& key) {
    // The loop below indexes both texts by the key's size, so the sizes must match first.
    if (given.size() != key.size()) return false;
    unsigned char diff = 0;
    // Differing bits pile up in diff and are never cleared: 'a' ^ 'c' leaves 2, whatever follows.
    for (size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ key[i]);
    return diff == 0;
}

// The key the request carries: the bearer token, else the page's cookie; empty for none.
std::string GivenKey(const Request& req, uint16_t port) {
    const std::string authorization = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // A bare "Bearer " falls through to the cookie. Once a token is there it alone counts: a wrong
    // one is not made good by a right cookie.
    if (authorization.size() > kBearer.size() &&
        SameWord(std::string_view(authorization).substr(0, kBearer.size()), kBearer)) {
        return authorization.substr(kBearer.size());
    }
    return req.cookie(KeyCookieName(port));
}

}  // namespace

// Browsers share cookies between the ports of a host, so the port in the name keeps two bridges
// from overwriting each other's key.
std::string KeyCookieName(uint16_t port) {
    return "prnctl_key_" + std::to_string(port);
}

bool PassGate(const OriginPolicy& policy, const GateLimits& limits, const std::string& key,
              const Request& req, Response& res, size_t& bodyLimit) {
    // Stays 0 on every path that returns false.
    bodyLimit = 0;
    res.set_header("X-Content-Type-Options", "nosniff");
    size_t hosts = 0;
    // Counted by hand because get_header_value shows only the first match.
    for (const auto& header : req.headers) hosts += SameWord(header.first, "Host") ? 1 : 0;
    if (hosts > 1) {
        // Which of them counts is not for the bridge to guess: a proxy may have read another.
        res.set_header("Connection", "close");
        SendError(res, 400, "a request carries one Host header, not " + std::to_string(hosts));
        return false;
    }
    if (!policy.IsAllowedHost(req.get_header_value("Host"))) {
        res.set_header("Connection", "close");
        SendError(res, 403,
                  "the Host header must be 127.0.0.1, [::1] or localhost with port " +
                      std::to_string(policy.port()));
        return false;
    }
    const bool hasOrigin = req.has_header("Origin");
    const std::string origin = req.get_header_value("Origin");
    // A prefix test on the decoded path, the same text the router matches, so "/%61pi/x" counts as
    // an API path too.
    if (req.path.rfind("/api/", 0) != 0) {
        if (hasOrigin && policy.IsAllowedOrigin(origin)) AllowOrigin(res, origin);
        bodyLimit = limits.maxCallBody;
        return true;
    }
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
    // Set before the key and length checks, so that a page of an allowed origin can read a 401 or
    // 413 as well.
    if (hasOrigin) AllowOrigin(res, origin);
    // Comes before the key check because browsers send preflights without credentials. The false
    // below means "answered", not "refused", and no OPTIONS request under /api/ reaches a route.
    if (req.method == "OPTIONS") {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
        res.set_header("Access-Control-Max-Age", "600");
        if (req.get_header_value("Access-Control-Request-Private-Network") == "true") {
            res.set_header("Access-Control-Allow-Private-Network", "true");
        }
        res.status = 204;
        return false;
    }
    // An empty key turns this check off. Otherwise a request without a key fails on size alone and
    // gets the first of the two messages.
    if (!key.empty()) {
        const std::string given = GivenKey(req, policy.port());
        if (!SameKey(given, key)) {
            res.set_header("Connection", "close");
            res.set_header("WWW-Authenticate", "Bearer realm=\"prnctl\"");
            SendError(res, 401,
                      given.empty()
                          ? std::string("the bridge needs its key: open the address prnctl serve "
                                        "printed, or send Authorization: Bearer KEY (prnctl serve "
                                        "--show-key prints it)")
                          : std::string("the key is wrong: prnctl serve --show-key prints the "
                                        "right one"));
            return false;
        }
    }
    // Judged from the announced length, so that a body over the limit is never read; a body
    // without one is counted as it is read.
    const size_t limit = IsUploadPath(req.path) ? limits.maxUpload : limits.maxCallBody;
    if (req.has_header("Content-Length")) {
        const std::string length = req.get_header_value("Content-Length");
        // Digits alone: strtoull would also take a sign or blanks ("+5", "-0", " 5"). Past 64
        // bits it gives its largest value, over any limit.
        const bool digits =
            !length.empty() && length.find_first_not_of("0123456789") == std::string::npos;
        // With a limit of 1000, "1000" passes and "1001" is refused; a length that is not all
        // digits gets the same 413.
        if (!digits || std::strtoull(length.c_str(), nullptr, 10) > limit) {
            res.set_header("Connection", "close");
            SendError(res, 413,
                      "the request body is larger than " + std::to_string(limit) + " bytes");
            return false;
        }
    }
    bodyLimit = limit;
    return true;
}

}  // namespace prnctrl::web
