#include "com/kestrik_module.h"

#include <comcat.h>
#include <objbase.h>
#include <ole2.h>

#include <array>
#include <vector>

#include "com/com_ptr.h"
#include "com/identifiers.h"
#include "com/kestrik.h"
#include "com/registry.h"

namespace prnctrl {

CKestrikModule TheKestrikModule;

namespace {

// The component categories that make the control creatable from page scripts.
constexpr GUID kSafeForScripting = {
    0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
constexpr GUID kSafeForInitializing = {
    0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};

std::wstring ClassKey() {
    return L"CLSID\\" + GuidText(CLSID_PrnCtrl);
}
std::wstring AppIdKey() {
    return std::wstring(L"AppID\\") + kAppId;
}
std::wstring AppModuleKey() {
    return std::wstring(L"AppID\\") + kAppModuleKey;
}

bool ClassesKeyExists(const std::wstring& key, REGSAM view = 0) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | view, &k) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(k);
    return true;
}

// The component-categories manager needs COM on this thread; regsvr32 and installers may or
// may not have started it.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }

private:
    HRESULT hr_;
};

HRESULT WithCategoryManager(bool add) {
    ComScope com;
    ComPtr<ICatRegister> categories;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICatRegister, reinterpret_cast<void**>(categories.Put()));
    if (FAILED(hr)) return hr;
    std::array<CATID, 2> ids = {kSafeForScripting, kSafeForInitializing};
    return add ? categories->RegisterClassImplCategories(CLSID_PrnCtrl, ids.size(), ids.data())
               : categories->UnRegisterClassImplCategories(CLSID_PrnCtrl, ids.size(), ids.data());
}

HRESULT WriteAppIdEntries() {
    HRESULT hr = WriteClassesValue(AppIdKey(), nullptr, kAppName);
    if (FAILED(hr)) return hr;
    return WriteClassesValue(AppModuleKey(), L"AppID", kAppId);
}

HRESULT WriteClassEntries(const std::wstring& module) {
    const std::wstring clsid = GuidText(CLSID_PrnCtrl);
    const std::wstring cls = ClassKey();
    // The class key is replaced whole, so nothing of an earlier registration survives.
    HRESULT hr = DeleteClassesTree(cls);
    if (FAILED(hr)) return hr;
    struct Entry {
        std::wstring key;
        const wchar_t* name;
        std::wstring value;
    };
    const std::vector<Entry> entries = {
        {kProgId, nullptr, kClassName},
        {std::wstring(kProgId) + L"\\CLSID", nullptr, clsid},
        {kVersionIndependentProgId, nullptr, kClassName},
        {std::wstring(kVersionIndependentProgId) + L"\\CLSID", nullptr, clsid},
        {std::wstring(kVersionIndependentProgId) + L"\\CurVer", nullptr, kProgId},
        {cls, nullptr, kClassName},
        {cls + L"\\ProgID", nullptr, kProgId},
        {cls + L"\\VersionIndependentProgID", nullptr, kVersionIndependentProgId},
        {cls + L"\\InprocServer32", nullptr, module},
        {cls + L"\\InprocServer32", L"ThreadingModel", kThreadingModel},
        {cls, L"AppID", kAppId},
        {cls + L"\\TypeLib", nullptr, GuidText(LIBID_KestrikLib)},
    };
    for (const Entry& e : entries) {
        hr = WriteClassesValue(e.key, e.name, e.value);
        if (FAILED(hr)) return hr;
    }
    return CreateClassesKey(cls + L"\\Programmable");
}

// The class key of the other bitness's module. A 32-bit and a 64-bit module each have a class
// key in their own registry view, but share the ProgID keys and the AppID entries: those stay
// while the other module is registered. Without a 64-bit view the flag is ignored and the own
// view is read again.
bool OtherModuleRegistered() {
#ifdef _WIN64
    return ClassesKeyExists(ClassKey(), KEY_WOW64_32KEY);
#else
    return ClassesKeyExists(ClassKey(), KEY_WOW64_64KEY);
#endif
}

HRESULT DeleteEach(std::initializer_list<std::wstring> keys) {
    for (const std::wstring& key : keys) {
        HRESULT hr = DeleteClassesTree(key);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT RegisterTypeLibrary(const std::wstring& module) {
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(module.c_str(), REGKIND_NONE, library.Put());
    if (FAILED(hr)) return hr;
    // Registered under the module path as InprocServer32 names it.
    std::wstring path = module;
    return RegisterTypeLib(library.Get(), path.data(), nullptr);
}

// The type library key is shared by both registry views, each module's path under its own
// platform key. While the other bitness's module is registered only this module's platform key
// goes: UnRegisterTypeLib would also take the interface entries of the other view.
HRESULT UnregisterTypeLibrary(bool other_module_registered) {
    const std::wstring entry = L"TypeLib\\" + GuidText(LIBID_KestrikLib) + L"\\" +
                               std::to_wstring(kTypeLibMajor) + L"." +
                               std::to_wstring(kTypeLibMinor) + L"\\0\\" + kTypeLibSysKindKey;
    if (!ClassesKeyExists(entry)) return S_OK;
    if (other_module_registered) return DeleteClassesTree(entry);
    return UnRegisterTypeLib(LIBID_KestrikLib, kTypeLibMajor, kTypeLibMinor, LOCALE_NEUTRAL,
                             kTypeLibSysKind);
}

}  // namespace

std::wstring CKestrikModule::ModulePath() const {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD n = GetModuleFileNameW(instance_, path.data(), size);
        if (n == 0) return {};
        if (n < size) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

HRESULT CKestrikModule::RegisterServer() {
    const std::wstring module = ModulePath();
    if (module.empty()) {
        const DWORD error = GetLastError();
        return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    HRESULT hr = WriteAppIdEntries();
    if (SUCCEEDED(hr)) hr = WriteClassEntries(module);
    if (SUCCEEDED(hr)) hr = WithCategoryManager(true);
    if (SUCCEEDED(hr)) hr = RegisterTypeLibrary(module);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CKestrikModule::UnregisterServer() {
    HRESULT hr = S_OK;
    if (ClassesKeyExists(ClassKey())) hr = WithCategoryManager(false);
    if (SUCCEEDED(hr)) hr = DeleteClassesTree(ClassKey());
    const bool shared_in_use = SUCCEEDED(hr) && OtherModuleRegistered();
    if (SUCCEEDED(hr) && !shared_in_use) hr = DeleteEach({kProgId, kVersionIndependentProgId});
    if (SUCCEEDED(hr)) hr = UnregisterTypeLibrary(shared_in_use);
    if (SUCCEEDED(hr) && !shared_in_use) hr = DeleteEach({AppIdKey(), AppModuleKey()});
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace prnctrl
