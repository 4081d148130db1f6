/*
 * Turns COM calls on the control into calls on the CPrnCtrl core that the object holds. Create
 * builds the object and gets its first interface from the inner unknown, which answers interface
 * requests and owns the count. The other interfaces forward identity and counting to the outer
 * unknown, which is the inner one when nothing aggregates the object. Late-bound calls go through
 * the registered type information into the same vtable methods that early-bound callers use, and a
 * macro generates those methods from the member table.
 */
#include "com/prn_ctrl_object.h"

#include <olectl.h>

#include <new>
#include <type_traits>

#include "com/identifiers.h"
#include "com/kestrik_module.h"
#include "control/module.h"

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
    // The type information calls through the vtable of the interface it describes, so the pointer
    // must be the IPrnCtrl base. A pointer to another base would lead to the wrong slots.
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

// The comma comes first so that a member without parameters expands to a call with just the core
// and the member pointer, with no stray comma.
#define PRNCTRL_COM_ARG(role, type, name) , name
#define PRNCTRL_COM_DEFINE(kind, name, dispid, flags, help, pieces)                  \
    STDMETHODIMP CPrnCtrlObject::PRNCTRL_MEMBER_FUNCTION(kind, name)(                \
        PRNCTRL_MEMBER_LIST(PRNCTRL_COM_PARAM, pieces)) {                            \
        return AdaptMember(core_, &CPrnCtrl::PRNCTRL_MEMBER_FUNCTION(kind, name)     \
                                      PRNCTRL_MEMBER_SEQ(PRNCTRL_COM_ARG, pieces));  \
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
