/*
 * Gives port tests a receiver that logs notifications, a harness that puts a port on an in-memory
 * device, and a polling wait. One lock guards the receiver's whole record, so a test thread can
 * read it or sleep on it while other threads post.
 */
#include "tests/support/port_harness.h"

namespace prnctrl::test {

bool RecordingReceiver::Post(uint8_t portType, uint16_t status) {
    std::lock_guard<std::mutex> guard(lock_);
    // Counted before the refusal: after RefuseNext(2), three posts give three attempts and one
    // recorded post.
    ++attempts_;
    if (refuse_ > 0) {
        --refuse_;
        return false;
    }
    posts_.emplace_back(portType, status);
    changed_.notify_all();
    return true;
}

void RecordingReceiver::RefuseNext(int count) {
    std::lock_guard<std::mutex> guard(lock_);
    refuse_ = count;
}

std::vector<std::pair<uint8_t, uint16_t>> RecordingReceiver::Posts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return posts_;
}

int RecordingReceiver::Attempts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return attempts_;
}

bool RecordingReceiver::WaitPosts(size_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return posts_.size() >= count; });
}

// Members initialise in declaration order, so the device exists under path before the port is
// made.
PortHarness::PortHarness(uint8_t type, std::u16string path)
    : remote(devices.Add(path, type == kPortSerial     ? DeviceKind::Serial
                               : type == kPortParallel ? DeviceKind::Parallel
                                                       : DeviceKind::Usb)),
      port(std::make_unique<BasePort>(platform, shared, type, path)) {}

bool Eventually(const std::function<bool()>& pred, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        // Checked once more, so a condition met during the last sleep still counts.
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace prnctrl::test
