#pragma once

#include <cstdint>

#include "firmware/update_thread.h"
#include "members/member_table.h"

namespace prnctrl {

// updateState's values are the member table's: progress in parts per thousand of the image up to
// members::kUpdateStateAllSent, then how the update ended.

// The rate a serial printer takes a download at.
constexpr uint32_t kUpdateBaud = 115200;
// The largest piece of the image one direct write sends.
constexpr uint32_t kUpdatePieceBytes = 0x10000;
// After the send: a pause (two on a serial line), then polls of the status lines for the verdict.
constexpr uint32_t kUpdateVerdictPauseMs = 5000;
constexpr int kUpdateVerdictPolls = 50;
constexpr uint32_t kUpdatePollGapMs = 100;
// Pauses are slept in slices this long, so that a stop request is seen within one slice.
constexpr uint32_t kUpdateSliceMs = 100;
// How long a stopped or failed threaded send waits for the writer to cancel its request.
constexpr uint32_t kUpdateAbortWaitMs = 5000;

}  // namespace prnctrl
