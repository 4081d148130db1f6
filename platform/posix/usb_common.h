#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"

struct libusb_context;
struct libusb_device;

namespace prnctrl {

// The process-wide libusb context, made on first use; null when libusb cannot start (no USB
// file system, for one).
libusb_context* UsbContext();

// Where a printer interface sits: the bus, the chain of hub port numbers down to the device, the
// configuration value and the interface number. It names the same socket across replugging,
// unlike the device address, which changes every time.
struct UsbLocation {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
    uint8_t configuration = 0;
    uint8_t interface = 0;

    bool operator==(const UsbLocation&) const = default;
    bool operator<(const UsbLocation& other) const;
};

// "1-1.4:1.0" as sysfs names it: bus-ports:configuration.interface.
std::string FormatLocation(const UsbLocation& location);
// The device path of an interface: "usb:" and its location.
std::u16string UsbDevicePath(const UsbLocation& location);
// The reverse of UsbDevicePath; false for anything else.
bool ParseUsbDevicePath(const std::u16string& path, UsbLocation& location);

// The bus and port numbers of a device, as a location without configuration and interface.
UsbLocation LocationOf(libusb_device* device);

struct UsbPrinterInterface {
    UsbLocation location;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// The printer-class interfaces (class 7) of the attached devices, in location order. Reads the
// descriptors the kernel caches, so no device is opened and no permission is needed.
std::vector<UsbPrinterInterface> ListUsbPrinterInterfaces();

// A libusb error code as the device error the ports report.
DeviceError DeviceErrorFromLibusb(int error);

}  // namespace prnctrl
