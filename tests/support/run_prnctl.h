#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/prnctl.h"

namespace prnctrl::test {

// What one in-process prnctl run gave: its exit code and what it wrote to each stream.
struct PrnctlOutcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs prnctl in this process with input as its standard input; terminal as cli::Prnctl takes it.
inline PrnctlOutcome RunPrnctl(const std::vector<std::string>& args, const std::string& input = "",
                               bool terminal = false) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    PrnctlOutcome r;
    r.code = cli::Prnctl(args, in, out, err, terminal);
    r.out = out.str();
    r.err = err.str();
    return r;
}

}  // namespace prnctrl::test
