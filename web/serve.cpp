#include "web/serve.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "control/update_progress.h"
#include "firmware/update_stop.h"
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

namespace {

// How often a stop looks whether the update it waits for has ended.
constexpr auto kUpdateLook = std::chrono::milliseconds(50);

// Runs work on a thread of its own; each stop signal that comes meanwhile is taken by the claim
// and handed to onSignal on this thread, and the claim is made again for the next one.
void WhileTakingSignals(std::optional<StopSignalClaim>& claim, const std::function<void()>& work,
                        const std::function<void(int)>& onSignal) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    while (!done) {
        if (const int code = claim->WaitFor(std::chrono::milliseconds(20))) {
            claim.emplace();
            // A signal may end the process: a worker that has ended is joined first.
            if (done) {
                worker.join();
                return onSignal(code);
            }
            onSignal(code);
        }
    }
    worker.join();
}

}  // namespace

int Serve(CPrnCtrl& control, const ServeOptions& options, std::ostream& out, std::ostream& err) {
    // The first stop signal is the bridge's own: it stops the bridge, not the run. Claimed before
    // the bridge starts, so that one coming while it starts is not lost.
    std::optional<StopSignalClaim> stop(std::in_place);
    BridgeOptions bridgeOptions;
    bridgeOptions.port = options.port;
    bridgeOptions.allowOrigins = options.allowOrigins;
    if (options.files) bridgeOptions.files = *options.files;
    bridgeOptions.portType = options.portType;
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

    const int first = stop->Wait();
    // The signals after it are taken by the stop too, from now on.
    stop.emplace();
    out << "stopping" << std::endl;

    // A firmware update that a page started follows prnctl's rule for an update: the first
    // Ctrl-C only warns and the update goes on to its end before the bridge stops; a Ctrl-C after
    // it, or any other signal, stops the update in order. Without an update a second signal ends
    // the process at once, whatever the stop waits for.
    std::mutex lock;
    std::condition_variable changed;
    bool warned = false;
    bool stopUpdate = false;
    int stopCode = 0;  // the signal that stopped the update
    const auto judge = [&](int code) {
        std::unique_lock<std::mutex> l(lock);
        const UpdateSignalAction action = control.GetUpdateProgress().Active()
                                              ? OnUpdateSignal(code, warned, stopUpdate)
                                              : UpdateSignalAction::EndNow;
        switch (action) {
            case UpdateSignalAction::Warn:
                warned = true;
                err << "prnctl: " << kUpdateGoesOnWarning << std::endl;
                return;
            case UpdateSignalAction::StopUpdate:
                stopUpdate = true;
                stopCode = code;
                err << "prnctl: " << kStoppingUpdate << std::endl;
                changed.notify_all();
                return;
            case UpdateSignalAction::EndNow:
                break;
        }
        l.unlock();
        out << "stopped at once" << std::endl;
        EndProcessNow(code);
    };
    bool firstJudged = false;
    if (control.GetUpdateProgress().Active()) {
        judge(first);
        firstJudged = true;
    }
    // Nothing that waits for its turn reaches the printer; the call in progress ends.
    WhileTakingSignals(
        stop, [&] { bridge.StopCalls(); }, judge);
    // That call may have started an update.
    if (!firstJudged && control.GetUpdateProgress().Active()) judge(first);
    WhileTakingSignals(
        stop,
        [&] {
            std::unique_lock<std::mutex> l(lock);
            while (control.GetUpdateProgress().Active() && !stopUpdate) {
                changed.wait_for(l, kUpdateLook);
            }
            if (!stopUpdate) return;
            l.unlock();
            control.StopUpdate();
        },
        judge);
    if (stopCode != 0) out << UpdateWords(control.GetUpdateProgress()) << std::endl;
    WhileTakingSignals(
        stop, [&] { bridge.Stop(); }, judge);
    control.closeLogfile();
    control.CloseActivePort();
    return stopCode;
}

}  // namespace prnctrl::web
