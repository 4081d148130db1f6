#include "platform/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace prnctrl {

void WatchStopSignals(StopHandler handler) {
    static std::once_flag once;
    std::call_once(once, [handler] {
        detail::SetStopHandler(handler);
        // Blocked in every thread (those started later inherit the mask) and taken by one thread
        // of their own, so that whatever a signal does runs outside a signal handler.
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, s);
        if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
        std::thread([set] {
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) == 0) detail::DeliverStopSignal(128 + signal, false);
            }
        }).detach();
    });
}

void EndProcessNow(int code) {
    _exit(code);
}

}  // namespace prnctrl
