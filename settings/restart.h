#pragma once

namespace prnctrl {

class Module;

// Restarts the printer on the active port: by the restart command (written, no reply read, the
// exchange ended), or by the port's reset signal (reader paused, both rings emptied, the
// connection left open). True when the command left whole, or the signal was given.
bool RestartDevice(Module& module, bool byResetSignal);

}  // namespace prnctrl
