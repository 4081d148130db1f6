// The four entry points of Kestrik.dll (exported through kestrik.def) and its DllMain.

#include <windows.h>

#include "com/class_factory.h"
#include "com/kestrik.h"
#include "com/kestrik_module.h"
#include "com/proxy.h"
#include "control/prn_ctrl.h"
#include "control/process_module.h"

using prnctrl::TheKestrikModule;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        TheKestrikModule.Init(instance);
        DisableThreadLibraryCalls(instance);
        // The module-wide objects are built at load; a module that cannot be built fails the
        // load rather than the first call.
        try {
            prnctrl::ProcessModule();
        } catch (...) {
            return FALSE;
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        // A non-null reserved: the process is exiting and every other thread is already gone,
        // so nothing may wait for a port thread. Null: FreeLibrary, with the threads alive;
        // under the loader lock no thread is joined (UnloadProcessModule).
        if (reserved != nullptr) {
            prnctrl::ExitProcessModule();
        } else {
            prnctrl::UnloadProcessModule();
        }
    }
    return PrxDllMain(instance, reason, reserved);
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The proxy answers for its own class, the IID of IPrnCtrl.
    if (SUCCEEDED(PrxDllGetClassObject(clsid, iid, object))) return S_OK;
    *object = nullptr;
    if (clsid != CLSID_PrnCtrl) return CLASS_E_CLASSNOTAVAILABLE;
    return prnctrl::ThePrnCtrlFactory.QueryInterface(iid, object);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
    if (PrxDllCanUnloadNow() != S_OK) return S_FALSE;
    if (TheKestrikModule.LockCount() != 0) return S_FALSE;
    // An open port stays loaded: the next control object finds the connection, and closing a
    // threaded port joins its threads, which must not happen under the loader lock of an
    // unload. So does an update thread until it has ended: it clears the port before it
    // returns, and it runs code of this DLL until then.
    return prnctrl::ProcessModuleCanUnload() ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer() {
    HRESULT hr = TheKestrikModule.RegisterServer();
    if (FAILED(hr)) return hr;
    return PrxDllRegisterServer();
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    HRESULT hr = TheKestrikModule.UnregisterServer();
    if (FAILED(hr)) return hr;
    // Registered first so that the proxy's entries go whatever state they were in.
    hr = PrxDllRegisterServer();
    if (FAILED(hr)) return hr;
    return PrxDllUnregisterServer();
}
