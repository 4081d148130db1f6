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
};

// Checks the options: each --allow-origin an origin, the files folder a usable path. False with
// the reason.
bool CheckServeOptions(const ServeOptions& options, std::string& error);

// `prnctl serve`: serves the control until SIGINT, SIGTERM or SIGHUP, then stops the bridge,
// closes the port and the log. Says on out where it serves. Returns the exit code: 0 after a
// clean stop, 1 when it could not serve.
int Serve(CPrnCtrl& control, const ServeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace prnctrl::web
