#include "cli/stop_signals.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "log/log_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace prnctrl::cli {

namespace {

constexpr int kInterruptCode = 128 + 2;

std::atomic<int> stopCode{0};
// An InterruptWarning lives, and whether it took its one Ctrl-C.
std::atomic<bool> warnFirstInterrupt{false};
std::atomic<bool> interruptNoted{false};
std::mutex logLock;
CLogFile* stopLog = nullptr;

// What a signal does: the first asks to stop, the second writes out the log and ends the
// process. Runs outside a signal handler (on the watcher thread, or on the thread Windows
// starts for a console event), so it may take locks.
void OnSignal(int code) {
    if (code == kInterruptCode && warnFirstInterrupt.load() && stopCode.load() == 0 &&
        !interruptNoted.exchange(true)) {
        return;
    }
    int expected = 0;
    if (stopCode.compare_exchange_strong(expected, code)) return;
    std::lock_guard<std::mutex> hold(logLock);
    if (stopLog != nullptr) stopLog->Flush();
#ifdef _WIN32
    ExitProcess(static_cast<UINT>(stopCode.load()));
#else
    _exit(stopCode.load());
#endif
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        OnSignal(event == CTRL_C_EVENT ? kInterruptCode : 128 + 15);
        return TRUE;
    }
    // The console closes, or the user logs off: Windows ends the process soon after this
    // returns, so the log is written out now.
    OnSignal(128 + 15);
    OnSignal(128 + 15);
    return TRUE;
}
#endif

}  // namespace

void InstallStopSignals() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    // Blocked in every thread (those started later inherit the mask) and taken by one thread of
    // their own, so that no call is cut short by EINTR and the log is written outside a handler.
    // A SIGPIPE caused by a write stays with the writing thread, whose write then fails with
    // EPIPE and is reported as a failed write.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, s);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0) OnSignal(128 + signal);
        }
    }).detach();
#endif
}

int StopRequested() {
    return stopCode.load();
}

void SetStopLog(CLogFile* log) {
    std::lock_guard<std::mutex> hold(logLock);
    stopLog = log;
}

InterruptWarning::InterruptWarning() {
    interruptNoted.store(false);
    warnFirstInterrupt.store(true);
}

InterruptWarning::~InterruptWarning() {
    warnFirstInterrupt.store(false);
}

bool InterruptWarning::Noted() const {
    return interruptNoted.load();
}

}  // namespace prnctrl::cli
