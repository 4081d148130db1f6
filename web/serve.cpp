#include "web/serve.h"

#include <ostream>

#include "control/module.h"
#include "platform/stop_signals.h"
#include "web/bridge.h"

namespace prnctrl::web {

bool CheckServeOptions(const ServeOptions& options, std::string& error) {
    for (const std::string& origin : options.allowOrigins) {
        std::string why;
        if (!IsValidOrigin(origin, why)) {
            error = "--allow-origin " + origin + ": " + why;
            return false;
        }
    }
    if (options.files && options.files->empty()) {
        error = "--files needs a folder";
        return false;
    }
    return true;
}

int Serve(CPrnCtrl& control, const ServeOptions& options, std::ostream& out, std::ostream& err) {
    // The first stop signal is the bridge's own: it stops the bridge, not the run. Claimed before
    // the bridge starts, so that one coming while it starts is not lost.
    StopSignalClaim stop;
    BridgeOptions bridgeOptions;
    bridgeOptions.port = options.port;
    bridgeOptions.allowOrigins = options.allowOrigins;
    if (options.files) bridgeOptions.files = *options.files;
    Bridge bridge(control, bridgeOptions);
    std::string error;
    if (!bridge.Start(error)) {
        err << "prnctl: " << error << '\n';
        return 1;
    }
    for (const std::string& address : bridge.Addresses()) out << "serving " << address << '\n';
    out << "files folder " << bridge.files().root().string() << '\n';
    out << "stop with Ctrl-C" << std::endl;

    stop.Wait();
    out << "stopping" << std::endl;
    bridge.Stop();
    control.closeLogfile();
    control.module().CloseActivePort();
    return 0;
}

}  // namespace prnctrl::web
