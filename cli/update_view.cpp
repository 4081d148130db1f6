/*
 * Turns byte counts and times of a firmware update into short display texts. Samples added to the
 * estimate yield a smoothed rate or none; the caller hands that to the bar, which derives the time
 * left from it. Only the estimate keeps state between calls.
 */
#include "cli/update_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "firmware/firmware_update.h"
#include "members/member_table.h"

namespace prnctrl::cli {

namespace {

constexpr int kBarWidth = 30;

std::string Rate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
    } else {
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024.0);
    }
    return text;
}

}  // namespace

void RateEstimate::Add(double seconds, uint32_t sent) {
    samples_.push_back({seconds, sent});
    // The oldest sample kept is the last one at least a window before the newest.
    while (samples_.size() > 2 && samples_[1].seconds <= seconds - kWindowSeconds) {
        // With samples at 0, 1 and 6 s, the one at 0 goes, as 1 <= 6 - 5. Two always stay, so a
        // long gap still leaves a span to measure.
        samples_.pop_front();
    }
}

std::optional<double> RateEstimate::BytesPerSecond() const {
    if (samples_.size() < 2) return std::nullopt;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const double span = last.seconds - first.seconds;
    // Also keeps the division from a zero span and the unsigned difference from wrapping.
    if (span < 0.5 || last.sent <= first.sent) return std::nullopt;
    return (last.sent - first.sent) / span;
}

std::string Duration(double seconds) {
    // A countdown that has run past its end shows 0:00.
    const long s = std::lround(std::max(seconds, 0.0));
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

std::string ProgressBar(uint32_t sent, uint32_t total, std::optional<double> bytesPerSecond) {
    // Without this cap, total - sent would wrap and the bar's unfilled width could turn negative.
    sent = std::min(sent, total);
    // Multiplied in 64 bits, as large images would overflow 32; a zero total gives 0.
    const int permille = static_cast<int>(static_cast<uint64_t>(sent) *
                                          members::kUpdateStateAllSent / std::max(total, 1u));
    const int filled = permille * kBarWidth / members::kUpdateStateAllSent;
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kBarWidth - filled), '-') + "]";
    char text[96];
    std::snprintf(text, sizeof text, " %5.1f%%  %u/%u bytes", permille / 10.0, sent, total);
    line += text;
    if (bytesPerSecond && *bytesPerSecond > 0) {
        line += "  " + Rate(*bytesPerSecond);
        line += "  " + Duration((total - sent) / *bytesPerSecond) + " left";
    }
    return line;
}

uint32_t VerdictWaitSeconds(bool serial) {
    const uint32_t ms = (serial ? 2 : 1) * kUpdateVerdictPauseMs +
                        static_cast<uint32_t>(kUpdateVerdictPolls) * kUpdatePollGapMs;
    // Rounds up: 5001 ms gives 6.
    return (ms + 999) / 1000;
}

}  // namespace prnctrl::cli
