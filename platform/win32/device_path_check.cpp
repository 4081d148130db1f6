/*
 * Reports no fault, whatever path and kind it gets.
 */
#include "platform/system_devices.h"

namespace prnctrl {

DevicePathCheck CheckDevicePath(const std::string&, DeviceKind) {
    return {};
}

}  // namespace prnctrl
