#pragma once

#include <mutex>
#include <vector>

#include "platform/usb_printers.h"

namespace prnsim {

// The USB printers the simulated platform lists, in the order they were added.
class SimUsbPrinters final : public prnctrl::IUsbPrinterList {
public:
    size_t Add(prnctrl::UsbPrinterEntry entry);
    void SetLink(size_t index, prnctrl::UsbLink link);
    size_t Count() const;
    prnctrl::UsbPrinterEntry Entry(size_t index) const;

    std::vector<prnctrl::UsbPrinterEntry> List() override;

private:
    mutable std::mutex lock_;
    std::vector<prnctrl::UsbPrinterEntry> entries_;
};

}  // namespace prnsim
