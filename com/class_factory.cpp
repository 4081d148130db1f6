/*
 * Hands out the factory's interfaces and passes object creation on to CPrnCtrlObject. LockServer
 * becomes a change of the module's lock count, which DllCanUnloadNow needs to be zero.
 */
#include "com/class_factory.h"

#include "com/kestrik_module.h"
#include "com/prn_ctrl_object.h"

namespace prnctrl {

CPrnCtrlFactory ThePrnCtrlFactory;

STDMETHODIMP CPrnCtrlFactory::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        // No AddRef: the object is static and its counting methods return constants.
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CPrnCtrlFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    return CPrnCtrlObject::Create(outer, iid, object);
}

STDMETHODIMP CPrnCtrlFactory::LockServer(BOOL lock) {
    if (lock) {
        TheKestrikModule.Lock();
    } else {
        TheKestrikModule.Unlock();
    }
    return S_OK;
}

}  // namespace prnctrl
