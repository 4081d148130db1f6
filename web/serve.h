#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "control/prn_ctrl.h"

namespace prnctrl::web {

struct ServeOptions {
    uint16_t port = 8411;
    std::vector<std::string> allowOrigins;
    std::optional<std::string> files;  // the files folder; the per-user data folder when unset
    bool noBrowser = false;            // never open the page in a browser
    bool showKey = false;              // print the key (ShowKey) and serve nothing
    std::optional<uint32_t> portType;  // Connect's port type of the chosen transport
};

// Checks the options: each --allow-origin an origin, the files folder a usable path. False with
// the reason.
bool CheckServeOptions(const ServeOptions& options, std::string& error);

// `prnctl serve`: serves the control until SIGINT, SIGTERM or SIGHUP, then stops the bridge,
// closes the port and the log; a second signal during the stop ends the process at once. A
// firmware update that runs then follows prnctl's rule for an update (OnUpdateSignal): the first
// Ctrl-C only warns and the bridge stops once the update has ended; a Ctrl-C after it, or
// another signal, stops the update in order and says at which byte. Says on out where it serves
// and the page's address with the key, and opens that in the browser when it may
// (CanOpenBrowser) unless noBrowser. Returns the exit code: 0 after a clean stop, the signal's
// code (128 + its number) when the stop cut an update short, 1 when it could not serve.
int Serve(CPrnCtrl& control, const ServeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace prnctrl::web

namespace prnctrl::web {

// `prnctl serve --show-key`: prints the bridge's key of the files folder, made when missing.
int ShowKey(const ServeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace prnctrl::web
