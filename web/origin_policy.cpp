/*
 * Decides by exact text comparison whether a request's Host and Origin are acceptable. The
 * constructor builds the full list of origins once, in lower case, and the checks lower their
 * input before comparing, so both sides must stay lowered. IsValidOrigin is separate: it vets an
 * origin's form and does not consult the list.
 */
#include "web/origin_policy.h"

#include <algorithm>
#include <cctype>

namespace prnctrl::web {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string Lower(std::string_view text) {
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Entries must be lower case, as they are compared with lowered text; the IPv6 address keeps the
// brackets it has in a Host header.
constexpr std::string_view kLoopbackNames[] = {"127.0.0.1", "localhost", "[::1]"};

}  // namespace

OriginPolicy::OriginPolicy(uint16_t port, std::vector<std::string> allowedOrigins) : port_(port) {
    const std::string suffix = ":" + std::to_string(port);
    for (std::string_view name : kLoopbackNames) {
        origins_.push_back("http://" + std::string(name) + suffix);
        if (port == 80) origins_.push_back("http://" + std::string(name));
    }
    for (const std::string& origin : allowedOrigins) origins_.push_back(Lower(origin));
}

bool OriginPolicy::IsAllowedHost(std::string_view host) const {
    const std::string h = Lower(host);
    const std::string suffix = ":" + std::to_string(port_);
    for (std::string_view name : kLoopbackNames) {
        // The whole text must match: with port 8411, "localhost" alone and
        // "localhost.example:8411" both fail.
        if (h == std::string(name) + suffix) return true;
        if (port_ == 80 && h == name) return true;
    }
    return false;
}

bool OriginPolicy::IsAllowedOrigin(std::string_view origin) const {
    const std::string o = Lower(origin);
    return std::find(origins_.begin(), origins_.end(), o) != origins_.end();
}

// Empty stands for no header; "same-site" and "cross-site" are refused.
bool OriginPolicy::IsAllowedWithoutOrigin(std::string_view secFetchSite) {
    return secFetchSite.empty() || secFetchSite == "same-origin" || secFetchSite == "none";
}

bool IsValidOrigin(std::string_view origin, std::string& error) {
    std::string_view rest;
    if (origin.substr(0, 7) == "http://") {
        rest = origin.substr(7);
    } else if (origin.substr(0, 8) == "https://") {
        rest = origin.substr(8);
    } else {
        error = "an origin starts with http:// or https://";
        return false;
    }
    if (rest.empty()) {
        error = "an origin names a host";
        return false;
    }
    for (char c : rest) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']')) {
            error = "an origin is scheme://host[:port] with nothing after it";
            return false;
        }
    }
    return true;
}

}  // namespace prnctrl::web
