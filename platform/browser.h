#pragma once

#include <string>

namespace prnctrl {

// Whether a page may be opened for the user: a graphical session (on Linux DISPLAY or
// WAYLAND_DISPLAY) with a terminal on standard output, and not a CI run (CI set). Never true for
// a program whose output goes to a pipe or a file.
bool CanOpenBrowser();

// Opens the address in the desktop's browser (xdg-open; ShellExecute on Windows) without
// waiting for it; false when that could not be started. Never a text-mode browser: xdg-open is
// given no terminal.
bool OpenInBrowser(const std::string& url);

}  // namespace prnctrl
