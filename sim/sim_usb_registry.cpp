/*
 * Keeps a list of USB printer interfaces in memory and answers questions about it in the form of
 * registry keys and values. A test adds entries and changes them by the index Add returned, while
 * the code under test opens the class key, enumerates names and reads values by key path. Both
 * sides may run on different threads, so each method holds the one lock for its whole call. The
 * class key switch gates enumeration and value reads alike, whatever the list holds.
 */
#include "sim/sim_usb_registry.h"

namespace prnsim {

namespace {
// Folds just the letters a to z, so "vid_1a2b" equals "VID_1A2B"; other characters must match
// exactly.
bool SameNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Lays text out as UTF-16 little-endian with a two-byte terminator: "AB" becomes 41 00 42 00 00
// 00, six bytes.
prnctrl::RegistryValue StringValue(const std::u16string& text) {
    prnctrl::RegistryValue v;
    for (char16_t c : text) {
        v.bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        v.bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    v.bytes.push_back(0);
    v.bytes.push_back(0);
    return v;
}
}  // namespace

size_t SimUsbRegistry::Add(UsbInterfaceEntry entry) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(std::move(entry));
    return entries_.size() - 1;
}

// An empty value makes "Linked" missing, which differs from 0; an index out of range throws from
// at().
void SimUsbRegistry::SetLinked(size_t index, std::optional<uint32_t> linked) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.at(index).linked = linked;
}

void SimUsbRegistry::SetClassKeyOpens(bool opens) {
    std::lock_guard<std::mutex> guard(lock_);
    classKeyOpens_ = opens;
}

size_t SimUsbRegistry::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

UsbInterfaceEntry SimUsbRegistry::Entry(size_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.at(index);
}

bool SimUsbRegistry::OpenClassKey() {
    std::lock_guard<std::mutex> guard(lock_);
    return classKeyOpens_;
}

prnctrl::EnumStatus SimUsbRegistry::EnumInterface(uint32_t index, std::u16string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!classKeyOpens_) return prnctrl::EnumStatus::Error;
    if (index >= entries_.size()) return prnctrl::EnumStatus::NoMore;
    // The index is within the list, so a caller can tell this failure from NoMore and go on to
    // later indexes.
    if (entries_[index].enumFails) return prnctrl::EnumStatus::Error;
    name = entries_[index].name;
    return prnctrl::EnumStatus::Ok;
}

bool SimUsbRegistry::QueryValue(const std::vector<std::u16string>& keyPath,
                                const std::u16string& valueName, uint32_t maxBytes,
                                prnctrl::RegistryValue& value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!classKeyOpens_ || keyPath.empty()) return false;
    const UsbInterfaceEntry* entry = nullptr;
    // The loop runs to the end, so of two names equal but for case the one added later answers.
    for (const auto& e : entries_)
        if (SameNoCase(e.name, keyPath[0])) entry = &e;
    if (entry == nullptr) return false;
    std::optional<prnctrl::RegistryValue> found;
    if (keyPath.size() == 2 && keyPath[1] == u"#" && SameNoCase(valueName, u"SymbolicLink")) {
        if (entry->symbolicLink) found = StringValue(*entry->symbolicLink);
    } else if (keyPath.size() == 3 && keyPath[1] == u"#" && SameNoCase(keyPath[2], u"Control") &&
               SameNoCase(valueName, u"Linked")) {
        if (entry->linked) {
            prnctrl::RegistryValue v;
            v.isDword = true;
            v.dword = *entry->linked;
            found = v;
        }
    }
    if (!found) return false;
    // A string's size includes its terminator, so "AB" needs maxBytes of at least 6. On failure
    // the caller's value stays untouched.
    const size_t size = found->isDword ? 4 : found->bytes.size();
    if (size > maxBytes) return false;
    value = *found;
    return true;
}

}  // namespace prnsim
