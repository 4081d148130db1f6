#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__GNUC__) && defined(_WIN32) && !defined(__clang__)
#define PRNCTRL_TRACE_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define PRNCTRL_TRACE_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define PRNCTRL_TRACE_FORMAT(f, a)
#endif

namespace prnctrl {

struct SerialConfig;

// The trace of the device calls, for a user who has to see what happened on real hardware:
// PRNCTRL_DEBUG=1 the calls that failed, 2 also every open, close, configuration and control
// request, 3 also every read and write with its byte count, duration and first bytes. Written to
// standard error, or appended to the file PRNCTRL_DEBUG_FILE names (on Windows, without a file,
// also to the debugger through OutputDebugString). The level is read once; with it at 0 a call
// site costs one comparison.
enum class TraceLevel : int { Off = 0, Errors = 1, Calls = 2, Transfers = 3 };

TraceLevel CurrentTraceLevel();

inline bool Tracing(TraceLevel level) {
    return static_cast<int>(CurrentTraceLevel()) >= static_cast<int>(level);
}

// The most bytes of one transfer that a trace line shows.
inline constexpr size_t kTraceMaxBytes = 64;

// One line: the time of day in milliseconds, the thread, then the text as printf makes it. The
// caller has checked the level.
void TraceLine(const char* format, ...) PRNCTRL_TRACE_FORMAT(1, 2);
// A call's outcome: traced at level 2 when it succeeded, at level 1 when it failed.
void TraceCall(bool ok, const char* format, ...) PRNCTRL_TRACE_FORMAT(2, 3);
// Up to kTraceMaxBytes bytes in hex, with " ..." when there were more.
std::string TraceBytes(const uint8_t* bytes, size_t count);
// "ok", or the text of the error number (errno on POSIX, GetLastError on Windows).
std::string TraceResult(bool ok, int error);
// A serial line's settings in short: "38400 8N1 dtr-hold xon/xoff".
std::string TraceSerialConfig(const SerialConfig& config);

}  // namespace prnctrl
