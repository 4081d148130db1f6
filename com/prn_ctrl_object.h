#pragma once

#include <ocidl.h>
#include <windows.h>

#include <atomic>

#include "com/automation.h"
#include "com/com_ptr.h"
#include "com/event_proxy.h"
#include "com/kestrik.h"
#include "control/prn_ctrl.h"
#include "members/member_list.h"

// One parameter of an IPrnCtrl member: ComIn<members::Type::U32> portType, ComOut<...> pVal.
#define PRNCTRL_COM_PARAM(role, type, name) Com##role<members::Type::type> name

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

    // IPrnCtrl: every row of the member table, with the automation types of its row.
#define PRNCTRL_COM_DECLARE(kind, name, dispid, flags, help, pieces, does) \
    STDMETHODIMP PRNCTRL_MEMBER_FUNCTION(                                  \
        kind, name)(PRNCTRL_MEMBER_LIST(PRNCTRL_COM_PARAM, pieces)) override;
    PRNCTRL_MEMBERS(PRNCTRL_COM_DECLARE, PRNCTRL_MEMBER_IN, PRNCTRL_MEMBER_OUT)
#undef PRNCTRL_COM_DECLARE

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
