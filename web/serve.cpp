#include "web/serve.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <thread>

#include <pthread.h>

#include "control/module.h"
#include "platform/browser.h"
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
    // The stop signals are taken by this thread alone: blocked before the bridge's threads start,
    // so that they inherit the mask, and waited for below.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stops, &before);

    BridgeOptions bridgeOptions;
    bridgeOptions.port = options.port;
    bridgeOptions.allowOrigins = options.allowOrigins;
    if (options.files) bridgeOptions.files = *options.files;
    Bridge bridge(control, bridgeOptions);
    std::string error;
    if (!bridge.Start(error)) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        err << "prnctl: " << error << '\n';
        return 1;
    }
    for (const std::string& address : bridge.Addresses()) out << "serving " << address << '\n';
    out << "files folder " << bridge.files().root().string() << '\n';
    out << "page " << bridge.PageAddress() << '\n';
    out << "stop with Ctrl-C" << std::endl;
    if (!options.noBrowser && CanOpenBrowser()) OpenInBrowser(bridge.PageAddress());

    int signal = 0;
    while (sigwait(&stops, &signal) != 0) {
    }
    out << "stopping" << std::endl;
    // The stop runs beside this thread, which ends the process at a second signal.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        bridge.Stop();
        stopped = true;
    });
    const timespec slice{0, 20 * 1000 * 1000};
    while (!stopped) {
        if (sigtimedwait(&stops, nullptr, &slice) > 0) {
            out << "stopped at once" << std::endl;
            std::_Exit(128 + signal);
        }
    }
    stopper.join();
    control.closeLogfile();
    control.module().CloseActivePort();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return 0;
}

}  // namespace prnctrl::web
