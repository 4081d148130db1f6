#pragma once

#include <oaidl.h>
#include <windows.h>

#include <string>

namespace prnctrl {

// Registry names of the component. The class, interface and library identifiers come from
// the type library's IDL (kestrik.h); the AppID is the component's alone.
inline constexpr wchar_t kAppId[] = L"{5124E2FD-FDDA-4D26-96F8-80BB7FAA07E9}";
inline constexpr wchar_t kAppName[] = L"Kestrik";
inline constexpr wchar_t kAppModuleKey[] = L"Kestrik.DLL";
inline constexpr wchar_t kProgId[] = L"Kestrik.PrnCtrl.1";
inline constexpr wchar_t kVersionIndependentProgId[] = L"Kestrik.PrnCtrl";
inline constexpr wchar_t kClassName[] = L"PrnCtrl Class";
inline constexpr wchar_t kThreadingModel[] = L"Apartment";
inline constexpr WORD kTypeLibMajor = 1;
inline constexpr WORD kTypeLibMinor = 0;
// The type library's platform: a 32-bit and a 64-bit module register it side by side, each
// under its own platform key.
#ifdef _WIN64
inline constexpr SYSKIND kTypeLibSysKind = SYS_WIN64;
inline constexpr wchar_t kTypeLibSysKindKey[] = L"win64";
#else
inline constexpr SYSKIND kTypeLibSysKind = SYS_WIN32;
inline constexpr wchar_t kTypeLibSysKindKey[] = L"win32";
#endif

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as the registry holds identifiers.
std::wstring GuidText(const GUID& guid);

}  // namespace prnctrl
