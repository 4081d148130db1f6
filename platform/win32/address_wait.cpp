#include "platform/address_wait.h"

namespace prnctrl {

void AddressWait::Block(uint32_t seen, std::chrono::nanoseconds left) {
    std::unique_lock<std::mutex> lock(lock_);
    cv_.wait_for(lock, left, [&] { return word_.load() != seen; });
}

void AddressWait::Wake() {
    // The word changed before the lock is taken: a sleeper either saw the change under the lock
    // or is asleep when the notification comes.
    { std::lock_guard<std::mutex> guard(lock_); }
    cv_.notify_all();
}

}  // namespace prnctrl
