/*
 * Puts threads to sleep on a 32-bit word and wakes them, through Linux futex calls private to the
 * process.
 */
#include "platform/address_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace prnctrl {

void AddressWait::Block(uint32_t seen, std::chrono::nanoseconds left) {
    // A futex rejects a negative time-out, so a wait already used up ends here.
    if (left.count() <= 0) return;
    timespec relative{};
    // For example, 1.5 s becomes 1 second and 500000000 nanoseconds.
    relative.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    relative.tv_nsec = static_cast<long>(left.count() % 1000000000);
    // Returns at once when the word no longer holds seen.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen, &relative,
            nullptr, 0);
}

// Wakes every waiter but leaves the word as it is; a thread that blocks later with the same seen
// value still sleeps.
void AddressWait::Wake() {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

}  // namespace prnctrl
