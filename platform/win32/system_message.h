#pragma once

#include <windows.h>

#include <string>

namespace prnctrl {

// The system's text for an error code, without its line end and final full stop; "error N"
// when the system has none.
std::string SystemMessage(DWORD code);

}  // namespace prnctrl
