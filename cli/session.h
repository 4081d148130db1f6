#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "cli/file_picker.h"
#include "cli/log_files.h"
#include "cli/prnctl.h"
#include "cli/script.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "platform/system_devices.h"

namespace prnsim {
class SimPlatform;
}

namespace prnctrl::cli {

// The session of one prnctl run: the platform (the system's, or the simulated printers of
// --sim), the module and the control object.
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

    CPrnCtrl& ctrl() { return *ctrl_; }
    Module& module() { return *module_; }
    const PrnctlOptions& options() const { return o_; }

    // The device path that port index leads to on transport t (Serial or Parallel) by --serial
    // or --parallel; null when they gave it none.
    const std::string* MappedPath(Transport t, uint8_t index) const;

    // "serial (COM1 = /dev/pts/3)", "USB (VID:PID 1a2b:0c3d, simulated)".
    std::string Describe(Transport t) const;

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
    std::string OpenFailure(Transport t) const;
    // What is wrong with the device path of --serial or --parallel, as far as prnctl can tell
    // from the system: "not a serial device", "cannot be opened: Is a directory". Empty when
    // it finds nothing.
    std::string PathFailure(Transport t) const;
    bool MapDevice();

    const PrnctlOptions& o_;
    std::ostream& err_;
    std::unique_ptr<prnsim::SimPlatform> sim_;
    LogFiles files_;
    SystemDevices devices_;
    FilePicker picker_;
    std::unique_ptr<Platform> platform_;
    std::unique_ptr<Module> module_;
    std::unique_ptr<CPrnCtrl> ctrl_;
    bool deviceIsName_ = false;
    uint8_t mapped_ = 0;  // the port number the device path was given to, 0 for none
    bool closed_ = false;
};

// "COM1", "LPT2".
std::string DeviceName(Transport t, uint8_t index);
// "1a2b".
std::string Hex4(uint16_t v);

}  // namespace prnctrl::cli
