// Fuzzes the bridge's gate on a request head: a request line and header lines from any bytes
// (as the HTTP parser hands them over: no control bytes but tabs inside a value), against a policy
// whose port, allowed origin and key the first bytes choose. A request passes only with a Host
// of the loopback interface at the bridge's port, and for the API only from an allowed origin
// (or none, not cross-site), with the key when there is one and an announced body within its
// route's limit; a refusal has a status of its own and leaves no body to read; no answer header
// carries a line break.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "web/gate.h"
#include "web/http.h"
#include "web/origin_policy.h"
#include "web/routes.h"

using namespace prnctrl::web;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool Digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

constexpr size_t kMaxCallBody = 64 * 1024;
constexpr size_t kMaxUpload = 32 * 1024 * 1024;
constexpr std::string_view kAllowed = "https://tools.example.com";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // Ports near the edges and the one that may go without a port in Host.
    static const uint16_t kPorts[] = {80, 8411, 1, 65535};
    const uint16_t port = kPorts[data[0] & 3];
    const std::string key = (data[0] & 4) ? "s3cret-key" : "";
    const bool named = (data[0] & 8) != 0;  // one origin allowed beside the bridge's own
    data += 1;
    size -= 1;
    const OriginPolicy policy(
        port, named ? std::vector<std::string>{std::string(kAllowed)} : std::vector<std::string>{});

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }

    // A line that begins with a control byte (which no head may hold) names one of the lines
    // the gate looks at, so that the search reaches past the Host and the origin: the request
    // line of a route, or a header whose value begins with the right one when the value's first
    // byte is 1. Any other line is taken as it is.
    const std::string suffix = ":" + std::to_string(port);
    static const char* const kRequestLines[] = {
        "GET /",           "GET /api/members",   "POST /api/call",
        "POST /api/files", "POST /api/firmware", "OPTIONS /api/call",
        "GET /api/events", "GET /prnctrl.js"};
    const std::string names[] = {"Host",
                                 "Origin",
                                 "Content-Length",
                                 "Authorization",
                                 "Cookie",
                                 "Sec-Fetch-Site",
                                 "Access-Control-Request-Private-Network"};
    const std::string right[] = {"127.0.0.1" + suffix,
                                 "http://localhost" + suffix,
                                 "",
                                 "Bearer " + key,
                                 KeyCookieName(port) + "=" + key,
                                 "same-origin",
                                 "true"};
    std::vector<std::string> made;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || static_cast<unsigned char>(line[0]) >= 0x20) {
            made.emplace_back(line);
            continue;
        }
        const size_t pick = static_cast<unsigned char>(line[0]);
        std::string_view rest = line.substr(1);
        if (i == 0) {
            made.push_back(std::string(kRequestLines[pick % 8]) + std::string(rest));
            continue;
        }
        std::string value;
        if (!rest.empty() && rest[0] == 1) {
            value = right[pick % 7];
            rest.remove_prefix(1);
        }
        made.push_back(names[pick % 7] + ": " + value + std::string(rest));
    }
    for (const std::string& line : made) {
        for (char c : line) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return 0;  // no head holds it
        }
    }

    Request req;
    const std::string_view first = made.front();
    const size_t blank = first.find(' ');
    if (blank == std::string_view::npos || blank == 0) return 0;
    req.method = std::string(first.substr(0, blank));
    req.target = std::string(first.substr(blank + 1));
    if (!ParseTarget(req.target, req.path, req.params)) return 0;
    for (size_t i = 1; i < made.size(); ++i) {
        const std::string_view line = made[i];
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        req.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(Trim(line.substr(colon + 1))));
    }

    Response res;
    size_t bodyLimit = 12345;
    const bool passed = PassGate(policy, {kMaxCallBody, kMaxUpload}, key, req, res, bodyLimit);

    for (const auto& [name, value] : res.headers) {
        for (char c : name + value) Check(c != '\r' && c != '\n' && c != '\0');
    }
    if (res.has_header("Access-Control-Allow-Origin")) {
        Check(policy.IsAllowedOrigin(res.get_header_value("Access-Control-Allow-Origin")));
    }
    if (!passed) {
        Check(bodyLimit == 0);
        Check(res.status == 204 || res.status == 400 || res.status == 401 || res.status == 403 ||
              res.status == 413);
        Check(res.status == 204 || !res.body.empty());
        return 0;
    }

    // The Host names the loopback interface at the bridge's port.
    const std::string host = Lower(req.get_header_value("Host"));
    bool loopback = false;
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        loopback = loopback || host == std::string(name) + suffix || (port == 80 && host == name);
    }
    Check(loopback);
    Check(res.status == 404);  // untouched: the route answers
    if (req.path.rfind("/api/", 0) != 0) {
        Check(bodyLimit == kMaxCallBody);
        return 0;
    }
    Check(req.method != "OPTIONS");
    if (req.has_header("Origin")) {
        const std::string origin = Lower(req.get_header_value("Origin"));
        Check(origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix ||
              origin == "http://[::1]" + suffix ||
              (port == 80 && (origin == "http://127.0.0.1" || origin == "http://localhost" ||
                              origin == "http://[::1]")) ||
              (named && origin == kAllowed));
    } else {
        const std::string site = req.get_header_value("Sec-Fetch-Site");
        Check(site.empty() || site == "same-origin" || site == "none");
    }
    if (!key.empty()) {
        const std::string authorization = req.get_header_value("Authorization");
        const bool bearer =
            Lower(authorization.substr(0, 7)) == "bearer " && authorization.substr(7) == key;
        bool cookie = false;
        const std::string wanted = KeyCookieName(port) + "=" + key;
        for (const auto& [name, value] : req.headers) {
            if (Lower(name) == "cookie") cookie = cookie || value.find(wanted) != std::string::npos;
        }
        Check(bearer || cookie);
    }
    const bool upload = req.path == kFilesRoute || req.path == kFirmwareRoute;
    Check(bodyLimit == (upload ? kMaxUpload : kMaxCallBody));
    if (req.has_header("Content-Length")) {
        // Only a plain count within the limit lets the body be read.
        const std::string announced = req.get_header_value("Content-Length");
        std::string_view length = announced;
        Check(Digits(length));
        while (length.size() > 1 && length.front() == '0') length.remove_prefix(1);
        Check(length.size() < 20 && std::stoull(std::string(length)) <= bodyLimit);
    }
    return 0;
}
