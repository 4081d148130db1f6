#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace prnctrl::test {

// A field of a process's status in KiB ("VmRSS", "VmHWM"), of this process unless another's
// number is given; 0 where it cannot be read.
inline long StatusKib(const std::string& field, const std::string& process = "self") {
    std::ifstream in("/proc/" + process + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return 0;
}

}  // namespace prnctrl::test
