#pragma once

#include <ocidl.h>
#include <windows.h>

#include <atomic>

#include "com/com_ptr.h"
#include "com/event_proxy.h"
#include "com/kestrik.h"
#include "control/prn_ctrl.h"

namespace prnctrl {

// The COM object of class PrnCtrl: IPrnCtrl (dual, dispatched through the registered type
// library), ISupportErrorInfo, IConnectionPointContainer with the _IPrnCtrlEvents point,
// IObjectWithSite and IProvideClassInfo2. Each IPrnCtrl member converts its parameters and
// calls the CPrnCtrl member of the same name. Aggregatable: with an outer object, identity and
// reference counting are the outer object's. Lives in the apartment that created it.
class CPrnCtrlObject final : public IPrnCtrl,
                             public ISupportErrorInfo,
                             public IConnectionPointContainer,
                             public IObjectWithSite,
                             public IProvideClassInfo2 {
public:
    // Creates an object and hands out the interface iid. With an outer object, iid must be
    // IID_IUnknown (CLASS_E_NOAGGREGATION otherwise) and the inner unknown is handed out.
    static HRESULT Create(IUnknown* outer, REFIID iid, void** object);

    CPrnCtrlObject(const CPrnCtrlObject&) = delete;
    CPrnCtrlObject& operator=(const CPrnCtrlObject&) = delete;

    // IUnknown, delegated to the controlling unknown.
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        return outer_->QueryInterface(iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                               DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* exception, UINT* bad_arg) override;

    // IPrnCtrl
    STDMETHODIMP get_Port(ULONG* pVal) override;
    STDMETHODIMP put_Port(ULONG newVal) override;
    STDMETHODIMP get_Timeout(ULONG* pVal) override;
    STDMETHODIMP put_Timeout(ULONG newVal) override;
    STDMETHODIMP Connect(ULONG portType, BYTE* pVal) override;
    STDMETHODIMP Disconnect(BYTE* pVal) override;
    STDMETHODIMP get_PID(USHORT* pVal) override;
    STDMETHODIMP put_PID(USHORT newVal) override;
    STDMETHODIMP get_VID(USHORT* pVal) override;
    STDMETHODIMP put_VID(USHORT newVal) override;
    STDMETHODIMP get_isConnected(BYTE* pVal) override;
    STDMETHODIMP getEDS(USHORT retLen, USHORT modidx, BSTR* pVal) override;
    STDMETHODIMP getPrnInfo(BSTR* pVal) override;
    STDMETHODIMP setEDS(BSTR edsDat, LONG datLng, BYTE* pVal) override;
    STDMETHODIMP resetEDS(LONG cmdIdx, BYTE* pVal) override;
    STDMETHODIMP updateVersion(BSTR path, BYTE* pVal) override;
    STDMETHODIMP get_updateState(SHORT* pVal) override;
    STDMETHODIMP dotTest(BSTR datStr, BYTE* pVal) override;
    STDMETHODIMP dotCheck(BYTE* pVal) override;
    STDMETHODIMP dotSet(BSTR datVal, BYTE* pVal) override;
    STDMETHODIMP FileSize(BSTR path, ULONG* pVal) override;
    STDMETHODIMP Export(BSTR edsDat, LONG datLng, BYTE* pVal) override;
    STDMETHODIMP Import(BSTR* pVal) override;
    STDMETHODIMP GetDownLoadFile(BSTR* pVal) override;
    STDMETHODIMP restartDev(BYTE* pVal) override;
    STDMETHODIMP openLogFile(BSTR path) override;
    STDMETHODIMP saveLogFile() override;
    STDMETHODIMP closeLogfile() override;
    STDMETHODIMP getEDSVal(USHORT cmdIdx, VARIANT* pVal) override;
    STDMETHODIMP get_LPTMode(BYTE* pVal) override;
    STDMETHODIMP put_LPTMode(BYTE newVal) override;
    STDMETHODIMP get_LPTPortIdx(BYTE* pVal) override;
    STDMETHODIMP put_LPTPortIdx(BYTE newVal) override;
    STDMETHODIMP get_exitRestart(BYTE* pVal) override;
    STDMETHODIMP put_exitRestart(BYTE newVal) override;
    STDMETHODIMP devTest(USHORT testIdx, BYTE* pVal) override;
    STDMETHODIMP get_baud(ULONG* pVal) override;
    STDMETHODIMP put_baud(ULONG newVal) override;
    STDMETHODIMP setMAC(BSTR datStr, LONG p, BYTE* pVal) override;
    STDMETHODIMP get_initDevice(BYTE* pVal) override;
    STDMETHODIMP put_initDevice(BYTE newVal) override;
    STDMETHODIMP setDevVal(BYTE cmdIdx, BSTR dataStr, BYTE* pVal) override;
    STDMETHODIMP devTestEx(USHORT cmdIdx, BSTR testStr, BYTE* pVal) override;
    STDMETHODIMP devTestEx4(USHORT cmdIdx, BSTR testStr, ULONG* pVal) override;
    STDMETHODIMP getExchgTblInfo(SHORT emulType, SHORT itemIdx, BSTR* pVal) override;
    STDMETHODIMP setExchgTblInfo(SHORT emulType, SHORT itemIdx, BSTR dataStr, BYTE* pVal) override;
    STDMETHODIMP get_ioMode(BYTE* pVal) override;
    STDMETHODIMP put_ioMode(BYTE newVal) override;

    // ISupportErrorInfo
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

    // IObjectWithSite
    STDMETHODIMP SetSite(IUnknown* site) override;
    STDMETHODIMP GetSite(REFIID iid, void** site) override;

    // IProvideClassInfo2
    STDMETHODIMP GetClassInfo(ITypeInfo** info) override;
    STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override;

private:
    // The object's own IUnknown: answers the interfaces and owns the reference count, also
    // when the object is aggregated.
    class Inner final : public IUnknown {
    public:
        explicit Inner(CPrnCtrlObject& self) : self_(self) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;

    private:
        CPrnCtrlObject& self_;
    };

    explicit CPrnCtrlObject(IUnknown* outer);
    ~CPrnCtrlObject();

    HRESULT DispatchInfo(ITypeInfo** info);

    Inner inner_{*this};
    IUnknown* outer_;
    std::atomic<ULONG> refs_{0};
    CProxy_IPrnCtrlEvents events_{this};
    ComPtr<IUnknown> site_;
    ComPtr<ITypeInfo> dispatch_info_;
    CPrnCtrl core_;
};

}  // namespace prnctrl
