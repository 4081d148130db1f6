#include "settings/restart.h"

#include "control/cmd_table.h"
#include "control/exchange.h"
#include "control/member_guard.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "members/member_table.h"

namespace prnctrl {

bool RestartDevice(Module& module, bool byResetSignal) {
    CBPort* port = module.ActivePort.load();
    if (port == nullptr) return false;
    if (byResetSignal) {
        port->PauseReader();
        port->ClearBuffers(RingClear::kBoth);
        return port->ResetDevice();
    }
    const bool queued = WriteHexText(module, CmdTable[kCmdRestart], 0);
    EndExchange(module);
    // In threaded mode the write only queued the command; it has left whole once the writer
    // drained the transmit ring, which EndExchange waits for.
    return queued && port->TransmitRing().count <= 0;
}

HResult CPrnCtrl::restartDev(uint8_t& result) {
    result = members::kRestartNotSent;
    return GuardedPort(module_, [&] {
        result = RestartDevice(module_, false) ? members::kRestartSent : members::kRestartNotSent;
        // The printer restarts: whatever the command's fate, this connection is over.
        module_.CloseActivePort();
        return kSOk;
    });
}

}  // namespace prnctrl
