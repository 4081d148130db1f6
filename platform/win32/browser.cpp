/*
 * Opens a URL through the Windows shell, and tells beforehand whether standard output is a console
 * outside a CI run.
 */
#include "platform/browser.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdlib>

#include "platform/utf.h"

namespace prnctrl {

bool CanOpenBrowser() {
    DWORD mode = 0;
    const char* ci = std::getenv("CI");
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 && !(ci && *ci);
}

bool OpenInBrowser(const std::string& url) {
    const std::u16string wide = Utf8ToUtf16(url);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                      nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value above 32; smaller ones are error codes.
    return result > 32;
}

}  // namespace prnctrl
