#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace prnctrl::cli {

// The line's rate as a moving average: the bytes sent over the last few seconds of samples, so
// that one slow or quick write (a device that takes a burst, then pauses) moves the estimate
// little, where the rate since the start would move it much early on and hardly at all late.
class RateEstimate {
public:
    static constexpr double kWindowSeconds = 5.0;

    // At seconds since the start, sent bytes had gone out.
    void Add(double seconds, uint32_t sent);
    // Bytes per second over the window; none until the samples span half a second with bytes.
    std::optional<double> BytesPerSecond() const;

private:
    struct Sample {
        double seconds;
        uint32_t sent;
    };
    std::deque<Sample> samples_;
};

// "[########----]  42.1%  123456/293000 bytes  11.2 KiB/s  0:15 left"; without a rate, without
// the rate and the time left.
std::string ProgressBar(uint32_t sent, uint32_t total, std::optional<double> bytesPerSecond);

// "0:15", "1:02:03".
std::string Duration(double seconds);

// The longest the printer's verdict is waited for after the image went out: a pause (two on a
// serial line), then the polls of the status lines; in whole seconds.
uint32_t VerdictWaitSeconds(bool serial);

}  // namespace prnctrl::cli
