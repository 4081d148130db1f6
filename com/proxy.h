#pragma once

// The marshalling proxy and stub of IPrnCtrl that widl generates, merged into Kestrik.dll.
// Its entry points carry the prefix Prx (proxy glue compiled with ENTRY_PREFIX=Prx); the DLL's
// own entry points call them. Its class identifier is the IID of IPrnCtrl.

#include <windows.h>

extern "C" {
BOOL WINAPI PrxDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
HRESULT WINAPI PrxDllRegisterServer();
HRESULT WINAPI PrxDllUnregisterServer();
HRESULT WINAPI PrxDllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT WINAPI PrxDllCanUnloadNow();
}
