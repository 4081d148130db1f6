/*
 * Reads the USB printer interfaces that Windows has registered: callers list the subkeys of the
 * interface class by index, then fetch values below them by key path. The registry handles are
 * held in Key objects, so every return path closes them. No handle is kept between calls, which
 * means an index may point to another interface if devices come or go during a listing.
 */
#include "platform/win32/usb_registry.h"

// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <vector>

namespace prnctrl {

namespace {

// GUID_DEVINTERFACE_USBPRINT
const GUID kUsbPrintInterface = {
    0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};

// A registry key closed when it goes out of scope.
class Key {
public:
    Key() = default;
    explicit Key(HKEY key) : key_(key) {}
    ~Key() { Reset(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // The source is emptied so that only one object closes the handle.
    Key(Key&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    Key& operator=(Key&& other) noexcept {
        if (this != &other) {
            Reset();
            key_ = other.key_;
            other.key_ = nullptr;
        }
        return *this;
    }
    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    void Reset() {
        if (key_ != nullptr) RegCloseKey(key_);
        key_ = nullptr;
    }
    HKEY key_ = nullptr;
};

Key OpenClass() {
    HKEY key =
        SetupDiOpenClassRegKeyExW(&kUsbPrintInterface, KEY_READ, DIOCR_INTERFACE, nullptr, nullptr);
    // The setup API reports failure as INVALID_HANDLE_VALUE, not null; it is turned into an empty
    // Key so that callers can test for it.
    if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return Key();
    return Key(key);
}

// Both character types have 16 bits on Windows. The pointer is good only while text exists
// unchanged.
const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace

bool Win32UsbInterfaces::OpenClassKey() {
    return static_cast<bool>(OpenClass());
}

EnumStatus Win32UsbInterfaces::EnumInterface(uint32_t index, std::u16string& name) {
    Key classKey = OpenClass();
    if (!classKey) return EnumStatus::Error;
    wchar_t buffer[256];  // holds any key name
    DWORD length = 256;
    const LONG rc =
        RegEnumKeyExW(classKey.get(), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return EnumStatus::NoMore;
    if (rc != ERROR_SUCCESS) return EnumStatus::Error;
    // length now counts the characters without the null.
    name.assign(reinterpret_cast<const char16_t*>(buffer), length);
    return EnumStatus::Ok;
}

bool Win32UsbInterfaces::QueryValue(const std::vector<std::u16string>& keyPath,
                                    const std::u16string& valueName, uint32_t maxBytes,
                                    RegistryValue& value) {
    Key classKey = OpenClass();
    if (!classKey) return false;
    // One component at a time, each relative to the key opened before it.
    Key current;
    for (const std::u16string& component : keyPath) {
        // The first component starts at the class key; an empty keyPath therefore reads a value of
        // the class key itself.
        HKEY parent = current ? current.get() : classKey.get();
        HKEY next = nullptr;
        if (RegOpenKeyExW(parent, Wide(component), 0, KEY_READ, &next) != ERROR_SUCCESS) {
            return false;
        }
        // Closes the parent only now that its child is open; the child's handle does not depend on
        // it.
        current = Key(next);
    }
    HKEY key = current ? current.get() : classKey.get();
    std::vector<BYTE> data(maxBytes);
    DWORD type = 0;
    DWORD size = maxBytes;
    const LONG rc = RegQueryValueExW(key, Wide(valueName), nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS) return false;  // missing, or longer than maxBytes (ERROR_MORE_DATA)
    // Drops whatever the caller had in value; on the failures above it stays untouched.
    value = RegistryValue{};
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        value.isDword = true;
        // The bytes are little-endian: 78 56 34 12 gives 0x12345678. The top byte is made unsigned
        // first, as shifting 0x80 or more by 24 would overflow an int.
        value.dword = static_cast<uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                            (static_cast<uint32_t>(data[3]) << 24));
    } else {
        // Other types are passed on as raw bytes, including a string's null if one was stored.
        value.bytes.assign(data.begin(), data.begin() + size);
    }
    return true;
}

}  // namespace prnctrl
