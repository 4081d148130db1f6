#pragma once

namespace prnctrl {
class CLogFile;
}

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

// The log that a second signal writes out before the process ends; null for none.
void SetStopLog(CLogFile* log);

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
