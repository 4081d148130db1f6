/* Compiles widl's proxy of IPrnCtrl and its proxy list into Kestrik.dll. mingw-w64's unknwn.h
   declares the IUnknown proxy routines of rpcrt4 for C++ only; the C proxy needs them too. */
#include <objbase.h>

HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown* This, REFIID riid,
                                                        void** ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown* This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown* This);

#include "kestrik_p.c"
/* Then the list of the proxies above. */
#include "dlldata.c"
