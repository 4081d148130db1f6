#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "cli/file_picker.h"
#include "cli/log_files.h"
#include "cli/prnctl.h"
#include "cli/script.h"
#include "control/prn_ctrl.h"
#include "host/session.h"

namespace prnctrl::cli {

// The session of one prnctl run: the host's session (the platform, the module and the control
// object) with prnctl's log files, file dialogs and stop signals, and what prnctl says of it.
class Session {
public:
    // File dialogs are answered by --pick, else by the system's dialogs; where the system has
    // none to show, prnctl asks on err and reads the answer from in when ask is set.
    Session(const PrnctlOptions& options, std::ostream& err, std::istream& in, bool ask);
    // Closes the port and the log, as Close does.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the log, applies the settings of the options and maps the device path. False (with
    // a message on err) when an option cannot be carried out.
    bool Prepare();
    // The file the log must not be (the running script).
    void AvoidForLog(const FileIdentity& script) { files_.Avoid(script); }

    // Closes the port (giving the line back to others) and saves and closes the log of --log.
    // False, with a message on err, when the log could not be written.
    bool Close();

    CPrnCtrl& ctrl() { return host_.ctrl(); }
    const PrnctlOptions& options() const { return o_; }

    // The device path that port index leads to on transport t (Serial or Parallel) by --serial
    // or --parallel; null when they gave it none.
    const std::string* MappedPath(Transport t, uint8_t index) const {
        return host_.MappedPath(t, index);
    }

    // "serial (COM1 = /dev/pts/3)", "USB (VID:PID 1a2b:0c3d, simulated)".
    std::string Describe(Transport t);

    // About how long a Connect of this port type waits at most for answers: a probe per port
    // it opens, two on a serial port whose baud setting is not 38400. 0 for a type that opens
    // nothing.
    uint32_t BoundSeconds(uint32_t portType);
    // The same for a script's call: 0 for anything but Connect.
    uint32_t ConnectBoundSeconds(const Call& call);

    // Connects over the chosen transport, saying on err how long it may wait, and says how in
    // one line. Returns Connect's result.
    uint8_t Connect(std::string& line);

private:
    // Why the port of a failed Connect did not even open, or empty when it did open.
    std::string OpenFailure(Transport t);

    const PrnctlOptions& o_;
    std::ostream& err_;
    LogFiles files_;
    FilePicker picker_;
    host::Session host_;
};

// "COM1", "LPT2".
using host::DeviceName;
// "1a2b".
std::string Hex4(uint16_t v);

}  // namespace prnctrl::cli
