#pragma once

// What a program that links libprnctrl includes: the control object with the member table's
// names and types, its result codes, the member table itself and the version.
//
//     prnctrl::CPrnCtrl control(prnctrl::ProcessModule());
//     control.put_Port(1);
//     uint8_t connected = 0;
//     control.Connect(1, connected);  // a serial printer on COM1
//     ...
//     prnctrl::UnloadProcessModule(); // before main returns: the module is torn down in order

#include "prnctrl/member_table.h"
#include "prnctrl/prn_ctrl.h"
#include "prnctrl/version.h"

namespace prnctrl {

// The version of the library the program runs with; PRNCTRL_VERSION is the one it was built
// against.
const char* LibraryVersion();

}  // namespace prnctrl
