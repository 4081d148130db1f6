#pragma once

#ifndef _WIN32

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace prnctrl::test {

// prnsim as a process of its own, serving a pseudo-terminal linked at link, with more of its
// options. Ready once it has said where its line is linked ("prnsim: /dev/pts/N linked at LINK,
// ..."), which it says only once the link stands. Stopped (SIGTERM, SIGKILL when it does not
// end) when it goes; a link a killed prnsim left behind goes with it.
class PrnsimProcess {
public:
    PrnsimProcess(const std::string& executable, std::string link,
                  const std::vector<std::string>& options = {});
    ~PrnsimProcess();
    PrnsimProcess(const PrnsimProcess&) = delete;
    PrnsimProcess& operator=(const PrnsimProcess&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Link() const { return link_; }
    // Its first line: where its line is, at which rate, with which options.
    const std::string& Banner() const { return banner_; }
    // Its next line of output (standard output and error together), without the line end; what
    // came when timeoutMs passes first.
    std::string ReadLine(int timeoutMs) { return process_.ReadLine(timeoutMs); }
    // Reads its lines until one holds text; false when timeoutMs passes first or its output ends.
    bool WaitFor(const std::string& text, int timeoutMs);
    // Stops it with SIGTERM; its exit code when it ends within timeoutMs, else -1.
    int Stop(int timeoutMs);

private:
    std::string link_;
    ChildProcess process_;
    std::string banner_;
    bool ready_ = false;
};

}  // namespace prnctrl::test

#endif
