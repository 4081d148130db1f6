#include "com/prn_ctrl_object.h"

#include <olectl.h>

#include <new>

#include "com/automation.h"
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

CPrnCtrlObject::CPrnCtrlObject(IUnknown* outer)
    : outer_(outer ? outer : &inner_), core_(ProcessModule()) {
    TheKestrikModule.Lock();
}

CPrnCtrlObject::~CPrnCtrlObject() {
    events_.UnadviseAll();
    site_.Reset();
    dispatch_info_.Reset();
    TheKestrikModule.Unlock();
}

STDMETHODIMP CPrnCtrlObject::Inner::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    IUnknown* found = nullptr;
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
    found->AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CPrnCtrlObject::Inner::AddRef() {
    return self_.refs_.fetch_add(1) + 1;
}

STDMETHODIMP_(ULONG) CPrnCtrlObject::Inner::Release() {
    const ULONG left = self_.refs_.fetch_sub(1) - 1;
    if (left == 0) delete &self_;
    return left;
}

// IDispatch ----------------------------------------------------------------------------------

HRESULT CPrnCtrlObject::DispatchInfo(ITypeInfo** info) {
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
    return info->Invoke(static_cast<IPrnCtrl*>(this), id, flags, params, result, exception,
                        bad_arg);
}

// IPrnCtrl -----------------------------------------------------------------------------------
// Each member is its CPrnCtrl member with the parameters converted (com/automation.h).

STDMETHODIMP CPrnCtrlObject::get_Port(ULONG* pVal) {
    return Adapt(core_, &CPrnCtrl::get_Port, pVal);
}
STDMETHODIMP CPrnCtrlObject::put_Port(ULONG newVal) {
    return Adapt(core_, &CPrnCtrl::put_Port, newVal);
}
STDMETHODIMP CPrnCtrlObject::get_Timeout(ULONG* pVal) {
    return Adapt(core_, &CPrnCtrl::get_Timeout, pVal);
}
STDMETHODIMP CPrnCtrlObject::put_Timeout(ULONG newVal) {
    return Adapt(core_, &CPrnCtrl::put_Timeout, newVal);
}
STDMETHODIMP CPrnCtrlObject::Connect(ULONG portType, BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::Connect, portType, pVal);
}
STDMETHODIMP CPrnCtrlObject::Disconnect(BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::Disconnect, pVal);
}
STDMETHODIMP CPrnCtrlObject::get_PID(USHORT* pVal) {
    return Adapt(core_, &CPrnCtrl::get_PID, pVal);
}
STDMETHODIMP CPrnCtrlObject::put_PID(USHORT newVal) {
    return Adapt(core_, &CPrnCtrl::put_PID, newVal);
}
STDMETHODIMP CPrnCtrlObject::get_VID(USHORT* pVal) {
    return Adapt(core_, &CPrnCtrl::get_VID, pVal);
}
STDMETHODIMP CPrnCtrlObject::put_VID(USHORT newVal) {
    return Adapt(core_, &CPrnCtrl::put_VID, newVal);
}
STDMETHODIMP CPrnCtrlObject::get_isConnected(BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::get_isConnected, pVal);
}
STDMETHODIMP CPrnCtrlObject::getPrnInfo(BSTR* pVal) {
    return Adapt(core_, &CPrnCtrl::getPrnInfo, pVal);
}
STDMETHODIMP CPrnCtrlObject::dotTest(BSTR datStr, BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::dotTest, datStr, pVal);
}
STDMETHODIMP CPrnCtrlObject::dotCheck(BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::dotCheck, pVal);
}
STDMETHODIMP CPrnCtrlObject::dotSet(BSTR datVal, BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::dotSet, datVal, pVal);
}
STDMETHODIMP CPrnCtrlObject::restartDev(BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::restartDev, pVal);
}
STDMETHODIMP CPrnCtrlObject::FileSize(BSTR path, ULONG* pVal) {
    return Adapt(core_, &CPrnCtrl::FileSize, path, pVal);
}
STDMETHODIMP CPrnCtrlObject::Export(BSTR edsDat, LONG datLng, BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::Export, edsDat, datLng, pVal);
}
STDMETHODIMP CPrnCtrlObject::Import(BSTR* pVal) {
    return Adapt(core_, &CPrnCtrl::Import, pVal);
}
STDMETHODIMP CPrnCtrlObject::GetDownLoadFile(BSTR* pVal) {
    return Adapt(core_, &CPrnCtrl::GetDownLoadFile, pVal);
}
STDMETHODIMP CPrnCtrlObject::openLogFile(BSTR path) {
    return Adapt(core_, &CPrnCtrl::openLogFile, path);
}
STDMETHODIMP CPrnCtrlObject::saveLogFile() {
    return Adapt(core_, &CPrnCtrl::saveLogFile);
}
STDMETHODIMP CPrnCtrlObject::closeLogfile() {
    return Adapt(core_, &CPrnCtrl::closeLogfile);
}
STDMETHODIMP CPrnCtrlObject::get_LPTMode(BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::get_LPTMode, pVal);
}
STDMETHODIMP CPrnCtrlObject::put_LPTMode(BYTE newVal) {
    return Adapt(core_, &CPrnCtrl::put_LPTMode, newVal);
}
STDMETHODIMP CPrnCtrlObject::get_LPTPortIdx(BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::get_LPTPortIdx, pVal);
}
STDMETHODIMP CPrnCtrlObject::put_LPTPortIdx(BYTE newVal) {
    return Adapt(core_, &CPrnCtrl::put_LPTPortIdx, newVal);
}
STDMETHODIMP CPrnCtrlObject::get_exitRestart(BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::get_exitRestart, pVal);
}
STDMETHODIMP CPrnCtrlObject::put_exitRestart(BYTE newVal) {
    return Adapt(core_, &CPrnCtrl::put_exitRestart, newVal);
}
STDMETHODIMP CPrnCtrlObject::devTest(USHORT testIdx, BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::devTest, testIdx, pVal);
}
STDMETHODIMP CPrnCtrlObject::get_baud(ULONG* pVal) {
    return Adapt(core_, &CPrnCtrl::get_baud, pVal);
}
STDMETHODIMP CPrnCtrlObject::put_baud(ULONG newVal) {
    return Adapt(core_, &CPrnCtrl::put_baud, newVal);
}
STDMETHODIMP CPrnCtrlObject::setMAC(BSTR datStr, LONG p, BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::setMAC, datStr, p, pVal);
}
STDMETHODIMP CPrnCtrlObject::get_initDevice(BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::get_initDevice, pVal);
}
STDMETHODIMP CPrnCtrlObject::put_initDevice(BYTE newVal) {
    return Adapt(core_, &CPrnCtrl::put_initDevice, newVal);
}
STDMETHODIMP CPrnCtrlObject::setDevVal(BYTE cmdIdx, BSTR dataStr, BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::setDevVal, cmdIdx, dataStr, pVal);
}
STDMETHODIMP CPrnCtrlObject::devTestEx(USHORT cmdIdx, BSTR testStr, BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::devTestEx, cmdIdx, testStr, pVal);
}
STDMETHODIMP CPrnCtrlObject::devTestEx4(USHORT cmdIdx, BSTR testStr, ULONG* pVal) {
    return Adapt(core_, &CPrnCtrl::devTestEx4, cmdIdx, testStr, pVal);
}
STDMETHODIMP CPrnCtrlObject::getExchgTblInfo(SHORT emulType, SHORT itemIdx, BSTR* pVal) {
    return Adapt(core_, &CPrnCtrl::getExchgTblInfo, emulType, itemIdx, pVal);
}
STDMETHODIMP CPrnCtrlObject::setExchgTblInfo(SHORT emulType, SHORT itemIdx, BSTR dataStr,
                                             BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::setExchgTblInfo, emulType, itemIdx, dataStr, pVal);
}
STDMETHODIMP CPrnCtrlObject::get_ioMode(BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::get_ioMode, pVal);
}
STDMETHODIMP CPrnCtrlObject::put_ioMode(BYTE newVal) {
    return Adapt(core_, &CPrnCtrl::put_ioMode, newVal);
}

STDMETHODIMP CPrnCtrlObject::updateVersion(BSTR path, BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::updateVersion, path, pVal);
}
STDMETHODIMP CPrnCtrlObject::get_updateState(SHORT* pVal) {
    return Adapt(core_, &CPrnCtrl::get_updateState, pVal);
}
STDMETHODIMP CPrnCtrlObject::getEDS(USHORT retLen, USHORT modidx, BSTR* pVal) {
    return Adapt(core_, &CPrnCtrl::getEDS, retLen, modidx, pVal);
}
STDMETHODIMP CPrnCtrlObject::setEDS(BSTR edsDat, LONG datLng, BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::setEDS, edsDat, datLng, pVal);
}
STDMETHODIMP CPrnCtrlObject::resetEDS(LONG cmdIdx, BYTE* pVal) {
    return Adapt(core_, &CPrnCtrl::resetEDS, cmdIdx, pVal);
}
STDMETHODIMP CPrnCtrlObject::getEDSVal(USHORT cmdIdx, VARIANT* pVal) {
    // An array that cannot be made fails the read like a failed exchange.
    const HRESULT hr = Adapt(core_, &CPrnCtrl::getEDSVal, cmdIdx, pVal);
    return hr == E_OUTOFMEMORY ? S_FALSE : hr;
}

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
