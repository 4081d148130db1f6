#pragma once

#include <string>

#include "control/prn_ctrl.h"
#include "host/printer_choice.h"

namespace prnctrl::host {

// Why a Connect over transport t found no printer because its port did not even open, in the
// words every front end shows after the transport's name: "cannot be opened: no such device",
// "cannot be opened: another program holds it", "was not found". Empty when the port opened
// (the printer did not answer).
std::string OpenFailure(CPrnCtrl& ctrl, const PrinterChoice& choice, Transport t);

// What is wrong with the device path of the choice, as far as the system tells: "is not a
// serial device", "cannot be opened: Is a directory". Empty when it finds nothing.
std::string PathFailure(const PrinterChoice& choice, Transport t);

}  // namespace prnctrl::host
