#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace prnsim {

// One direction of a serial line as a UART moves it. A byte handed over while the line is idle
// starts at once; one handed over while the line still carries others starts when they have
// gone. Each takes 10 bit times (start bit, 8 data bits, stop bit) and has crossed once its
// stop bit has: byte k of a run that started at t has crossed at t + (k + 1) * 10 / rate.
// The line keeps no bytes, only how many and when: its user holds the bytes themselves.
class UartLine {
public:
    using Clock = std::chrono::steady_clock;

    // n bytes handed over at `at`, sent at rate bits a second; rate 0 moves them at once (but
    // never ahead of the bytes before them).
    void Enter(size_t n, uint32_t rate, Clock::time_point at);
    // The bytes at the head of the line that have crossed by now and were sent at one rate
    // (HeadRate): the next ones to hand to the other side.
    size_t CrossedAtHead(Clock::time_point now) const;
    // Every byte that has crossed by now, whatever its rate.
    size_t Crossed(Clock::time_point now) const;
    uint32_t HeadRate() const;
    // When the byte at the head crosses; time_point::max() when the line is empty.
    Clock::time_point NextCrossing() const;
    // When the last byte on the line crosses; time_point::max() when the line is empty.
    Clock::time_point LastCrossing() const;
    // When to look at the line next: once the head has crossed, and then rather once every
    // byte on it has, when that comes within slice: the bytes in between are handed over
    // together, a little late, never early.
    Clock::time_point NextLook(Clock::time_point now, Clock::duration slice) const;
    // Takes n bytes off the head: the caller has handed them to the other side.
    void Take(size_t n);
    // Forgets every byte on the line: the sender purged them, or they were garbled.
    void Clear() { runs_.clear(); }
    // Bytes on the line, crossed or not.
    size_t Size() const;
    bool Empty() const { return runs_.empty(); }

private:
    // Bytes sent back to back at one rate, the first of them starting at start.
    struct Run {
        Clock::time_point start;
        uint32_t rate = 0;
        size_t count = 0;
        Clock::time_point CrossingOf(size_t k) const;
        Clock::time_point End() const { return CrossingOf(count - 1); }
        size_t CrossedBy(Clock::time_point now) const;
    };
    std::deque<Run> runs_;
};

}  // namespace prnsim
