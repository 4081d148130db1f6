#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/device.h"

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;
struct timeval;

namespace prnctrl {

// The libusb calls the USB device makes once its interface is claimed. Tests put fakes in their
// place to show what the device does with answers only a real printer gives (a stalled endpoint,
// a transfer cancelled with part of its bytes in).
struct UsbCalls {
    int (*submitTransfer)(libusb_transfer* transfer);
    int (*cancelTransfer)(libusb_transfer* transfer);
    int (*clearHalt)(libusb_device_handle* handle, unsigned char endpoint);
    int (*handleEvents)(libusb_context* context, timeval* timeout, int* completed);
    void (*interruptEventHandler)(libusb_context* context);
    int (*controlTransfer)(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                           uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                           unsigned int timeoutMs);
    int (*releaseInterface)(libusb_device_handle* handle, int interface);
    void (*close)(libusb_device_handle* handle);
};

// libusb's own functions.
const UsbCalls& SystemUsbCalls();

// The endpoints of the printer interface's chosen alternate setting (0: none).
struct UsbEndpoints {
    int altsetting = -1;
    uint8_t in = 0;
    uint16_t inPacket = 0;
    uint8_t out = 0;
};

// The USB printer device on an open handle whose interface is claimed: bulk transfers handled
// by an event thread of its own, class and vendor requests as control transfers. It takes over
// the handle (released and closed through calls). Null when its transfers or thread cannot be
// made. name (the interface's location) is what the trace calls it.
std::unique_ptr<IDevice> MakeUsbDevice(libusb_context* context, libusb_device_handle* handle,
                                       uint8_t configIndex, uint8_t interface,
                                       const UsbEndpoints& endpoints, const UsbCalls& calls,
                                       const std::string& name = "usb");

}  // namespace prnctrl
