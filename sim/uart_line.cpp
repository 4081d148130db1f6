#include "sim/uart_line.h"

#include <algorithm>

namespace prnsim {

namespace {
// Line time of n bytes at rate, 10 bits a byte, rounded up to the nanosecond: a byte never
// counts as crossed before its stop bit has.
std::chrono::nanoseconds LineTime(size_t n, uint32_t rate) {
    constexpr int64_t kByteBitsNanos = 10'000'000'000;  // 10 bits, in ns at 1 bit a second
    return std::chrono::nanoseconds((static_cast<int64_t>(n) * kByteBitsNanos + rate - 1) / rate);
}
}  // namespace

UartLine::Clock::time_point UartLine::Run::CrossingOf(size_t k) const {
    return rate == 0 ? start : start + LineTime(k + 1, rate);
}

size_t UartLine::Run::CrossedBy(Clock::time_point now) const {
    if (now < start) return 0;
    if (rate == 0 || now >= End()) return count;
    // now lies before the run's end, so the product stays below count * 10^10.
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
    const size_t crossed = static_cast<size_t>(elapsed * rate / 10'000'000'000);
    // Rounding up in CrossingOf may put the last of them just after now.
    return crossed > 0 && CrossingOf(crossed - 1) > now ? crossed - 1 : crossed;
}

void UartLine::Enter(size_t n, uint32_t rate, Clock::time_point at) {
    if (n == 0) return;
    if (!runs_.empty()) {
        Run& last = runs_.back();
        const Clock::time_point end = last.End();
        // Handed over while the line still carries the last run, at its rate: back to back.
        if (last.rate == rate && at <= end) {
            last.count += n;
            return;
        }
        at = std::max(at, end);
    }
    runs_.push_back(Run{at, rate, n});
}

size_t UartLine::CrossedAtHead(Clock::time_point now) const {
    return runs_.empty() ? 0 : runs_.front().CrossedBy(now);
}

size_t UartLine::Crossed(Clock::time_point now) const {
    size_t total = 0;
    for (const Run& run : runs_) {
        const size_t crossed = run.CrossedBy(now);
        total += crossed;
        if (crossed < run.count) break;  // the runs after it start once it has ended
    }
    return total;
}

uint32_t UartLine::HeadRate() const {
    return runs_.empty() ? 0 : runs_.front().rate;
}

UartLine::Clock::time_point UartLine::NextCrossing() const {
    return runs_.empty() ? Clock::time_point::max() : runs_.front().CrossingOf(0);
}

UartLine::Clock::time_point UartLine::LastCrossing() const {
    return runs_.empty() ? Clock::time_point::max() : runs_.back().End();
}

UartLine::Clock::time_point UartLine::NextLook(Clock::time_point now, Clock::duration slice) const {
    if (runs_.empty()) return Clock::time_point::max();
    return std::max(NextCrossing(), std::min(LastCrossing(), now + slice));
}

void UartLine::Take(size_t n) {
    while (n > 0 && !runs_.empty()) {
        Run& head = runs_.front();
        if (n >= head.count) {
            n -= head.count;
            runs_.pop_front();
            continue;
        }
        // The rest starts where the last byte taken ended; counts stay small however long the
        // run goes on.
        head.start = head.CrossingOf(n - 1);
        head.count -= n;
        n = 0;
    }
}

size_t UartLine::Size() const {
    size_t total = 0;
    for (const Run& run : runs_) total += run.count;
    return total;
}

}  // namespace prnsim
