#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace prnctrl::cli {

// Where prnctl finds the printer.
enum class Transport : uint8_t {
    None,      // no transport chosen: scripts still run, connect and status have nothing to try
    Any,       // --sim: USB, then LPT1, as Connect(0)
    Serial,    // --serial PATH, --sim=serial
    Parallel,  // --parallel PATH, --sim=parallel
    Usb,       // --usb [VID:PID], --sim=usb
};

// The options of the tool, before the command or after it.
struct PrnctlOptions {
    bool sim = false;
    Transport transport = Transport::None;
    std::string devicePath;  // --serial, --parallel
    std::optional<uint16_t> vid;
    std::optional<uint16_t> pid;
    std::optional<uint32_t> baud;
    std::optional<uint32_t> timeout;
    bool threaded = false;
    std::optional<std::string> log;
};

// The whole tool: parses args, builds the platform and the module, runs the command. Reads a
// script from in for "run -". Returns the exit code: 0 done, 1 the printer did not answer (or a
// member failed), 2 bad arguments or bad input. With terminal set (err is a terminal), a script's
// Connect calls also show on err how long they may wait.
int Prnctl(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, bool terminal = false);

}  // namespace prnctrl::cli
