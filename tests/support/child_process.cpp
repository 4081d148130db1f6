/*
 * Runs a program in a forked child whose standard output and error reach the test through one
 * pipe. The read functions drain that pipe until a deadline, while WaitExit reaps the process and
 * clears pid_, which the destructor and Terminate check before they send a signal. Output left in
 * the pipe can still be read after the exit.
 */
#include "tests/support/child_process.h"

#ifndef _WIN32

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace prnctrl::test {

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // execv takes non-const pointers, so argv points into these copies, which must stay unchanged
    // until the exec.
    std::vector<std::string> copy = args;
    std::string exe = executable;
    std::vector<char*> argv{exe.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    // While the parent held this write end, read would never report the end of the output.
    close(fds[1]);
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // -1 with pid_ still set means the wait ran out; after a death by signal pid_ is already
        // -1.
        if (WaitExit(5000) == -1 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0) close(out_);
}

std::string ChildProcess::ReadLine(int timeoutMs) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (OutputOpen() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char c = 0;
        // One byte at a time, so that whatever follows the line end stays in the pipe for the next
        // call.
        if (read(out_, &c, 1) != 1) {
            outputEnded_ = true;
            break;
        }
        if (c == '\n') break;
        line.push_back(c);
    }
    return line;
}

std::string ChildProcess::ReadAll(int timeoutMs) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (OutputOpen() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char chunk[256];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            outputEnded_ = true;
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

int ChildProcess::Terminate(int timeoutMs) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return WaitExit(timeoutMs);
}

int ChildProcess::WaitExit(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the number may be given to another process, so it must not be signalled
            // again.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace prnctrl::test

#endif
