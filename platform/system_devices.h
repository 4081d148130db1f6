#pragma once

#include <memory>
#include <string>

#include "platform/device.h"

namespace prnctrl {

// One opener per device kind, each in its own file of the OS folder (posix/, win32/). Null when the device does not open; error
// says why.
std::unique_ptr<IDevice> OpenSerialDevice(const std::u16string& path, DeviceError& error);
std::unique_ptr<IDevice> OpenParallelDevice(const std::u16string& path, DeviceError& error);
std::unique_ptr<IDevice> OpenUsbDevice(const std::u16string& path, DeviceError& error);

// The devices of this machine, by kind.
class SystemDevices final : public IDeviceProvider {
public:
    std::unique_ptr<IDevice> Open(const std::u16string& path, DeviceKind kind,
                                  DeviceError& error) override;
};

}  // namespace prnctrl
