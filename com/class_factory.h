#pragma once

#include <unknwn.h>

namespace prnctrl {

// The one class factory of PrnCtrl per process. It is a static object: its reference count
// never frees it, and LockServer counts on the module's lock count.
class CPrnCtrlFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    STDMETHODIMP LockServer(BOOL lock) override;
};

extern CPrnCtrlFactory ThePrnCtrlFactory;

}  // namespace prnctrl
