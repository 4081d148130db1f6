#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "control/exchg_tbl.h"
#include "control/firmware_slot.h"
#include "control/prn_ctrl.h"
#include "log/log_file.h"
#include "platform/platform.h"
#include "ports/ecp_port.h"
#include "ports/port_base.h"
#include "ports/uart_port.h"
#include "ports/usb_port.h"

namespace prnctrl {

// Bits of the flags word.
constexpr uint32_t kFlagExitRestart = 0x01;  // stored and reported only
constexpr uint32_t kFlagInitDevice = 0x02;   // no restart after a successful firmware update
constexpr uint32_t kFlagIoMode = 0x04;       // Connect opens ports in direct mode

// Values of the parallel mode setting; Connect negotiates the mode of the same number.
constexpr uint8_t kParallelNibble = kEcpModeCompatibility;
constexpr uint8_t kParallelEcp = kEcpModeEcp;

// The serial character format Connect opens a serial port with: 8 data bits, one stop bit, no
// parity check, DSR/DTR flow control. No member changes it.
struct SerialFormat {
    uint8_t dataBits = 8;
    uint8_t stopBits = 0;
    uint8_t parityCheck = 0;
    uint8_t flowControl = kFlowDsrDtr;
};

// The control's properties (Timeout, LPTMode, LPTPortIdx, the flags, baud), shared by every
// control object of a process and never saved; not to be confused with the printer's settings
// block (settings/). Atomic because the firmware update thread reads them while the caller's
// thread may change them.
struct ControlProperties {
    std::atomic<uint32_t> Timeout{5000};                 // ms without a byte before a read gives up
    std::atomic<uint8_t> parallelMode{kParallelNibble};  // kParallelNibble or kParallelEcp
    std::atomic<uint8_t> portIndex{1};                   // n of COMn and LPTn
    std::atomic<uint32_t> flags{kFlagIoMode};
    std::atomic<uint32_t> baud{9600};
    const SerialFormat serialFormat{};
};

// The module-wide objects of one loaded component, built in this order and torn down in reverse:
// the log writes out its buffer and closes its file, then the serial, parallel and USB ports
// close their devices (stopping their threads first). The real component has one per process
// (ProcessModule); a test builds its own on a fake platform.
class Module {
public:
    explicit Module(Platform& platform);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Closes the active port and sets it to none; nothing happens without one. Everyone who ends
    // a connection goes through here, so that no port is left open behind a cleared ActivePort.
    void CloseActivePort();

    // Whether the library may be unloaded now: no port is open and no update thread exists. An
    // update thread that has done its work (it has closed the port and has only to return) is
    // joined here, so that the unload, which must join no thread, finds none.
    bool CanUnload();
    // Whether a thread of the module exists: the update thread, or a port's reader or writer.
    bool HoldsThreads() const;

    Platform& platform;
    ControlProperties properties;
    // Ring storage and thread state the three ports share; built before them, outlives them.
    PortShared portShared;

    CUSBPort usbPort;
    CECP parallelPort;
    CUartPort serialPort;

    // The exchange-table image, one for every control object of the process.
    CExchgTbl TheExchgTbl;

    CLogFile TheLogFile;

    // The one open port all printer traffic goes through, or none. Set only by Connect.
    std::atomic<CBPort*> ActivePort{nullptr};

    // Asked by every wait for bytes from the printer (ReadBytes) while it waits: true ends the
    // wait as if its time limit had passed. A front end whose user asks it to stop ends its
    // reads this way (a read changes nothing on the printer); writes still go out whole. Set
    // before the first call, or left empty. Once it turns true, the front end calls WakeReads.
    std::function<bool()> readCancel;

    // How the last read from the printer ended (a ReadEnd, control/exchange.h) and how many reads
    // there were: after a member failed, a front end tells a silent printer from one that
    // answered no and from a line that failed.
    std::atomic<uint8_t> lastReadEnd{0};
    std::atomic<uint32_t> readCount{0};

    // Wakes a read that waits on its device (a direct read), so that it asks readCancel now
    // rather than at the end of its wait. From any thread, while the module exists.
    void WakeReads();

    // Built last, so torn down first: a running update is stopped, its port closed and its
    // thread joined while the ports and the log still exist. The update is firmware/'s.
    FirmwareSlot firmware;

private:
    std::array<CBPort*, 3> Ports();
};

// ProcessModule and UnloadProcessModule stand with the control object (control/prn_ctrl.h), the
// rest of the process module's life with the library's entry points (control/process_module.h).

}  // namespace prnctrl
