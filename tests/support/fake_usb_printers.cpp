/*
 * Keeps a list of USB printers in memory for tests, and writes the text that GoogleTest shows for
 * an entry. The list and its lookup counter share one mutex, so a test can change entries while
 * another thread lists them. List hands out a copy, so a later change shows only in the next
 * lookup.
 */
#include "tests/support/fake_usb_printers.h"

#include <cstdio>

#include "platform/utf.h"

namespace prnctrl {

void PrintTo(const UsbPrinterEntry& entry, std::ostream* out) {
    auto id = [](const std::optional<uint16_t>& v) {
        if (!v) return std::string("none");
        char text[8];
        std::snprintf(text, sizeof text, "%04X", *v);
        return std::string(text);
    };
    // Indexed by the link's number, so the strings must follow the order of UsbLink's enumerators.
    const char* links[] = {"unknown", "detached", "attached"};
    *out << "{vid " << id(entry.vid) << ", pid " << id(entry.pid) << ", serial \""
         << Utf16ToUtf8(entry.serial) << "\", location \"" << Utf16ToUtf8(entry.location)
         << "\", path \"" << Utf16ToUtf8(entry.path) << "\", "
         << links[static_cast<int>(entry.link)] << "}";
}

}  // namespace prnctrl

namespace prnctrl::test {

size_t FakeUsbPrinters::Add(const std::u16string& path, std::optional<uint16_t> vid,
                            std::optional<uint16_t> pid, UsbLink link) {
    UsbPrinterEntry e;
    e.vid = vid;
    e.pid = pid;
    e.path = path;
    e.link = link;
    return Add(std::move(e));
}

size_t FakeUsbPrinters::Add(UsbPrinterEntry entry) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(std::move(entry));
    return entries_.size() - 1;
}

void FakeUsbPrinters::SetLink(size_t index, UsbLink link) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.at(index).link = link;
}

void FakeUsbPrinters::Remove(size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    // Later entries move down: with three entries, removing index 0 turns index 2 into 1. erase
    // does not check the index, so it must be that of a present entry.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

void FakeUsbPrinters::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
}

int FakeUsbPrinters::Listings() const {
    std::lock_guard<std::mutex> guard(lock_);
    return listings_;
}

std::vector<UsbPrinterEntry> FakeUsbPrinters::List() {
    std::lock_guard<std::mutex> guard(lock_);
    ++listings_;
    return entries_;
}

}  // namespace prnctrl::test
