/*
 * Starts prnsim, takes its first output line as the banner and judges readiness by it, then lets a
 * test read further lines or stop the process. Output is consumed as it is read, so WaitFor cannot
 * find text in a line already taken.
 */
#include "tests/support/prnsim_process.h"

#ifndef _WIN32

#include <unistd.h>

#include <chrono>

namespace prnctrl::test {

namespace {

std::vector<std::string> Arguments(const std::string& link,
                                   const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--link", link};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

}  // namespace

// link_ is initialised before process_, so Arguments sees the moved-in value.
PrnsimProcess::PrnsimProcess(const std::string& executable, std::string link,
                             const std::vector<std::string>& options)
    : link_(std::move(link)), process_(executable, Arguments(link_, options)) {
    if (!process_.Started()) return;
    banner_ = process_.ReadLine(5000);
    ready_ = banner_.find(" linked at " + link_) != std::string::npos;
}

PrnsimProcess::~PrnsimProcess() {
    Stop(5000);
    // prnsim removes its link when it stops; one that was killed leaves it.
    unlink(link_.c_str());
}

bool PrnsimProcess::WaitFor(const std::string& text, int timeoutMs) {
    // One deadline covers the whole wait, so a steady flow of other lines cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const std::string line = process_.ReadLine(static_cast<int>(left.count()));
        if (line.find(text) != std::string::npos) return true;
        // An empty line ends the wait only once the output has closed; otherwise it may be a blank
        // line or a timeout.
        if (line.empty() && !process_.OutputOpen()) return false;
    }
}

int PrnsimProcess::Stop(int timeoutMs) {
    return process_.Terminate(timeoutMs);
}

}  // namespace prnctrl::test

#endif
