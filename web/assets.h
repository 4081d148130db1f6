#pragma once

#include <string_view>
#include <vector>

namespace prnctrl::web {

// A file the bridge serves itself, compiled in so that prnctl stays one program.
struct Asset {
    std::string_view path;  // "/", "/prnctrl.js", "/app.js"
    std::string_view type;  // its Content-Type
    std::string_view body;
};

const std::vector<Asset>& Assets();

}  // namespace prnctrl::web
