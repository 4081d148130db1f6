#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "host/printer_choice.h"
#include "host/printer_defaults.h"

namespace prnctrl::cli {

// Where prnctl finds the printer: None when no transport is chosen (scripts still run, connect
// and status have nothing to try); Any for --sim alone (USB, then LPT1, as Connect(0)); Serial,
// Parallel and Usb for --serial PATH, --parallel PATH and --usb [VID:PID], or --sim=KIND.
using Transport = host::Transport;

// The options of the tool, before the command or after it: the printer and its settings, and
// the answers to file dialogs.
struct PrnctlOptions : host::PrinterChoice {
    std::vector<std::string> picks;  // --pick, in order
    bool json = false;               // --json: a command's result as JSON
    bool showConfig = false;         // --show-config
    // The option that gave the device path ("--serial"), and where each value of the choice
    // came from once the defaults were applied.
    std::string pathOption;
    host::ChoiceSources sources;
    host::PrinterDefaults defaults;
};

// The whole tool: parses args, builds the platform and the module, runs the command. Reads a
// script from in for "run -". Returns the exit code: 0 done, 1 the printer did not answer (or a
// member failed), 2 bad arguments or bad input. With terminal set (err is a terminal), a script's
// Connect calls also show on err how long they may wait.
int Prnctl(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, bool terminal = false);

}  // namespace prnctrl::cli
