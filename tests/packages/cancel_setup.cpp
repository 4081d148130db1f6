// Presses Cancel on an installer's first page, as a user who changed their mind does: waits for
// the visible window whose title begins with the argument ("PrnCtrl 2.0.0.7 Setup: Installation
// Folder"), presses its Cancel button and waits for it to close. Prints "ok - ..." or
// "not ok - ..." per check; exit code 0 when both held.
//
//   cancel_setup "PrnCtrl 2.0.0.7 Setup"
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kAppearLimitMs = 120000;
constexpr DWORD kCloseLimitMs = 60000;
constexpr DWORD kPollMs = 50;

struct Search {
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK Visit(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (!IsWindowVisible(window) || std::wstring(title).rfind(search->title, 0) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

HWND WaitFor(const wchar_t* title) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kAppearLimitMs) {
        Search search{title, nullptr};
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        Sleep(kPollMs);
    }
    return nullptr;
}

bool WaitClosed(HWND window) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kCloseLimitMs) {
        if (!IsWindow(window)) return true;
        Sleep(kPollMs);
    }
    return false;
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count != 2) {
        std::printf("not ok - usage: cancel_setup TITLE\n");
        return 1;
    }
    HWND window = WaitFor(args[1]);
    std::printf("%s - the installer's first page appeared\n", window ? "ok" : "not ok");
    bool closed = false;
    if (window != nullptr) {
        // Let the page finish showing, as a person would.
        Sleep(300);
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
        closed = WaitClosed(window);
        std::printf("%s - the installer closed on Cancel\n", closed ? "ok" : "not ok");
    }
    LocalFree(args);
    std::fflush(stdout);
    return window != nullptr && closed ? 0 : 1;
}
