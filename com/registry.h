#pragma once

#include <windows.h>

#include <string>

namespace prnctrl {

// Writing and removing the component's keys under HKEY_CLASSES_ROOT. Each returns S_OK or the
// HRESULT of the failing registry call.

// Creates the key (and its parents) and, when name is given, sets the string value; a null name
// sets the default value.
HRESULT WriteClassesValue(const std::wstring& key, const wchar_t* name, const std::wstring& value);
HRESULT CreateClassesKey(const std::wstring& key);
// Deletes the key with everything under it; a key that is not there is no failure.
HRESULT DeleteClassesTree(const std::wstring& key);

}  // namespace prnctrl
