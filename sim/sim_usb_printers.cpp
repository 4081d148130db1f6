#include "sim/sim_usb_printers.h"

namespace prnsim {

size_t SimUsbPrinters::Add(prnctrl::UsbPrinterEntry entry) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(std::move(entry));
    return entries_.size() - 1;
}

void SimUsbPrinters::SetLink(size_t index, prnctrl::UsbLink link) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.at(index).link = link;
}

size_t SimUsbPrinters::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

prnctrl::UsbPrinterEntry SimUsbPrinters::Entry(size_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.at(index);
}

std::vector<prnctrl::UsbPrinterEntry> SimUsbPrinters::List() {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
}

}  // namespace prnsim
