#include "web/serve.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <thread>

#include "control/module.h"
#include "platform/browser.h"
#include "platform/stop_signals.h"
#include "web/bridge.h"
#include "web/bridge_key.h"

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

int ShowKey(const ServeOptions& options, std::ostream& out, std::ostream& err) {
    const FilesFolder files(options.files ? std::filesystem::path(*options.files)
                                          : DefaultFilesFolder());
    std::string error;
    const auto key = files.Create(error) ? LoadOrMakeKey(files, error) : std::nullopt;
    if (!key) {
        err << "prnctl: " << error << '\n';
        return 1;
    }
    out << *key << std::endl;
    return 0;
}

int Serve(CPrnCtrl& control, const ServeOptions& options, std::ostream& out, std::ostream& err) {
    // The first stop signal is the bridge's own: it stops the bridge, not the run. Claimed before
    // the bridge starts, so that one coming while it starts is not lost.
    std::optional<StopSignalClaim> stop(std::in_place);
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
    out << "page " << bridge.PageAddress() << '\n';
    out << "stop with Ctrl-C" << std::endl;
    if (!options.noBrowser && CanOpenBrowser()) OpenInBrowser(bridge.PageAddress());

    stop->Wait();
    stop.reset();
    // The second one is the bridge's too: it ends the process at once, whatever the stop waits for.
    StopSignalClaim again;
    out << "stopping" << std::endl;
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        bridge.Stop();
        stopped = true;
    });
    while (!stopped) {
        if (const int code = again.WaitFor(std::chrono::milliseconds(20))) {
            out << "stopped at once" << std::endl;
            EndProcessNow(code);
        }
    }
    stopper.join();
    control.closeLogfile();
    control.module().CloseActivePort();
    return 0;
}

}  // namespace prnctrl::web
