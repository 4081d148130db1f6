#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "host/log_transcript.h"

namespace prnctrl::cli {

using host::LogTranscript;

// Reads the log file at path into the transcript. With follow it keeps reading as the file grows
// (and from its beginning again when it is started anew) until stop says so; stop is asked
// between reads, a few times a second. False, with the reason on err, when the file cannot be
// read at all, or is not a regular file (a FIFO would block, a directory reads as nothing, a
// device may never end).
bool ReadLogFile(const std::string& path, LogTranscript& transcript, bool follow,
                 const std::function<bool()>& stop, std::ostream& err);

}  // namespace prnctrl::cli
