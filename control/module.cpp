#include "control/module.h"

#include "platform/clock.h"
#include "platform/file_system.h"

namespace prnctrl {

Module::Module(Platform& platform_)
    : platform(platform_),
      usbPort(platform_, portShared),
      parallelPort(platform_, portShared),
      serialPort(platform_, portShared),
      TheLogFile(platform_.clock, platform_.files) {}

// The members go in reverse order of their construction; each port's destructor closes its
// device. The active port is only a reference and needs nothing of its own.
Module::~Module() = default;

void Module::CloseActivePort() {
    CBPort* port = ActivePort.exchange(nullptr);
    if (port != nullptr) port->ClosePort();
}

Module& ProcessModule() {
    static Module module(SystemPlatform());
    return module;
}

}  // namespace prnctrl
