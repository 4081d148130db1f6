#include "com/prn_ctrl_object.h"

#include <olectl.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <type_traits>

#include "com/identifiers.h"
#include "com/kestrik_module.h"
#include "members/member_table.h"

namespace prnctrl {

namespace {

// Type information from KestrikLib as registered; without the registration, dispatch fails.
HRESULT LoadTypeInfo(REFGUID guid, ITypeInfo** info) {
    *info = nullptr;
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadRegTypeLib(LIBID_KestrikLib, kTypeLibMajor, kTypeLibMinor, LOCALE_NEUTRAL,
                                library.Put());
    if (FAILED(hr)) return hr;
    return library->GetTypeInfoOfGuid(guid, info);
}

struct Range {
    double min;
    double max;
    const char* name;
};

// The values an integer parameter of the type library takes; false for another type.
bool RangeOf(members::Type type, Range& range) {
    switch (type) {
        case members::Type::U8:
            range = {0, 255, "an unsigned 8-bit number"};
            return true;
        case members::Type::U16:
            range = {0, 65535, "an unsigned 16-bit number"};
            return true;
        case members::Type::U32:
            range = {0, 4294967295.0, "an unsigned 32-bit number"};
            return true;
        case members::Type::I16:
            range = {-32768, 32767, "a signed 16-bit number"};
            return true;
        case members::Type::I32:
            range = {-2147483648.0, 2147483647, "a signed 32-bit number"};
            return true;
        default:
            return false;
    }
}

// The number an argument holds, rounded as the automation layer rounds it; false for anything
// but a number (a string, a Boolean...), which the type library's own conversion judges.
bool NumberOf(const VARIANT& argument, double& number) {
    VARIANT value;
    VariantInit(&value);
    if (FAILED(VariantCopyInd(&value, const_cast<VARIANT*>(&argument)))) return false;
    bool numeric = false;
    switch (V_VT(&value)) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
        case VT_INT:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
        case VT_UINT:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DECIMAL:
            numeric = SUCCEEDED(VariantChangeType(&value, &value, 0, VT_R8));
            break;
        default:
            break;
    }
    if (numeric) number = std::nearbyint(V_R8(&value));  // to even, as the conversions round
    VariantClear(&value);
    return numeric;
}

std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// An argument outside the range of its parameter's type: the type library says unsigned, and
// every script language meets the same refusal (JScript's negative numbers would otherwise wrap
// around where VBScript's overflow).
HRESULT CheckRanges(DISPID id, WORD flags, const DISPPARAMS* params, EXCEPINFO* exception,
                    UINT* badArg) {
    if (params == nullptr || params->cArgs == 0 || params->rgvarg == nullptr) return S_OK;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const members::Member* row = nullptr;
    for (const members::Member& m : members::kMembers) {
        if (m.dispid == id && m.kind == (put ? members::Kind::Put : members::Kind::Method)) {
            row = &m;
        }
    }
    if (row == nullptr || params->cArgs > row->paramCount) return S_OK;
    for (UINT k = 0; k < params->cArgs; ++k) {
        // The arguments stand in reverse order; a put's value is its only one.
        const UINT at = params->cArgs - 1 - k;
        const members::Param& param = row->params[k];
        Range range{};
        double number = 0;
        if (!RangeOf(param.type, range) || !NumberOf(params->rgvarg[at], number)) continue;
        if (number >= range.min && number <= range.max) continue;
        if (badArg != nullptr) *badArg = at;
        if (exception == nullptr) return DISP_E_OVERFLOW;
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", number);
        const std::string what =
            put ? std::string(row->name) : std::string(row->name) + " " + std::string(param.name);
        char bounds[64];
        std::snprintf(bounds, sizeof bounds, "%.0f to %.0f", range.min, range.max);
        const std::u16string description =
            Widen(what + " takes " + bounds + " (" + range.name + "), not " + text);
        *exception = EXCEPINFO{};
        exception->scode = DISP_E_OVERFLOW;
        exception->bstrSource = SysAllocString(L"Kestrik.PrnCtrl");
        exception->bstrDescription =
            SysAllocStringLen(reinterpret_cast<const OLECHAR*>(description.data()),
                              static_cast<UINT>(description.size()));
        return DISP_E_EXCEPTION;
    }
    return S_OK;
}

}  // namespace

HRESULT CPrnCtrlObject::Create(IUnknown* outer, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Only the inner unknown counts on this object itself. Any other interface would count on the
    // outer object, which would then hold no reference that keeps the inner object alive or frees
    // it.
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* created = new (std::nothrow) CPrnCtrlObject(outer);
    if (!created) return E_OUTOFMEMORY;
    // The object's first reference is the one the caller asks for; a failing QueryInterface
    // leaves none and the object goes.
    created->inner_.AddRef();
    HRESULT hr = created->inner_.QueryInterface(iid, object);
    created->inner_.Release();
    return hr;
}

// Without an outer object the controlling unknown is the object's own inner_, so the delegating
// IUnknown methods need no special case. An outer pointer is stored without AddRef, since a
// counted reference back to the owner would be a cycle.
CPrnCtrlObject::CPrnCtrlObject(IUnknown* outer)
    : outer_(outer ? outer : &inner_), core_(ProcessModule()) {
    TheKestrikModule.Lock();
}

CPrnCtrlObject::~CPrnCtrlObject() {
    // Sinks, site and type information are let go while the module lock is still held, so the lock
    // count cannot reach zero on this object's account during these calls.
    events_.UnadviseAll();
    site_.Reset();
    dispatch_info_.Reset();
    TheKestrikModule.Unlock();
}

STDMETHODIMP CPrnCtrlObject::Inner::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    IUnknown* found = nullptr;
    // Identity needs one fixed pointer, so IUnknown is the inner object itself. The other
    // interfaces need the cast to their own base, because each base has its own vtable pointer at
    // its own offset.
    if (iid == IID_IUnknown) {
        found = this;
    } else if (iid == IID_IPrnCtrl || iid == IID_IDispatch) {
        found = static_cast<IPrnCtrl*>(&self_);
    } else if (iid == IID_ISupportErrorInfo) {
        found = static_cast<ISupportErrorInfo*>(&self_);
    } else if (iid == IID_IConnectionPointContainer) {
        found = static_cast<IConnectionPointContainer*>(&self_);
    } else if (iid == IID_IObjectWithSite) {
        found = static_cast<IObjectWithSite*>(&self_);
    } else if (iid == IID_IProvideClassInfo2 || iid == IID_IProvideClassInfo) {
        found = static_cast<IProvideClassInfo2*>(&self_);
    }
    *object = found;
    if (!found) return E_NOINTERFACE;
    // Called through the interface found: IUnknown counts on the inner object, the others on the
    // controlling unknown. An aggregated object's dual interface therefore adds its reference to
    // the outer object.
    found->AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CPrnCtrlObject::Inner::AddRef() {
    return self_.refs_.fetch_add(1) + 1;
}

STDMETHODIMP_(ULONG) CPrnCtrlObject::Inner::Release() {
    const ULONG left = self_.refs_.fetch_sub(1) - 1;
    // The count is kept in a local, because neither self_ nor this inner object, a member of it,
    // may be touched after the delete.
    if (left == 0) delete &self_;
    return left;
}

// IDispatch ----------------------------------------------------------------------------------

HRESULT CPrnCtrlObject::DispatchInfo(ITypeInfo** info) {
    // Loaded on first use and kept for the object's life. A failed load is not remembered, so the
    // next call tries again. The pointer handed out is borrowed: callers must not release it, and
    // must add a reference before passing it on.
    if (!dispatch_info_) {
        HRESULT hr = LoadTypeInfo(IID_IPrnCtrl, dispatch_info_.Put());
        if (FAILED(hr)) return hr;
    }
    *info = dispatch_info_.Get();
    return S_OK;
}

STDMETHODIMP CPrnCtrlObject::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP CPrnCtrlObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    ITypeInfo* found = nullptr;
    HRESULT hr = DispatchInfo(&found);
    if (FAILED(hr)) return hr;
    // DispatchInfo lends its pointer, while a COM caller will release what it gets.
    found->AddRef();
    *info = found;
    return S_OK;
}

STDMETHODIMP CPrnCtrlObject::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                           DISPID* ids) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = DispatchInfo(&info);
    if (FAILED(hr)) return hr;
    return DispGetIDsOfNames(info, names, count, ids);
}

STDMETHODIMP CPrnCtrlObject::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                    VARIANT* result, EXCEPINFO* exception, UINT* bad_arg) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = DispatchInfo(&info);
    if (FAILED(hr)) return hr;
    hr = CheckRanges(id, flags, params, exception, bad_arg);
    if (FAILED(hr)) return hr;
    return info->Invoke(static_cast<IPrnCtrl*>(this), id, flags, params, result, exception,
                        bad_arg);
}

// IPrnCtrl -----------------------------------------------------------------------------------
// Each member is its CPrnCtrl member with the parameters converted (com/automation.h).

namespace {

// Adapt, and a byte array that cannot be made fails the read like a failed exchange (S_FALSE).
template <typename... CoreParams, typename... ComParams>
HRESULT AdaptMember(CPrnCtrl& core, HResult (CPrnCtrl::*member)(CoreParams...),
                    ComParams... params) {
    const HRESULT hr = Adapt(core, member, params...);
    // Decided at compile time: the mapping exists only for members with at least one VARIANT*
    // parameter. Elsewhere E_OUTOFMEMORY reaches the caller unchanged.
    if constexpr ((std::is_same_v<ComParams, VARIANT*> || ...)) {
        if (hr == E_OUTOFMEMORY) return S_FALSE;
    }
    return hr;
}

}  // namespace

#define PRNCTRL_COM_ARG(role, type, name) , name
#define PRNCTRL_COM_DEFINE(kind, name, dispid, flags, help, pieces, does)           \
    STDMETHODIMP CPrnCtrlObject::PRNCTRL_MEMBER_FUNCTION(                           \
        kind, name)(PRNCTRL_MEMBER_LIST(PRNCTRL_COM_PARAM, pieces)) {               \
        return AdaptMember(core_, &CPrnCtrl::PRNCTRL_MEMBER_FUNCTION(kind, name)    \
                                      PRNCTRL_MEMBER_SEQ(PRNCTRL_COM_ARG, pieces)); \
    }
// One definition for each row of the member table, matching the declarations that the header
// generates from the same table. A new row also needs a CPrnCtrl member of that name, or this
// expansion does not compile.
PRNCTRL_MEMBERS(PRNCTRL_COM_DEFINE, PRNCTRL_MEMBER_IN, PRNCTRL_MEMBER_OUT)
#undef PRNCTRL_COM_DEFINE
#undef PRNCTRL_COM_ARG

// ISupportErrorInfo --------------------------------------------------------------------------

STDMETHODIMP CPrnCtrlObject::InterfaceSupportsErrorInfo(REFIID iid) {
    return iid == IID_IPrnCtrl ? S_OK : S_FALSE;
}

// IConnectionPointContainer ------------------------------------------------------------------

STDMETHODIMP CPrnCtrlObject::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (!points) return E_POINTER;
    return CreateConnectionPointEnumerator(&events_, points);
}

STDMETHODIMP CPrnCtrlObject::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != DIID__IPrnCtrlEvents) return CONNECT_E_NOCONNECTION;
    *point = &events_;
    events_.AddRef();
    return S_OK;
}

// IObjectWithSite ----------------------------------------------------------------------------

STDMETHODIMP CPrnCtrlObject::SetSite(IUnknown* site) {
    // The previous site stays referenced until the function returns. Its release, which may run
    // foreign code, thus happens when site_ already holds the new value.
    ComPtr<IUnknown> old = std::move(site_);
    site_ = ComPtr<IUnknown>::Share(site);
    return S_OK;
}

STDMETHODIMP CPrnCtrlObject::GetSite(REFIID iid, void** site) {
    if (!site) return E_POINTER;
    *site = nullptr;
    if (!site_) return E_FAIL;
    return site_->QueryInterface(iid, site);
}

// IProvideClassInfo2 -------------------------------------------------------------------------

STDMETHODIMP CPrnCtrlObject::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    // This is the description of the class, not of the interface that DispatchInfo caches, and it
    // is loaded anew on each call.
    return LoadTypeInfo(CLSID_PrnCtrl, info);
}

STDMETHODIMP CPrnCtrlObject::GetGUID(DWORD kind, GUID* guid) {
    if (!guid) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *guid = GUID_NULL;
        return E_INVALIDARG;
    }
    *guid = DIID__IPrnCtrlEvents;
    return S_OK;
}

}  // namespace prnctrl
