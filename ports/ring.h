#pragma once

#include <atomic>
#include <cstdint>

namespace prnctrl {

// The descriptor of one ring buffer, as callers hand it to the port and get it back. The port
// does not own the storage.
struct PortRing {
    uint8_t* storage = nullptr;
    uint32_t size = 0;
    uint32_t fill = 0;      // where the producer stores its next byte; size counts as 0
    uint32_t take = 0;      // where the consumer takes its next byte
    int32_t count = 0;      // bytes held
    uint32_t reserved = 0;  // belongs to whoever installed the descriptor; copied, never read
};

// A ring as the port holds it while the threads run. Every field is atomic so that the producer,
// the consumer and a controller that installs or clears the ring never race. The count carries
// the ordering: the producer stores bytes and then adds with release, the consumer loads it with
// acquire before it touches those bytes. Only the producer adds to the count and owns the fill
// index; only the consumer subtracts and owns the take index.
class LiveRing {
public:
    PortRing Load() const {
        PortRing r;
        r.storage = storage.load(std::memory_order_acquire);
        r.size = size.load(std::memory_order_acquire);
        r.fill = fill.load(std::memory_order_relaxed);
        r.take = take.load(std::memory_order_relaxed);
        r.count = count.load(std::memory_order_acquire);
        r.reserved = reserved.load(std::memory_order_relaxed);
        return r;
    }
    void Store(const PortRing& r) {
        storage.store(r.storage, std::memory_order_release);
        size.store(r.size, std::memory_order_release);
        fill.store(r.fill, std::memory_order_relaxed);
        take.store(r.take, std::memory_order_relaxed);
        reserved.store(r.reserved, std::memory_order_relaxed);
        count.store(r.count, std::memory_order_release);
    }
    int32_t Count() const { return count.load(std::memory_order_acquire); }

    std::atomic<uint8_t*> storage{nullptr};
    std::atomic<uint32_t> size{0};
    std::atomic<uint32_t> fill{0};
    std::atomic<uint32_t> take{0};
    std::atomic<int32_t> count{0};
    std::atomic<uint32_t> reserved{0};
};

}  // namespace prnctrl
