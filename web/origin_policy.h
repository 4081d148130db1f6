#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace prnctrl::web {

// Which requests the bridge answers. A page may reach the API only from the bridge's own origin
// or from an origin the user named; and only through a Host header that names the loopback
// interface, so that a domain re-pointed at 127.0.0.1 (DNS rebinding) gets nothing.
class OriginPolicy {
public:
    OriginPolicy(uint16_t port, std::vector<std::string> allowedOrigins);

    // "127.0.0.1:8411", "localhost:8411", "[::1]:8411"; without a port only when the port is 80.
    bool IsAllowedHost(std::string_view host) const;
    // The bridge's own origins and the ones given; compared without letter case.
    bool IsAllowedOrigin(std::string_view origin) const;
    // A request without an Origin header: from a tool such as curl or a same-origin navigation.
    // A browser that says the request is cross-site (Sec-Fetch-Site) is refused all the same.
    static bool IsAllowedWithoutOrigin(std::string_view secFetchSite);

    uint16_t port() const { return port_; }

private:
    uint16_t port_;
    std::vector<std::string> origins_;
};

// Checks an --allow-origin value: scheme http or https, a host, an optional port, nothing else
// ("https://tools.example.com", "http://localhost:3000"). The error says what is wrong.
bool IsValidOrigin(std::string_view origin, std::string& error);

}  // namespace prnctrl::web
