#pragma once

#ifndef _WIN32

#include <sys/types.h>

#include <string>
#include <vector>

namespace prnctrl::test {

// A program run by a test, its standard output and error on one pipe. Ended (SIGTERM, then
// SIGKILL) when it is still running at destruction.
class ChildProcess {
public:
    ChildProcess(const std::string& executable, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // One line of its output without the line end; what came when timeoutMs passes first.
    std::string ReadLine(int timeoutMs);
    // Its output until it closes it or timeoutMs passes.
    std::string ReadAll(int timeoutMs);
    // Its exit code when it ends within timeoutMs; -1 when it is killed or ended by a signal.
    int WaitExit(int timeoutMs);
    // Sends it SIGTERM, then waits as WaitExit does.
    int Terminate(int timeoutMs);
    // False once its output has ended (it closed it, or it ended).
    bool OutputOpen() const { return out_ >= 0 && !outputEnded_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool outputEnded_ = false;
};

}  // namespace prnctrl::test

#endif
