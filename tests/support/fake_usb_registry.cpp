/*
 * Imitates a registry branch of USB interfaces with a list of entries, each holding a flat map
 * from joined key path to values. Tests address entries by the index Add returns, while the code
 * under test walks them with EnumInterface and then reads by name through QueryValue. The typed
 * setters all end in SetValue, which takes the lock, so they must not hold it themselves.
 */
#include "tests/support/fake_usb_registry.h"

namespace prnctrl::test {

// Writes the low byte of each UTF-16 unit first whatever the host's byte order: u"A" gives 41 00,
// and the terminator adds 00 00.
std::vector<uint8_t> RegistryString(const std::u16string& text, bool terminated) {
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminated) bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// Joins the components from index from on: {"#", "Control"} from 0 gives "#\Control". With nothing
// left the result is empty, which is the map key of the interface subkey itself.
std::u16string FakeUsbRegistry::Join(const std::vector<std::u16string>& components, size_t from) {
    std::u16string path;
    for (size_t i = from; i < components.size(); ++i) {
        if (i != from) path.push_back(u'\\');
        path += components[i];
    }
    return path;
}

size_t FakeUsbRegistry::Add(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(Entry{name, {}});
    entries_.back().keys[u""];  // the interface subkey itself
    // Stays valid until Clear, as entries are otherwise only appended.
    return entries_.size() - 1;
}

size_t FakeUsbRegistry::AddPrinter(const std::u16string& name, const std::u16string& link,
                                   std::optional<uint32_t> linked) {
    // The lock is released between these steps, so another thread can see the entry before its
    // values are set.
    const size_t index = Add(name);
    SetString(index, {u"#"}, u"SymbolicLink", link);
    SetLinked(index, linked);
    return index;
}

void FakeUsbRegistry::SetValue(size_t index, const std::vector<std::u16string>& components,
                               const std::u16string& valueName, RegistryValue value) {
    std::lock_guard<std::mutex> guard(lock_);
    // at() throws std::out_of_range for an index that Add did not return or that Clear dropped.
    Entry& e = entries_.at(index);
    // Every key on the way exists, as in a registry.
    for (size_t n = 0; n <= components.size(); ++n) {
        // For {"#", "Control"} this creates "", "#" and "#\Control". Indexing leaves the values of
        // a key that already exists alone.
        e.keys[Join(std::vector<std::u16string>(components.begin(), components.begin() + n), 0)];
    }
    e.keys[Join(components, 0)][valueName] = std::move(value);
}

void FakeUsbRegistry::SetString(size_t index, const std::vector<std::u16string>& components,
                                const std::u16string& valueName, const std::u16string& text,
                                bool terminated) {
    RegistryValue v;
    v.bytes = RegistryString(text, terminated);
    SetValue(index, components, valueName, std::move(v));
}

void FakeUsbRegistry::SetDword(size_t index, const std::vector<std::u16string>& components,
                               const std::u16string& valueName, uint32_t value) {
    RegistryValue v;
    v.isDword = true;
    v.dword = value;
    SetValue(index, components, valueName, std::move(v));
}

void FakeUsbRegistry::RemoveValue(size_t index, const std::vector<std::u16string>& components,
                                  const std::u16string& valueName) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& keys = entries_.at(index).keys;
    // find does not create a missing key, as indexing would. A key that loses its last value
    // stays.
    auto it = keys.find(Join(components, 0));
    if (it != keys.end()) it->second.erase(valueName);
}

void FakeUsbRegistry::SetLinked(size_t index, std::optional<uint32_t> linked) {
    if (linked) {
        SetDword(index, {u"#", u"Control"}, u"Linked", *linked);
    } else {
        RemoveValue(index, {u"#", u"Control"}, u"Linked");
    }
}

void FakeUsbRegistry::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
}

void FakeUsbRegistry::FailClassKey(bool fail) {
    std::lock_guard<std::mutex> guard(lock_);
    failClassKey_ = fail;
}

void FakeUsbRegistry::FailEnumAt(uint32_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    // Indices add up over calls, and Clear leaves them in place.
    failEnum_.insert(index);
}

int FakeUsbRegistry::Enumerations() const {
    std::lock_guard<std::mutex> guard(lock_);
    return enumerations_;
}

int FakeUsbRegistry::EndsReached() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ends_;
}

bool FakeUsbRegistry::OpenClassKey() {
    std::lock_guard<std::mutex> guard(lock_);
    return !failClassKey_;
}

EnumStatus FakeUsbRegistry::EnumInterface(uint32_t index, std::u16string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    // Counted before the failure checks, so failed calls count as well.
    ++enumerations_;
    if (failClassKey_) return EnumStatus::Error;
    // Tested before the end of the list, so an index past the last entry can be made to fail too.
    if (failEnum_.count(index) != 0) return EnumStatus::Error;
    if (index >= entries_.size()) {
        ++ends_;
        return EnumStatus::NoMore;
    }
    name = entries_[index].name;
    return EnumStatus::Ok;
}

bool FakeUsbRegistry::QueryValue(const std::vector<std::u16string>& keyPath,
                                 const std::u16string& valueName, uint32_t maxBytes,
                                 RegistryValue& value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (failClassKey_ || keyPath.empty()) return false;
    const Entry* entry = nullptr;
    // Names must match exactly, case included; of entries with the same name the first is used.
    for (const Entry& e : entries_) {
        if (e.name == keyPath[0]) {
            entry = &e;
            break;
        }
    }
    if (entry == nullptr) return false;
    // The first component chose the entry, so the path below it starts at 1.
    auto key = entry->keys.find(Join(keyPath, 1));
    if (key == entry->keys.end()) return false;
    auto v = key->second.find(valueName);
    if (v == key->second.end()) return false;
    // Too large a value fails as a whole instead of being cut: "AB" with its terminator takes 6
    // bytes and fails at a maxBytes of 5. The limit does not apply to DWORD values.
    if (!v->second.isDword && v->second.bytes.size() > maxBytes) return false;
    value = v->second;
    return true;
}

}  // namespace prnctrl::test
