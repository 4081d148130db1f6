#include "cli/stop_signals.h"

#include <atomic>
#include <mutex>

#include "control/prn_ctrl.h"
#include "firmware/update_stop.h"
#include "platform/stop_latch.h"
#include "platform/stop_signals.h"

namespace prnctrl::cli {

namespace {

std::atomic<int> stopCode{0};
// An InterruptWarning lives, and whether it took its one Ctrl-C.
std::atomic<bool> warnFirstInterrupt{false};
std::atomic<bool> interruptNoted{false};
// Guards what a signal reaches: the controls whose log it writes out and whose reads it ends.
std::mutex logLock;
CPrnCtrl* stopLog = nullptr;
CPrnCtrl* stopReads = nullptr;

// Never destroyed: the signal thread may raise it while the process exits.
StopLatch& Latch() {
    static StopLatch* const latch = new StopLatch();
    return *latch;
}

// What a signal does: the first asks to stop, the second writes out the log and ends the
// process; while an update is followed, the update's rule says. Runs outside a signal handler,
// so it may take locks.
void OnSignal(int code) {
    if (warnFirstInterrupt.load() &&
        OnUpdateSignal(code, interruptNoted.load(), stopCode.load() != 0) ==
            UpdateSignalAction::Warn) {
        interruptNoted = true;
        return;
    }
    int expected = 0;
    if (stopCode.compare_exchange_strong(expected, code)) {
        Latch().Raise();
        // Set first: a read woken now, or one that begins its wait later, sees the stop.
        std::lock_guard<std::mutex> hold(logLock);
        if (stopReads != nullptr) stopReads->WakeReads();
        return;
    }
    std::lock_guard<std::mutex> hold(logLock);
    if (stopLog != nullptr) stopLog->saveLogFile();
    EndProcessNow(stopCode.load());
}

void OnStopSignal(int code, bool ending) {
    OnSignal(code);
    // The process ends soon anyway: the log is written out now.
    if (ending) OnSignal(code);
}

}  // namespace

void InstallStopSignals() {
    // Made before the signals are watched, so that the first one finds it.
    Latch();
    WatchStopSignals(OnStopSignal);
}

const StopLatch& RunStopLatch() {
    return Latch();
}

int StopRequested() {
    return stopCode.load();
}

void SetStopLog(CPrnCtrl* control) {
    std::lock_guard<std::mutex> hold(logLock);
    stopLog = control;
}

void SetStopReads(CPrnCtrl* control) {
    std::lock_guard<std::mutex> hold(logLock);
    stopReads = control;
}

void ForgetStopReads(CPrnCtrl* control) {
    std::lock_guard<std::mutex> hold(logLock);
    if (stopReads == control) stopReads = nullptr;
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
