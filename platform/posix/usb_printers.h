#pragma once

#include <string>
#include <vector>

#include "platform/posix/usb_common.h"
#include "platform/usb_printers.h"

namespace prnctrl {

// The USB printers of this machine: one entry per printer-class interface of an attached device,
// in location order, from the descriptors the kernel caches (no device is opened). A device that
// has gone drops out of the list at the next look.
class SystemUsbPrinters final : public IUsbPrinterList {
public:
    std::vector<UsbPrinterEntry> List() override;

    // The entry of one interface: attached, its location as sysfs names it ("1-1.4:1.0"), the
    // "usb:<location>" path that the USB device opens, and the serial number that sysfs below
    // sysRoot holds for its device (empty when it holds none).
    static UsbPrinterEntry EntryOf(const UsbPrinterInterface& p, const std::string& sysRoot);
};

}  // namespace prnctrl
