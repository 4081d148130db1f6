/*
 * Wraps the registry calls that write and remove keys under HKEY_CLASSES_ROOT and turns their
 * status codes into HRESULTs. Each function opens what it needs and closes it on return, so no
 * state is shared between calls.
 */
#include "com/registry.h"

namespace prnctrl {

namespace {

// Win32 codes are wrapped, not passed through: ERROR_ACCESS_DENIED, 5, becomes 0x80070005, which
// FAILED recognises. A bare 5 would count as success.
HRESULT FromStatus(LSTATUS status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

bool Missing(LSTATUS status) {
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    // For one open per object: a second call writing through this pointer would overwrite the
    // first handle, which then stays open.
    HKEY* Put() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

HRESULT CreateClassesKey(const std::wstring& key) {
    Key k;
    return FromStatus(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE,
                                      nullptr, k.Put(), nullptr));
}

HRESULT WriteClassesValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    Key k;
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE,
                                     nullptr, k.Put(), nullptr);
    if (status != ERROR_SUCCESS) return FromStatus(status);
    // A REG_SZ size is in bytes and includes the terminating null: "abc" gives (3 + 1) * 2 = 8.
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return FromStatus(RegSetValueExW(k.Get(), name, 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(value.c_str()), bytes));
}

HRESULT DeleteClassesTree(const std::wstring& key) {
    LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    if (Missing(status)) return S_OK;
    if (status != ERROR_SUCCESS) return FromStatus(status);
    // RegDeleteTreeW empties the key; the key itself goes with RegDeleteKeyW.
    status = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    // A key already gone at this point is success as well.
    return Missing(status) ? S_OK : FromStatus(status);
}

}  // namespace prnctrl
