#include "web/origin_policy.h"

#include <algorithm>
#include <boost/asio/ip/address_v6.hpp>
#include <cctype>
#include <string>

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
    const auto fail = [&](const char* why) {
        error = why;
        return false;
    };
    if (rest.empty()) return fail("an origin names a host");
    std::string_view after;
    if (rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return fail("an IPv6 host is written in brackets: [::1]");
        }
        const std::string address(rest.substr(1, close - 1));
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6(address, ec);
        // A zone ("%eth0") is no part of an origin a browser sends.
        if (ec || address.find('%') != std::string::npos) {
            return fail("the host in brackets is not an IPv6 address");
        }
        after = rest.substr(close + 1);
    } else {
        const size_t colon = rest.find(':');
        const std::string_view host = rest.substr(0, colon);
        if (host.empty()) return fail("an origin names a host");
        for (char c : host) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) {
                return fail("an origin is scheme://host[:port] with nothing after it");
            }
        }
        after = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    }
    if (after.empty()) return true;
    if (after.front() != ':') {
        return fail("an origin is scheme://host[:port] with nothing after it");
    }
    const std::string_view port = after.substr(1);
    // As a browser writes it: no sign, no leading zero, at most five digits.
    const bool digits = !port.empty() && port.size() <= 5 && port.front() != '0' &&
                        std::all_of(port.begin(), port.end(), [](char c) {
                            return std::isdigit(static_cast<unsigned char>(c));
                        });
    if (!digits || std::stoul(std::string(port)) > 65535) {
        return fail("the port of an origin is a number from 1 to 65535");
    }
    return true;
}

}  // namespace prnctrl::web
