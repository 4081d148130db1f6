#include "platform/stop_latch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace prnctrl {

StopLatch::StopLatch() {
    // A pipe that is written once and never read: readable for good once raised.
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wait_ = fds[0];
        wake_ = fds[1];
    }
}

StopLatch::~StopLatch() {
    if (wait_ >= 0) close(static_cast<int>(wait_));
    if (wake_ >= 0) close(static_cast<int>(wake_));
}

void StopLatch::Raise() {
    if (raised_.exchange(true, std::memory_order_acq_rel)) return;
    if (wake_ < 0) return;
    const char byte = 1;
    ssize_t n;
    do {
        n = write(static_cast<int>(wake_), &byte, 1);
    } while (n < 0 && errno == EINTR);
}

}  // namespace prnctrl
