/*
 * Gives each compiled-in asset its own GET route; the handlers keep references into the table that
 * Assets() returns, so its elements must stay in place while the server runs.
 */
#include <string>

#include <httplib.h>

#include "web/assets.h"
#include "web/routes.h"

namespace prnctrl::web {

void AddAssetRoutes(httplib::Server& server) {
    for (const Asset& asset : Assets()) {
        std::string pattern;
        // httplib matches a pattern as a regular expression, so "/app.js" becomes "/app\.js" and
        // does not match "/appxjs".
        for (char c : asset.path) pattern += c == '.' ? std::string("\\.") : std::string(1, c);
        server.Get(pattern, [&asset](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-cache");
            // The page runs only its own files and cannot be framed by another page.
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data: blob:; object-src 'none'; "
                           "frame-ancestors 'none'; base-uri 'none'");
            res.set_header("X-Frame-Options", "DENY");
            res.set_content(std::string(asset.body), std::string(asset.type));
        });
    }
}

}  // namespace prnctrl::web
