#include "platform/stop_signals.h"

#include <windows.h>

#include <mutex>

namespace prnctrl {

namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        detail::DeliverStopSignal(event == CTRL_C_EVENT ? kInterruptStopCode : kTerminateStopCode,
                                  false);
        return TRUE;
    }
    // The console closes, or the user logs off: Windows ends the process soon after this returns.
    detail::DeliverStopSignal(kTerminateStopCode, true);
    return TRUE;
}

}  // namespace

void WatchStopSignals(StopHandler handler) {
    static std::once_flag once;
    std::call_once(once, [handler] {
        detail::SetStopHandler(handler);
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    });
}

void EndProcessNow(int code) {
    ExitProcess(static_cast<UINT>(code));
}

}  // namespace prnctrl
