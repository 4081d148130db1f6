#pragma once

// What the Windows library's entry points ask of the process's module beside ProcessModule and
// UnloadProcessModule (control/prn_ctrl.h), without looking inside it.

namespace prnctrl {

// Whether the library may be unloaded now: no port is open and no thread of the module exists
// (an update thread that has done its work is joined here).
bool ProcessModuleCanUnload();

// The process is exiting and the system has already ended every other thread: their waits and
// joins would never end. Only the log is written out; the system reclaims everything else.
void ExitProcessModule();

}  // namespace prnctrl
