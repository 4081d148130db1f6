#include "web/serve.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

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

namespace {

// The stop signals of a serve, taken by the serving thread alone: SIGINT, SIGTERM and SIGHUP;
// on Windows Ctrl-C, Ctrl-Break and the console closing.
class ServeSignals {
public:
#ifdef _WIN32
    ServeSignals() { SetConsoleCtrlHandler(&Handler, TRUE); }
    ~ServeSignals() { SetConsoleCtrlHandler(&Handler, FALSE); }
    // Waits for the next signal; its number.
    int Wait() {
        while (taken_ == count_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++taken_;
        return last_;
    }
    // Whether one came within `wait`.
    bool Came(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (taken_ == count_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return taken_ != count_;
    }

private:
    static BOOL WINAPI Handler(DWORD type) {
        if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) {
            return FALSE;
        }
        last_ = type == CTRL_C_EVENT ? SIGINT : SIGTERM;
        ++count_;
        return TRUE;
    }
    static inline std::atomic<int> count_{0};
    static inline std::atomic<int> last_{0};
    int taken_ = count_;
#else
    // Blocked before the bridge's threads start, so that they inherit the mask.
    ServeSignals() {
        sigemptyset(&stops_);
        sigaddset(&stops_, SIGINT);
        sigaddset(&stops_, SIGTERM);
        sigaddset(&stops_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &stops_, &before_);
    }
    ~ServeSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    int Wait() {
        int signal = 0;
        while (sigwait(&stops_, &signal) != 0) {
        }
        return signal;
    }
    bool Came(std::chrono::milliseconds wait) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec slice{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        return sigtimedwait(&stops_, nullptr, &slice) > 0;
    }

private:
    sigset_t stops_;
    sigset_t before_;
#endif
};

}  // namespace

int Serve(CPrnCtrl& control, const ServeOptions& options, std::ostream& out, std::ostream& err) {
    ServeSignals signals;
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

    const int signal = signals.Wait();
    out << "stopping" << std::endl;
    // The stop runs beside this thread, which ends the process at a second signal.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        bridge.Stop();
        stopped = true;
    });
    while (!stopped) {
        if (signals.Came(std::chrono::milliseconds(20))) {
            out << "stopped at once" << std::endl;
            std::_Exit(128 + signal);
        }
    }
    stopper.join();
    control.closeLogfile();
    control.module().CloseActivePort();
    return 0;
}

}  // namespace prnctrl::web
