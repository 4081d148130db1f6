#pragma once

#include <windows.h>

#include <atomic>
#include <string>

namespace prnctrl {

// The COM server's own state: the DLL's instance, the lock count behind DllCanUnloadNow, and
// self-registration of the class, its ProgIDs, categories and type library. The marshalling
// proxy registers itself (com/proxy.h).
class CKestrikModule {
public:
    void Init(HINSTANCE instance) { instance_ = instance; }
    HINSTANCE Instance() const { return instance_; }
    // The full path of Kestrik.dll, as registered for InprocServer32 and the type library.
    std::wstring ModulePath() const;

    // One lock for each live control object and each LockServer(TRUE). Safe from any thread.
    void Lock() { locks_.fetch_add(1); }
    void Unlock() { locks_.fetch_sub(1); }
    long LockCount() const { return locks_.load(); }

    // The AppID entries, the class entries (the class key replaced whole), the two implemented
    // categories and the type library, in that order; stops at the first failure.
    HRESULT RegisterServer();
    // The categories, the class entries, the type library and the AppID entries, in that
    // order; stops at the first failure. Entries already gone are no failure.
    HRESULT UnregisterServer();

private:
    HINSTANCE instance_ = nullptr;
    std::atomic<long> locks_{0};
};

extern CKestrikModule TheKestrikModule;

}  // namespace prnctrl
