#pragma once

#include <string_view>

namespace prnctrl {

// Whether Windows takes the path for a device rather than a file: a last component that is a
// reserved device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, the superscript COM¹...,
// CONIN$, CONOUT$), in any case, with or without an extension, a colon or trailing blanks, in
// any folder; and any path in the \\.\ or \\?\ device namespace but a drive's (\\.\C:\x).
// Opening such a path reaches the device: a log named COM1 would go down a printer's line.
bool IsWindowsDeviceName(std::u16string_view path);

}  // namespace prnctrl
