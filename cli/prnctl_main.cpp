// prnctl: the command line front end of the printer control component.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/prnctl.h"

#ifdef _WIN32
// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <io.h>

#include "platform/utf.h"
#else
#include <unistd.h>
#endif

namespace {
bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    // The arguments as UTF-8 from the wide command line; argv holds them in the ANSI code page.
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) {
        args.push_back(prnctrl::Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    }
    if (wide != nullptr) LocalFree(wide);
    SetConsoleOutputCP(CP_UTF8);
    (void)argc;
#else
    args.assign(argv + 1, argv + argc);
#endif
    const int code = prnctrl::cli::Prnctl(args, std::cin, std::cout, std::cerr, StderrIsTerminal());
    std::cout.flush();
    return code;
}
