// Answers the common file dialogs that another process shows, one after the other, the way a user
// does: it finds each dialog, checks how it was asked for (no owner, the system's own title, the
// one filter, an empty name), types the answer into the name field and presses OK, or presses
// Cancel. Run beside a script that calls the dialog members of Kestrik.dll.
//
//   dialog_answerer KIND|FILTER|ANSWER[|warn] ...
//
// KIND is save or open; ANSWER a path to type, or cancel. With warn the dialog must refuse the
// name with a message box (a file that must exist and does not); the box is closed and the dialog
// cancelled. Prints "ok - ..." or "not ok - ..." per check and "# end" last; exit code 0 when
// every check passed.
// clang-format off
#include <windows.h>
#include <dlgs.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD kAppearLimitMs = 60000;
constexpr DWORD kCloseLimitMs = 30000;
constexpr DWORD kPollMs = 50;
constexpr UINT kMessageLimitMs = 5000;

int failures = 0;

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

void Check(bool ok, const std::string& what) {
    std::printf("%s - %s\n", ok ? "ok" : "not ok", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// Text through WM_GETTEXT, which reaches controls of another process.
std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageLimitMs,
                             &length)) {
        return L"<no answer>";
    }
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, kMessageLimitMs, &copied);
    text.resize(copied);
    return text;
}

struct Search {
    HWND owner;  // null: a file dialog; else a message box of this dialog
    HWND found;
};

BOOL CALLBACK Visit(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
    if (ClassOf(window) != L"#32770") return TRUE;
    if (search->owner != nullptr) {
        if (GetWindow(window, GW_OWNER) != search->owner) return TRUE;
    } else if (GetDlgItem(window, cmb1) == nullptr) {
        return TRUE;  // not a file dialog: it has the file type list
    }
    search->found = window;
    return FALSE;
}

// The next dialog: each one is answered only once it is gone, so any visible file dialog is new.
HWND WaitFor(HWND owner, DWORD limitMs) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < limitMs) {
        Search search{owner, nullptr};
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        Sleep(kPollMs);
    }
    return nullptr;
}

bool WaitClosed(HWND window, DWORD limitMs) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < limitMs) {
        if (!IsWindow(window) || !IsWindowVisible(window)) return true;
        Sleep(kPollMs);
    }
    return false;
}

// The name field: an edit control, or the edit inside a combo box.
HWND NameField(HWND dialog) {
    if (HWND edit = GetDlgItem(dialog, edt1)) return edit;
    HWND combo = GetDlgItem(dialog, cmb13);
    if (combo == nullptr) return nullptr;
    HWND inner = FindWindowExW(combo, nullptr, nullptr, nullptr);
    while (inner != nullptr) {
        if (ClassOf(inner) == L"Edit") return inner;
        if (HWND edit = FindWindowExW(inner, nullptr, L"Edit", nullptr)) return edit;
        inner = FindWindowExW(combo, inner, nullptr, nullptr);
    }
    return combo;
}

void Press(HWND dialog, int button) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

std::vector<std::wstring> Split(const std::wstring& text) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find(L'|', start);
        parts.push_back(text.substr(start, bar == std::wstring::npos ? bar : bar - start));
        if (bar == std::wstring::npos) return parts;
        start = bar + 1;
    }
}

void Answer(int index, const std::wstring& request) {
    const std::vector<std::wstring> parts = Split(request);
    const std::string n = "dialog " + std::to_string(index);
    if (parts.size() < 3) {
        Check(false, n + ": expected KIND|FILTER|ANSWER[|warn], got " + Utf8(request));
        return;
    }
    const bool save = parts[0] == L"save";
    const std::wstring& filter = parts[1];
    const std::wstring& answer = parts[2];
    const bool warn = parts.size() > 3 && parts[3] == L"warn";

    HWND dialog = WaitFor(nullptr, kAppearLimitMs);
    Check(dialog != nullptr, n + " (" + Utf8(parts[0]) + ") appeared");
    if (dialog == nullptr) return;
    // Let it finish filling its lists.
    Sleep(300);

    wchar_t title[256] = {};
    GetWindowTextW(dialog, title, 256);
    const std::wstring expectedTitle = save ? L"Save As" : L"Open";
    Check(title == expectedTitle,
          n + ": the system's own title '" + Utf8(expectedTitle) + "' (got '" + Utf8(title) + "')");
    Check(GetWindow(dialog, GW_OWNER) == nullptr, n + ": no owner window");
    HWND types = GetDlgItem(dialog, cmb1);
    DWORD_PTR count = 0;
    SendMessageTimeoutW(types, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, kMessageLimitMs, &count);
    const std::wstring shown = TextOf(types);
    Check(count == 1 && shown == filter, n + ": one filter, '" + Utf8(filter) + "' (got " +
                                             std::to_string(count) + ", '" + Utf8(shown) + "')");
    HWND name = NameField(dialog);
    Check(name != nullptr && TextOf(name).empty(), n + ": the name starts empty");

    if (answer == L"cancel") {
        Press(dialog, IDCANCEL);
        Check(WaitClosed(dialog, kCloseLimitMs), n + ": closed on Cancel");
        return;
    }
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.c_str()),
                        SMTO_ABORTIFHUNG, kMessageLimitMs, &ignored);
    Press(dialog, IDOK);
    if (!warn) {
        Check(WaitClosed(dialog, kCloseLimitMs), n + ": closed on OK with " + Utf8(answer));
        return;
    }
    HWND box = WaitFor(dialog, kCloseLimitMs);
    Check(box != nullptr, n + ": refuses " + Utf8(answer) + " with a message");
    if (box != nullptr) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        WaitClosed(box, kCloseLimitMs);
    }
    Check(IsWindow(dialog) && IsWindowVisible(dialog), n + ": stays open after the message");
    Press(dialog, IDCANCEL);
    Check(WaitClosed(dialog, kCloseLimitMs), n + ": closed on Cancel");
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; args != nullptr && i < count; ++i) Answer(i, args[i]);
    if (args != nullptr) LocalFree(args);
    std::printf("# end\n");
    return failures == 0 ? 0 : 1;
}
