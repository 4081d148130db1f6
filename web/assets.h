#pragma once

#include <string_view>

namespace prnctrl::web {

// The files the bridge serves itself, compiled in so that prnctl stays one program.
extern const std::string_view kClientLibrary;  // /prnctrl.js
extern const std::string_view kIndexPage;      // /

}  // namespace prnctrl::web
