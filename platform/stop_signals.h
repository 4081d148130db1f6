#pragma once

namespace prnctrl {

// The signals that ask the process to stop: SIGINT, SIGTERM, SIGHUP and SIGPIPE; on Windows
// Ctrl-C, Ctrl-Break and the console closing. Each is handed on as its exit code: 128 + the
// signal's number, on Windows 130 for Ctrl-C and 143 for the others.
constexpr int kInterruptStopCode = 128 + 2;
constexpr int kTerminateStopCode = 128 + 15;

// What a stop signal does. Called outside any signal handler (on a thread of the watch's own, or
// on the thread Windows starts for a console event), so it may take locks. ending: the process
// ends soon after the handler returns, whatever it does (the console closes, the user logs off).
using StopHandler = void (*)(int code, bool ending);

// Starts taking the stop signals and hands each to handler. Called once, before any other thread
// starts: on POSIX the signals are blocked in the calling thread and so in every thread started
// after it, which keeps them from cutting a call short with EINTR. A SIGPIPE caused by a write
// stays with the writing thread, whose write then fails with EPIPE. Later calls change nothing.
void WatchStopSignals(StopHandler handler);

// While one lives, the next stop signal is its own: the handler does not see it, and Wait
// returns its code. Those after it go to the handler again. Needs the watch started.
class StopSignalClaim {
public:
    StopSignalClaim();
    ~StopSignalClaim();
    StopSignalClaim(const StopSignalClaim&) = delete;
    StopSignalClaim& operator=(const StopSignalClaim&) = delete;

    // Waits for the signal claimed (returns at once when it came already) and returns its code.
    int Wait();
};

// Ends the process at once with code: no destructor or exit handler runs.
[[noreturn]] void EndProcessNow(int code);

namespace detail {
// Where the watch of this system delivers a signal: to the waiter, or else to the handler.
void DeliverStopSignal(int code, bool ending);
void SetStopHandler(StopHandler handler);
}  // namespace detail

}  // namespace prnctrl
