#pragma once

#include <cstdint>

namespace prnctrl {

// How long devTestEx and devTestEx4 wait for their answer at most, counted from the request.
// The printer may take long over a test, but a printer that never answers must not hold the
// caller for ever.
inline constexpr uint32_t kTestAnswerLimitMs = 60000;
// The pause between two reads of a test's answer.
inline constexpr uint32_t kTestAttemptPauseMs = 500;
// The length count of a device value is 16 bits: a longer value would be sent with a wrong count.
inline constexpr uint32_t kMaxDeviceValueBytes = 0xFFFF;

}  // namespace prnctrl
