#include "control/module.h"

#include "platform/clock.h"
#include "platform/file_system.h"

namespace prnctrl {

Module::Module(Platform& platform_)
    : platform(platform_), TheLogFile(platform_.clock, platform_.files) {}

}  // namespace prnctrl
