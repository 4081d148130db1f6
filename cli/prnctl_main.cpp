// prnctl: the command line front end of the printer control component.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/prnctl.h"
#include "cli/stop_signals.h"

#ifdef _WIN32
// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <io.h>

#include "platform/utf.h"
#else
#include <fcntl.h>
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

#ifdef _WIN32
// The position of the first unpaired surrogate in text, or -1. UTF-8 has no spelling for it.
int LoneSurrogate(const wchar_t* text) {
    for (int i = 0; text[i] != 0; ++i) {
        const auto c = static_cast<char16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return i;
        }
    }
    return -1;
}
#endif
}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    // The arguments as UTF-8 from the wide command line; argv holds them in the ANSI code page.
    (void)argv;
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) {
        if (LoneSurrogate(wide[i]) >= 0) {
            std::cerr << "prnctl: argument " << i
                      << " holds a lone surrogate, which no UTF-8 text can hold\n";
            LocalFree(wide);
            return 2;
        }
        args.push_back(prnctrl::Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    }
    if (wide != nullptr) LocalFree(wide);
    (void)argc;
#else
    args.assign(argv + 1, argv + argc);
    // A closed standard stream fails as such: a closed input is no empty script, a closed output
    // no success. Its descriptor is taken by /dev/null, so that no file opened later (the log, a
    // device) becomes standard input or output by accident.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) close(null);
        if (fd == STDIN_FILENO) std::cin.setstate(std::ios::badbit);
        if (fd == STDOUT_FILENO) std::cout.setstate(std::ios::badbit);
    }
#endif
    // Before any thread starts, and once the standard streams have their descriptors: what the
    // watch opens must not become one of them.
    prnctrl::cli::InstallStopSignals();
    const int code = prnctrl::cli::Prnctl(args, std::cin, std::cout, std::cerr, StderrIsTerminal());
    // A failure that the run saw is already reported.
    if (std::cout.good() && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
        std::cerr << "prnctl: cannot write to standard output\n";
        return code == 0 ? 1 : code;
    }
    return code;
}
