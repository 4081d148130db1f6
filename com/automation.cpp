/*
 * Converts strings and byte arrays between std::optional values and BSTR or VARIANT. The two
 * outbound functions first set the out parameter to its empty state and fill it only when
 * everything that can fail has succeeded, so a failure leaves the caller nothing to free.
 */
#include "com/automation.h"

#include <limits>

namespace prnctrl {

static_assert(sizeof(OLECHAR) == sizeof(char16_t));

std::optional<std::u16string> FromBstr(BSTR text) {
    if (!text) return std::nullopt;
    return std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
}

HRESULT ToBstr(const std::optional<std::u16string>& text, BSTR* out) {
    *out = nullptr;
    if (!text) return S_OK;
    // SysAllocStringLen takes a 32-bit length; without this check the cast below would cut a
    // larger size short.
    if (text->size() > std::numeric_limits<UINT>::max() / sizeof(OLECHAR)) return E_OUTOFMEMORY;
    BSTR result = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text->data()),
                                    static_cast<UINT>(text->size()));
    if (!result) return E_OUTOFMEMORY;
    *out = result;
    return S_OK;
}

HRESULT ToByteVariantArray(const std::optional<std::vector<uint8_t>>& bytes, VARIANT* out) {
    VariantInit(out);
    if (!bytes) return S_OK;
    if (bytes->size() > std::numeric_limits<ULONG>::max()) return E_OUTOFMEMORY;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(bytes->size()));
    if (!array) return E_OUTOFMEMORY;
    VARIANT* items = nullptr;
    HRESULT hr = SafeArrayAccessData(array, reinterpret_cast<void**>(&items));
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
    }
    for (size_t i = 0; i < bytes->size(); ++i) {
        V_VT(&items[i]) = VT_UI1;
        V_UI1(&items[i]) = (*bytes)[i];
    }
    // Unlocked before *out takes ownership: a locked array cannot be destroyed.
    SafeArrayUnaccessData(array);
    V_VT(out) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(out) = array;
    return S_OK;
}

}  // namespace prnctrl
