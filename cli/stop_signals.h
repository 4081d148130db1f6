#pragma once

namespace prnctrl {
class CPrnCtrl;
class StopLatch;
}  // namespace prnctrl

namespace prnctrl::cli {

// The signals that end a run early: SIGINT, SIGTERM, SIGHUP and SIGPIPE; on Windows Ctrl-C,
// Ctrl-Break and the console closing. The first one asks the run to stop once its running call
// returns (each call ends within its time limit): prnctl then closes the port, writes out the
// log and exits with 128 + the signal's number (130 for Ctrl-C, 143 for the others on
// Windows). A second one writes out the log and ends the process at once, and so does the
// console closing on Windows, which would end the process soon anyway.
//
// Installed once, by main, before any other thread starts. Without it no stop ever comes.
void InstallStopSignals();

// The exit code a stop signal asked for, 0 while none came.
int StopRequested();

// Raised with the first stop (as StopRequested turns non-zero): a wait for input watches it.
const StopLatch& RunStopLatch();

// The control whose log a second signal writes out (saveLogFile) before the process ends; null
// for none.
void SetStopLog(CPrnCtrl* control);

// The control whose reads the stop ends: the first stop wakes a read that waits on its device,
// which then sees the stop (the control's read cancel) at once. Forgotten (when it is still the
// one set) before the control goes.
void SetStopReads(CPrnCtrl* control);
void ForgetStopReads(CPrnCtrl* control);

// While one lives, the signals follow the rule of a firmware update (OnUpdateSignal): the first
// Ctrl-C (SIGINT; Ctrl-C on Windows) is only noted, not taken as a stop, since an update that is
// stopped half way can leave the printer without working firmware. A Ctrl-C after it, and any
// other stop signal, asks the run to stop as usual (StopRequested), and one more ends the
// process at once.
class InterruptWarning {
public:
    InterruptWarning();
    ~InterruptWarning();
    InterruptWarning(const InterruptWarning&) = delete;
    InterruptWarning& operator=(const InterruptWarning&) = delete;

    // Whether the first Ctrl-C came while this lived.
    bool Noted() const;
};

}  // namespace prnctrl::cli
