// clang-format off
#include <windows.h>
#include <commdlg.h>
// clang-format on

#include "platform/system.h"

namespace prnctrl {

std::optional<std::u16string> SystemFileDialogs::Show(const FileDialogRequest& request) {
    // One filter: its display text and its pattern, each ended by a null, and a null after the
    // last (the one c_str adds).
    std::wstring filter(request.filterName.begin(), request.filterName.end());
    filter.push_back(L'\0');
    filter.append(request.filterPattern.begin(), request.filterPattern.end());
    filter.push_back(L'\0');
    const std::wstring extension(request.defaultExtension.begin(), request.defaultExtension.end());
    wchar_t path[kFileDialogPathUnits] = {};

    // No owner window, no initial folder, the system's own title, no file-title buffer, no hook.
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = nullptr;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path;
    ofn.nMaxFile = kFileDialogPathUnits;
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    ofn.Flags = request.flags;
    const BOOL chosen =
        request.kind == FileDialogKind::Save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (!chosen || path[0] == L'\0') return std::nullopt;
    path[kFileDialogPathUnits - 1] = L'\0';
    std::u16string chosenPath;
    for (const wchar_t* p = path; *p != L'\0'; ++p) chosenPath.push_back(static_cast<char16_t>(*p));
    return chosenPath;
}

void SetHostFilePicker(FilePicker) {}

}  // namespace prnctrl
