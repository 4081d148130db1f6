#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace prnctrl {

// The inactivity limit of a read from the printer: the Timeout setting, counted from the last
// byte, or from when the line has sent what it still holds if that is later (nothing can answer a
// request before it has gone out). Times are tick counts in milliseconds; the count wraps, and
// the limit stays right across the wrap.
class ReadDeadline {
public:
    explicit ReadDeadline(uint32_t start) : from_(start) {}

    // Where the count runs from: the start, the last byte or the end of what the line held.
    uint32_t From() const { return from_; }
    // A byte came at now.
    void ByteAt(uint32_t now) { from_ = now; }
    // At now the line still needs busyMs to send what it holds; 0 when it holds nothing.
    void LineBusy(uint32_t now, uint32_t busyMs) {
        if (busyMs != 0) from_ = now + busyMs;
    }
    // The milliseconds left at now under a limit of timeoutMs; none once the limit has passed.
    std::optional<uint32_t> Left(uint32_t now, uint32_t timeoutMs) const {
        // Signed: the count may start ahead while the line is busy.
        const int64_t idle = static_cast<int32_t>(now - from_);
        if (idle >= static_cast<int64_t>(timeoutMs)) return std::nullopt;
        return static_cast<uint32_t>(
            std::min<int64_t>(static_cast<int64_t>(timeoutMs) - idle, UINT32_MAX));
    }

private:
    uint32_t from_;
};

}  // namespace prnctrl
