#pragma once

#include <memory>
#include <string>

#include "platform/device.h"
#include "platform/posix/fd_device.h"

namespace prnctrl {

// The parallel device on a ppdev node open (non-blocking) on fd, which it takes over: the port
// registered exclusively and claimed. Null when that fails; error is Busy when someone else holds
// or has registered on the port. calls are the system's, or a test's fakes; name is the node's
// path, for the trace.
std::unique_ptr<IDevice> ClaimParallelDevice(int fd, const FdCalls& calls, DeviceError& error,
                                             const std::string& name = "parport");

}  // namespace prnctrl
