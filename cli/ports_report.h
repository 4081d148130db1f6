#pragma once

#include <iosfwd>
#include <vector>

#include "platform/system_probe.h"
#include "platform/usb_printers.h"

namespace prnctrl::cli {

// What prnctl ports lists: the system's ports as a look at it finds them, and the USB printers
// as the control's own discovery lists them.
struct PortsInput {
    SystemFindings findings;
    std::vector<UsbPrinterEntry> usb;
};

// Every candidate printer, each with the option that picks it, as text or as one JSON object.
// Returns the exit code: 0 (finding nothing is no failure).
int WritePortsReport(const PortsInput& input, bool json, std::ostream& out);

}  // namespace prnctrl::cli
