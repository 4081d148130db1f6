#include "platform/win32/usb_registry_walk.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/hex_digit.h"

namespace prnctrl {

namespace {

struct ValueRow {
    const char16_t* name;
    std::vector<std::u16string> components;  // below the interface subkey
};

const ValueRow* RowOf(uint8_t kind) {
    static const ValueRow rows[] = {
        {u"DeviceInstance", {}},
        {u"SymbolicLink", {u"#"}},
        {u"Linked", {u"#", u"Control"}},
        {u"Port Description", {u"#", u"Device Parameters"}},
        {u"Port Number", {u"#", u"Device Parameters"}},
    };
    return kind < std::size(rows) ? &rows[kind] : nullptr;
}

// The '#'-separated part of name after the one that holds "VID_": the device instance, as in
// "##?#USB#VID_1A2B&PID_0C3D#<instance>#{class}". Empty when there is none.
std::u16string InstanceOf(std::u16string_view name) {
    const int32_t ids = UsbRegistryWalk::FindNoCase(name, u"VID_");
    if (ids < 0) return {};
    const size_t start = name.find(u'#', static_cast<size_t>(ids));
    if (start == std::u16string_view::npos) return {};
    const size_t end = name.find(u'#', start + 1);
    if (end == std::u16string_view::npos) return {};  // the last part is the class, not an instance
    return std::u16string(name.substr(start + 1, end - start - 1));
}

}  // namespace

int32_t UsbRegistryWalk::FindNoCase(std::u16string_view text, std::u16string_view pattern) {
    if (pattern.size() > text.size()) return -1;
    for (size_t start = 0; start + pattern.size() <= text.size(); ++start) {
        size_t i = 0;
        for (; i < pattern.size(); ++i) {
            char16_t c = text[start + i];
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
            if (c != pattern[i]) break;
        }
        if (i == pattern.size()) return static_cast<int32_t>(start);
    }
    return -1;
}

std::optional<uint16_t> UsbRegistryWalk::ReadId(std::u16string_view name, std::u16string_view tag) {
    const int32_t pos = FindNoCase(name, tag);
    if (pos <= 0) return std::nullopt;
    size_t i = static_cast<size_t>(pos) + tag.size();
    unsigned value = 0;
    int digits = 0;
    for (; digits < 4 && i < name.size(); ++digits, ++i) {
        const int d = HexValue(name[i]);
        if (d < 0) break;
        value = value * 16 + static_cast<unsigned>(d);
    }
    if (digits == 0) return std::nullopt;
    return static_cast<uint16_t>(value);
}

UsbPrinterEntry UsbRegistryWalk::EntryOf(std::u16string_view name, const std::u16string& linked,
                                         const std::optional<std::u16string>& link) {
    UsbPrinterEntry e;
    e.vid = ReadId(name, u"VID_");
    e.pid = ReadId(name, u"PID_");
    e.location = InstanceOf(name);
    // Windows names a device by its own serial number where it has one, else by a made-up
    // instance of its hub and port, whose parts '&' joins.
    if (e.location.find(u'&') == std::u16string::npos) e.serial = e.location;
    e.path = link.value_or(std::u16string());
    if (linked.empty()) {
        e.link = UsbLink::Unknown;
    } else if (linked.front() == u'1') {
        e.link = UsbLink::Attached;
    } else {
        e.link = UsbLink::Detached;
    }
    return e;
}

bool UsbRegistryWalk::ReadPortValue(const std::vector<std::u16string>& keyPath, uint8_t kind,
                                    uint8_t* text, uint32_t& size) {
    if (size < kMinPortValueBytes) {
        size = kMinPortValueBytes;
        return false;
    }
    const ValueRow* row = RowOf(kind);
    if (row == nullptr) return false;
    RegistryValue value;
    if (!registry_.QueryValue(keyPath, row->name, kMaxRegistryValueBytes, value)) return false;
    if (value.isDword) {
        char digits[16];
        const int n = std::snprintf(digits, sizeof digits, "%d", static_cast<int32_t>(value.dword));
        const uint32_t needed = static_cast<uint32_t>(n + 1) * 2;
        if (needed > size) {  // cannot happen with the buffers used here; never truncate a number
            size = needed;
            return false;
        }
        for (int i = 0; i <= n; ++i) {
            const auto c = static_cast<uint8_t>(digits[i]);
            text[2 * i] = c;
            text[2 * i + 1] = 0;
        }
        size = sizeof(uint32_t);
        return true;
    }
    const auto length = static_cast<uint32_t>(value.bytes.size());
    if (length > kMaxRegistryValueBytes) return false;
    if (length > size) {
        size = length;
        return false;
    }
    if (length != 0) std::memcpy(text, value.bytes.data(), length);
    size = length;
    return true;
}

std::optional<std::u16string> UsbRegistryWalk::InterfaceName(uint32_t index, bool& noMore) {
    if (!registry_.OpenClassKey()) {
        noMore = true;
        return std::nullopt;
    }
    noMore = false;
    std::u16string name;
    switch (registry_.EnumInterface(index, name)) {
        case EnumStatus::Ok:
            return name;
        case EnumStatus::NoMore:
            noMore = true;
            return std::nullopt;
        case EnumStatus::Error:
            break;
    }
    return std::nullopt;
}

std::optional<std::u16string> UsbRegistryWalk::ValueOf(const std::u16string& name, uint8_t kind) {
    const ValueRow* row = RowOf(kind);
    if (row == nullptr) return std::nullopt;

    std::vector<std::u16string> keyPath{name};
    size_t units = name.size() + 1;  // with the terminator
    for (const std::u16string& c : row->components) {
        keyPath.push_back(c);
        units += 1 + c.size();
    }
    if (units > kMaxInterfaceKeyPath) return std::nullopt;

    // Zeroed, and two bytes longer than any value, so that a string stored without its
    // terminator still ends inside the buffer.
    uint8_t buffer[kInterfaceValueBytes] = {};
    uint32_t size = sizeof buffer;
    if (!ReadPortValue(keyPath, kind, buffer, size)) return std::nullopt;
    std::u16string text;
    for (size_t i = 0; i + 1 < sizeof buffer; i += 2) {
        const auto c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

std::optional<std::u16string> UsbRegistryWalk::GetInterfaceValue(uint8_t kind, uint32_t index,
                                                                 bool& noMore) {
    const std::optional<std::u16string> name = InterfaceName(index, noMore);
    if (!name) return std::nullopt;
    return ValueOf(*name, kind);
}

std::vector<UsbPrinterEntry> UsbRegistryWalk::List() {
    std::vector<UsbPrinterEntry> entries;
    for (uint32_t index = 0; index < kMaxInterfaceIndex; ++index) {
        bool noMore = false;
        const std::optional<std::u16string> name = InterfaceName(index, noMore);
        if (noMore) break;
        if (!name) continue;
        const auto linked = ValueOf(*name, static_cast<uint8_t>(UsbValueKind::Linked));
        if (!linked) continue;  // not registered as a printer interface now
        const auto link = ValueOf(*name, static_cast<uint8_t>(UsbValueKind::SymbolicLink));
        entries.push_back(EntryOf(*name, *linked, link));
    }
    return entries;
}

}  // namespace prnctrl
