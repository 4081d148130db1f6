#pragma once

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/usb_printers.h"

namespace prnctrl {

// How a test failure shows an entry.
void PrintTo(const UsbPrinterEntry& entry, std::ostream* out);

}  // namespace prnctrl

namespace prnctrl::test {

// A USB printer list a test lays out entry by entry. Lookups are counted so that a test can tell
// whether a discovery ran.
class FakeUsbPrinters final : public IUsbPrinterList {
public:
    // Adds an attached printer with path and identifiers; returns its index.
    size_t Add(const std::u16string& path, std::optional<uint16_t> vid = 0x1A2B,
               std::optional<uint16_t> pid = 0x0C3D, UsbLink link = UsbLink::Attached);
    size_t Add(UsbPrinterEntry entry);
    void SetLink(size_t index, UsbLink link);
    // Takes the entry off the list.
    void Remove(size_t index);
    void Clear();

    // How many times the list was looked at.
    int Listings() const;

    std::vector<UsbPrinterEntry> List() override;

private:
    mutable std::mutex lock_;
    std::vector<UsbPrinterEntry> entries_;
    int listings_ = 0;
};

}  // namespace prnctrl::test
