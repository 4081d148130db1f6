#pragma once

#include <cstdint>
#include <string>

#include "platform/device.h"
#include "platform/system_devices.h"

namespace prnctrl {

// The ppdev node of a parallel port name: "LPTn" or "LPTn:" (either case) is the node that paths
// maps it to, else the one PRNCTRL_LPT<n> names, else /dev/parport<n-1>; a name that starts with
// '/' is a node already. False for anything else (and for LPT0).
bool ParallelNode(const std::u16string& path, std::string& node, const DevicePaths& paths = {});

// What ppdev's status register (PPRSTATUS) says of the printer. A printer without power pulls
// every line low; a port with nothing attached reads every line high through its pull-ups.
ParallelStatus ParallelStatusOf(uint8_t statusRegister);

}  // namespace prnctrl
