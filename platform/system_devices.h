#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/device.h"

namespace prnctrl {

// Where the serial ports COMn and the parallel ports LPTn lead, by number, when a program says
// so: 1 -> "/dev/pts/3". On Linux a port without an entry leads where PRNCTRL_COM<n> or
// PRNCTRL_LPT<n> names, else to /dev/ttyS<n-1> or /dev/parport<n-1>. Windows names its ports
// itself and takes no map.
struct DevicePaths {
    std::map<unsigned, std::string> serial;
    std::map<unsigned, std::string> parallel;
};

// What the system tells about the path of a serial or parallel device that did not open.
enum class DevicePathFault : uint8_t {
    None,        // nothing found
    NotADevice,  // not a character device (for a serial line: not a terminal)
    CannotOpen,  // it cannot be opened, or a port could not get the descriptors it needs
};
struct DevicePathCheck {
    DevicePathFault fault = DevicePathFault::None;
    std::string error;  // the system's text, with CannotOpen
};
// Looks at path as the device of kind (Serial or Parallel): whether it is there, is a device
// of that kind and opens, with a few descriptors to spare. Windows names its ports itself: it
// finds nothing there.
DevicePathCheck CheckDevicePath(const std::string& path, DeviceKind kind);

// One opener per device kind, each in its own file of the OS folder (posix/, win32/). Null when
// the device does not open; error says why.
std::unique_ptr<IDevice> OpenSerialDevice(const std::u16string& path, const DevicePaths& paths,
                                          DeviceError& error);
std::unique_ptr<IDevice> OpenParallelDevice(const std::u16string& path, const DevicePaths& paths,
                                            DeviceError& error);
std::unique_ptr<IDevice> OpenUsbDevice(const std::u16string& path, DeviceError& error);

// The devices of this machine, by kind.
class SystemDevices final : public IDeviceProvider {
public:
    SystemDevices() = default;
    explicit SystemDevices(DevicePaths paths) : paths_(std::move(paths)) {}

    // From now on port number of kind (Serial or Parallel) leads to path. Before the first open.
    void MapPort(DeviceKind kind, unsigned number, std::string path);

    std::unique_ptr<IDevice> Open(const std::u16string& path, DeviceKind kind,
                                  DeviceError& error) override;

private:
    DevicePaths paths_;
};

}  // namespace prnctrl
