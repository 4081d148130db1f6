// USB printers on Win32: the USB printer class driver's requests.

#include <windows.h>

#include <cstdint>

#include "platform/system_devices.h"
#include "platform/win32/win32_device.h"

namespace prnctrl {

namespace {

// Requests of the USB printer class driver.
constexpr DWORD kIoctlUsbGetLptStatus = 0x220030;      // out: 1 port status byte
constexpr DWORD kIoctlUsbGet1284Id = 0x220034;         // out: IEEE 1284 device identifier
constexpr DWORD kIoctlUsbVendorSetCommand = 0x220038;  // in: {request, 0, value}

class Win32UsbDevice final : public Win32Device, public IUsbPrinter {
public:
    explicit Win32UsbDevice(HANDLE handle) : Win32Device(handle) {}

    IUsbPrinter* UsbPrinter() override { return this; }

    bool GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) override {
        return Control(kIoctlUsbGet1284Id, nullptr, 0, buffer, size, error);
    }

    bool GetPortStatus(uint8_t* buffer, uint32_t& size, DeviceError& error) override {
        return Control(kIoctlUsbGetLptStatus, nullptr, 0, buffer, size, error);
    }

    // The driver sends the request code and the value as a vendor control request.
    bool VendorRequest(uint8_t request, uint8_t value, DeviceError& error) override {
        const uint8_t command[3] = {request, 0, value};
        uint32_t size = 0;
        return Control(kIoctlUsbVendorSetCommand, command, sizeof command, nullptr, size, error);
    }
};

}  // namespace

// The path as given, opened exclusively for overlapped I/O.
std::unique_ptr<IDevice> OpenUsbDevice(const std::u16string& path, DeviceError& error) {
    return OpenWin32Device<Win32UsbDevice>(path, error);
}

}  // namespace prnctrl
