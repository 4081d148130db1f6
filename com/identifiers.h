#pragma once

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

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as the registry holds identifiers.
std::wstring GuidText(const GUID& guid);

}  // namespace prnctrl
