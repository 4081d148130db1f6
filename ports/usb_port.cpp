/*
 * Locates a USB printer through the registered printer interfaces, opens its device path and sends
 * class and vendor requests to it. Opening and reopening try path_ first and then Discover, which
 * asks GetInterfaceValue for two values at an index and passes the link to TryOpen; a link that
 * opens is remembered. GetInterfaceValue drops names that MatchIds rejects and reads the others
 * through ReadPortValue. openFailure_ gathers the weightiest error across the attempts of one
 * open. Requests run as callbacks of ControlRequest and report their error through its reference
 * parameter.
 */
#include "ports/usb_port.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/usb_registry.h"

namespace prnctrl {

namespace {

struct ValueRow {
    const char16_t* name;
    std::vector<std::u16string> components;  // below the interface subkey
};

// The row index is the UsbValueKind number, so the rows must stay in the order of that enum. A
// kind past the last row gives null, which both callers check.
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

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Up to four hex digits right after the tag, which must not stand at the very start of the name.
bool ReadId(std::u16string_view name, std::u16string_view tag, uint16_t& id) {
    const int32_t pos = CUSBPort::FindNoCase(name, tag);
    // FindNoCase gives -1 for a missing tag, so this one test covers that case as well as position
    // 0.
    if (pos <= 0) return false;
    size_t i = static_cast<size_t>(pos) + tag.size();
    unsigned value = 0;
    int digits = 0;
    // Stops after four digits, at the end of the name or at the first character that is not hex:
    // "VID_12&" gives 0x12, and "VID_1a2b5" gives 0x1A2B with the 5 left unread. Four digits at
    // most keep the value within 16 bits.
    for (; digits < 4 && i < name.size(); ++digits, ++i) {
        const int d = HexDigit(name[i]);
        if (d < 0) break;
        value = value * 16 + static_cast<unsigned>(d);
    }
    if (digits == 0) return false;
    id = static_cast<uint16_t>(value);
    return true;
}

// Ranks why an open failed: a reason the user can act on wins over a plain absence.
int Weight(DeviceError e) {
    switch (e) {
        case DeviceError::AccessDenied:
            return 3;
        case DeviceError::Busy:
            return 2;
        case DeviceError::None:
            return 0;
        default:
            return 1;
    }
}

}  // namespace

CUSBPort::CUSBPort(Platform& platform, PortShared& shared) : CBPort(platform, shared, kPortUsb) {}

// A forward scan that folds only a to z, and only in text. The pattern must come in upper case,
// since a lower-case letter in it can match nothing. "VID_" in "usb#vid_1234" gives 4; an empty
// pattern gives 0.
int32_t CUSBPort::FindNoCase(std::u16string_view text, std::u16string_view pattern) {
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

bool CUSBPort::MatchIds(std::u16string_view name) const {
    // One zero identifier switches the whole filter off: with vid_ 0 every name matches, whatever
    // pid_ holds.
    if (pid_ == 0 || vid_ == 0) return true;
    uint16_t vid = 0;
    uint16_t pid = 0;
    if (!ReadId(name, u"VID_", vid) || !ReadId(name, u"PID_", pid)) return false;
    return pid == pid_ && vid == vid_;
}

void CUSBPort::SetIds(uint16_t pid, uint16_t vid) {
    // Setting the same pair again keeps path_, so the next open can still try it first.
    if (pid == pid_ && vid == vid_) return;
    pid_ = pid;
    vid_ = vid;
    path_.clear();
}

void CUSBPort::GetIds(uint16_t& pid, uint16_t& vid) const {
    pid = pid_;
    vid = vid_;
}

bool CUSBPort::ReadPortValue(const std::vector<std::u16string>& keyPath, uint8_t kind,
                             uint8_t* text, uint32_t& size) {
    if (size < kMinPortValueBytes) {
        size = kMinPortValueBytes;
        return false;
    }
    const ValueRow* row = RowOf(kind);
    if (row == nullptr) return false;
    RegistryValue value;
    if (!platform().usb.QueryValue(keyPath, row->name, kMaxRegistryValueBytes, value)) {
        return false;
    }
    if (value.isDword) {
        char digits[16];
        // The number is printed as signed, so a stored 0xFFFFFFFF reads "-1". The text "1" needs
        // (1 + 1) * 2 = 4 bytes with its terminator.
        const int n = std::snprintf(digits, sizeof digits, "%d", static_cast<int32_t>(value.dword));
        const uint32_t needed = static_cast<uint32_t>(n + 1) * 2;
        if (needed > size) {  // cannot happen with the buffers used here; never truncate a number
            size = needed;
            return false;
        }
        // Running to i == n also copies the terminating zero. Each character becomes two bytes,
        // low byte first.
        for (int i = 0; i <= n; ++i) {
            const auto c = static_cast<uint8_t>(digits[i]);
            text[2 * i] = c;
            text[2 * i + 1] = 0;
        }
        // This is the length of the stored DWORD, not of the text just written; a reader must find
        // the end of the text by its terminator.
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

std::optional<std::u16string> CUSBPort::GetInterfaceValue(uint8_t kind, uint32_t index,
                                                          bool& noMore) {
    IUsbInterfaceRegistry& usb = platform().usb;
    if (!usb.OpenClassKey()) {
        // A class key that does not open counts as the end of the list, so loops over the index
        // stop at once instead of running up to kMaxInterfaceIndex.
        noMore = true;
        return std::nullopt;
    }
    noMore = false;
    std::u16string name;
    switch (usb.EnumInterface(index, name)) {
        case EnumStatus::Ok:
            break;
        case EnumStatus::NoMore:
            noMore = true;
            return std::nullopt;
        case EnumStatus::Error:
            // noMore stays false because only this index failed; the caller can go on to the next
            // one. The same holds for the refusals below.
            return std::nullopt;
    }
    if (!MatchIds(name)) return std::nullopt;
    const ValueRow* row = RowOf(kind);
    if (row == nullptr) return std::nullopt;

    std::vector<std::u16string> keyPath{name};
    // A name of 100 units with "#" and "Control" below it comes to 101 + 2 + 8 = 111 units.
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
    // Joins byte pairs low byte first, so 0x31 0x00 becomes u'1', and stops at the first zero
    // unit. An odd last byte of a value pairs with a zero from the cleared buffer.
    for (size_t i = 0; i + 1 < sizeof buffer; i += 2) {
        const auto c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

bool CUSBPort::TryOpen(const std::u16string& path, OpenOptions options) {
    if (OpenDevice(path, options)) {
        openFailure_ = DeviceError::None;
        return true;
    }
    const DeviceError e = LastDeviceError();
    // An equal rank replaces the earlier error, a lower one does not: Busy followed by
    // AccessDenied leaves AccessDenied, and a later Busy changes nothing.
    if (Weight(e) >= Weight(openFailure_)) openFailure_ = e;
    return false;
}

void CUSBPort::Remember(const std::u16string& path) {
    // A path too long to remember is not kept; neither is the older one it replaces.
    if (path.size() <= kMaxRememberedPath) {
        path_ = path;
    } else {
        path_.clear();
    }
}

// An index whose entry is filtered out, unreadable or fails to open is skipped, and the walk goes
// on until a device opens or the list ends.
bool CUSBPort::Discover(bool attachedOnly, OpenOptions options) {
    for (uint32_t index = 0; index < kMaxInterfaceIndex; ++index) {
        bool noMore = false;
        const auto linked =
            GetInterfaceValue(static_cast<uint8_t>(UsbValueKind::Linked), index, noMore);
        if (noMore) break;
        if (!linked || linked->empty()) continue;
        // ReadPortValue turns a DWORD into decimal text, so an attached interface shows up here as
        // "1" and not as a binary 1.
        if (attachedOnly && linked->front() != u'1') continue;
        // The link must be read at the same index as "Linked", so that both values belong to one
        // interface.
        const auto link =
            GetInterfaceValue(static_cast<uint8_t>(UsbValueKind::SymbolicLink), index, noMore);
        if (!link || link->empty()) continue;
        if (TryOpen(*link, options)) {
            Remember(*link);
            return true;
        }
    }
    return false;
}

bool CUSBPort::OpenPort(const PortOpenParams* params, OpenOptions options) {
    if (!FinishClose() || IsOpen()) return false;
    ApplyParams(params);
    openFailure_ = DeviceError::None;
    if (!path_.empty() && TryOpen(path_, options)) return true;
    if (Discover(false, options)) return true;
    // Neither the remembered path nor any listed interface opened, so the next call starts with
    // discovery.
    path_.clear();
    return false;
}

bool CUSBPort::ReopenPort(bool rediscover) {
    if (!IsOpen()) return false;
    // A thread that did not stop still holds the device: nothing can be opened in its place.
    if (!ClosePort()) return false;
    // The rings are emptied only after ClosePort has succeeded; a failed close returns above and
    // leaves them as they are.
    ClearBuffers(RingClear::kBoth);
    platform().clock.Sleep(kUsbReopenPauseMs);
    openFailure_ = DeviceError::None;
    if (!path_.empty() && !rediscover && TryOpen(path_, OpenOptions::kKeepMode)) return true;
    // The passes follow each other without a pause; the first device that opens ends them.
    for (int pass = 0; pass < kReopenDiscoveryPasses; ++pass) {
        if (Discover(true, OpenOptions::kKeepMode)) return true;
    }
    path_.clear();
    return false;
}

bool CUSBPort::CheckConnected() {
    if (!IsOpen()) return false;
    for (uint32_t index = 0; index < kMaxInterfaceIndex; ++index) {
        bool noMore = false;
        const auto linked =
            GetInterfaceValue(static_cast<uint8_t>(UsbValueKind::Linked), index, noMore);
        if (noMore) break;
        // The text itself is not examined, so "0" counts as much as "1".
        if (linked) return true;
    }
    return false;
}

namespace {

// The class requests of the device, or null with NotSupported.
IUsbPrinter* PrinterOf(IDevice& device, DeviceError& error) {
    IUsbPrinter* printer = device.UsbPrinter();
    if (printer == nullptr) error = DeviceError::NotSupported;
    return printer;
}

}  // namespace

bool CUSBPort::VendorRequest(uint8_t request, uint8_t value) {
    // The callback captures the arguments by reference, so it must run before ControlRequest
    // returns.
    return ControlRequest([&](IDevice& device, DeviceError& error) {
        IUsbPrinter* printer = PrinterOf(device, error);
        return printer != nullptr && printer->VendorRequest(request, value, error);
    });
}

bool CUSBPort::SetLine(uint8_t value) {
    if (!VendorRequest(kUsbVendorSetLine, value)) return false;
    SetLineValue(value);
    return true;
}

bool CUSBPort::ResetDevice() {
    return VendorRequest(kUsbVendorReset, 0);
}

bool CUSBPort::GetDeviceId(uint8_t* buffer, uint32_t& size) {
    const uint32_t capacity = size;
    // size stays 0 if ControlRequest fails without running the callback. The callback puts the
    // capacity back before the request, because size is both the room offered and the length
    // returned.
    size = 0;
    return ControlRequest([&](IDevice& device, DeviceError& error) {
        IUsbPrinter* printer = PrinterOf(device, error);
        size = capacity;
        if (printer != nullptr && printer->GetDeviceId(buffer, size, error)) return true;
        size = 0;
        return false;
    });
}

bool CUSBPort::GetPortStatus(uint8_t* buffer, uint32_t& size) {
    const uint32_t capacity = size;
    size = 0;
    return ControlRequest([&](IDevice& device, DeviceError& error) {
        IUsbPrinter* printer = PrinterOf(device, error);
        size = capacity;
        if (printer != nullptr && printer->GetPortStatus(buffer, size, error)) return true;
        size = 0;
        return false;
    });
}

LineVerdict CUSBPort::ReadVerdictLine() {
    uint8_t status = 0;
    uint32_t size = 1;
    if (!GetPortStatus(&status, size) || size < 1) return LineVerdict::Undecided;
    // Selected is tested first, so a clear bit means accepted whatever paper empty says. 0x20 is
    // accepted, 0x30 refused, and 0x10 undecided.
    if ((status & kUsbStatusSelected) == 0) return LineVerdict::Accepted;
    if (status & kUsbStatusPaperEmpty) return LineVerdict::Refused;
    return LineVerdict::Undecided;
}

}  // namespace prnctrl
