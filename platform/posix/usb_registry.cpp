/*
 * Answers registry-style lookups about USB printer interfaces from what libusb lists.
 * EnumInterface at index 0 takes a snapshot of the attached interfaces and names each entry;
 * QueryValue matches its first key against those names, so it finds nothing until a pass has
 * begun. Both hold lock_ while they use the snapshot. The SymbolicLink value carries the path that
 * OpenUsbDevice parses.
 */
#include "platform/posix/usb_registry.h"

#include <algorithm>
#include <cstdio>

#include "platform/utf.h"

namespace prnctrl {

namespace {

// Low byte first, then a two-byte terminator that counts towards the size: u"1-2" gives 31 00 2D
// 00 32 00 00 00, eight bytes.
std::vector<uint8_t> StringBytes(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

std::string Ids(const UsbPrinterInterface& p) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", p.vendorId, p.productId);
    return ids;
}

}  // namespace

// Built from ids and location alone, so the same printer in the same socket gets the same name in
// a later pass.
std::u16string SystemUsbInterfaces::InterfaceName(const UsbPrinterInterface& p) {
    return Utf8ToUtf16("##?#USB#" + Ids(p) + "#" + FormatLocation(p.location) +
                       "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
}

bool SystemUsbInterfaces::OpenClassKey() {
    return UsbContext() != nullptr;
}

EnumStatus SystemUsbInterfaces::EnumInterface(uint32_t index, std::u16string& name) {
    if (UsbContext() == nullptr) return EnumStatus::Error;
    std::lock_guard<std::mutex> guard(lock_);
    if (index == 0) {
        // Every lookup pass starts at index 0: it sees the bus as it is now, and the indexes
        // after it stay put while the pass runs.
        entries_.clear();
        for (const UsbPrinterInterface& p : ListUsbPrinterInterfaces()) {
            entries_.push_back(Entry{p, InterfaceName(p)});
        }
    }
    if (index >= entries_.size()) return EnumStatus::NoMore;
    name = entries_[index].name;
    return EnumStatus::Ok;
}

bool SystemUsbInterfaces::QueryValue(const std::vector<std::u16string>& keyPath,
                                     const std::u16string& valueName, uint32_t maxBytes,
                                     RegistryValue& value) {
    if (keyPath.empty()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.name == keyPath[0]; });
    if (it == entries_.end()) return false;
    const std::vector<std::u16string> below(keyPath.begin() + 1, keyPath.end());
    RegistryValue v;
    if (below.empty() && valueName == u"DeviceInstance") {
        std::string location = FormatLocation(it->printer.location);
        // Relies on the colon FormatLocation writes: "1-1.4:1.0" is cut to "1-1.4". Without one,
        // find gives npos and resize throws.
        location.resize(location.find(':'));  // the device, without configuration and interface
        v.bytes = StringBytes(Utf8ToUtf16("USB\\" + Ids(it->printer) + "\\" + location));
    } else if (below == std::vector<std::u16string>{u"#"} && valueName == u"SymbolicLink") {
        v.bytes = StringBytes(UsbDevicePath(it->printer.location));
    } else if (below == std::vector<std::u16string>{u"#", u"Control"} && valueName == u"Linked") {
        v.isDword = true;
        v.dword = 1;  // listed means attached
    } else {
        return false;
    }
    // The limit includes the string terminator and is not applied to a dword. On failure the
    // caller's value stays untouched.
    if (!v.isDword && v.bytes.size() > maxBytes) return false;
    value = std::move(v);
    return true;
}

}  // namespace prnctrl
