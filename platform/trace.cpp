/*
 * Builds trace lines and writes them to one shared sink. TraceLine and TraceCall both pass their
 * arguments to WriteLine, which puts time and thread in front and hands the finished line to the
 * sink; only TraceCall checks the level itself. The remaining functions turn bytes, error numbers
 * and serial settings into text for such lines. The sink's mutex keeps lines from different
 * threads whole.
 */
#include "platform/trace.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/device.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf.h"
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace prnctrl {

namespace {

constexpr size_t kLineLength = 1024;

TraceLevel ReadLevel() {
    const char* value = std::getenv("PRNCTRL_DEBUG");
    // Just a single digit from 1 to 9 counts: "2" gives Calls and "7" is lowered to Transfers,
    // while "0", "12" and "2x" leave tracing off.
    if (value == nullptr || value[0] < '1' || value[0] > '9' || value[1] != 0) {
        return TraceLevel::Off;
    }
    const int n = value[0] - '0';
    return static_cast<TraceLevel>(n > 3 ? 3 : n);
}

// Where the lines go, opened at the first line.
class TraceSink {
public:
    TraceSink() {
        if (const char* path = std::getenv("PRNCTRL_DEBUG_FILE"); path != nullptr && *path != 0) {
            file_ = std::fopen(path, "a");
            // Set even when the open fails: the lines then go to standard error, and on Windows
            // the debugger does not get them.
            named_ = true;
        }
    }
    ~TraceSink() {
        if (file_ != nullptr) std::fclose(file_);
    }
    TraceSink(const TraceSink&) = delete;
    TraceSink& operator=(const TraceSink&) = delete;

    void Write(const char* line) {
        std::lock_guard<std::mutex> guard(lock_);
        if (file_ != nullptr) {
            std::fputs(line, file_);
            // Flushed line by line, so that what was traced is not left in the buffer when the
            // process ends without running destructors.
            std::fflush(file_);
            return;
        }
#ifdef _WIN32
        if (!named_) {
            const std::u16string wide = Utf8ToUtf16(line);
            OutputDebugStringW(reinterpret_cast<const wchar_t*>(wide.c_str()));
        }
#endif
        std::fputs(line, stderr);
        std::fflush(stderr);
    }

private:
    std::mutex lock_;
    std::FILE* file_ = nullptr;
    bool named_ = false;
};

TraceSink& Sink() {
    // Built by the first line written, so a run that traces nothing never opens or creates the
    // file.
    static TraceSink sink;
    return sink;
}

unsigned long ThreadNumber() {
#ifdef _WIN32
    return GetCurrentThreadId();
#else
    return static_cast<unsigned long>(syscall(SYS_gettid));
#endif
}

void WriteLine(const char* format, va_list args) {
    char line[kLineLength];
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    int n = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03d [%lu] ", local.tm_hour,
                          local.tm_min, local.tm_sec, static_cast<int>(ms), ThreadNumber());
    if (n < 0) return;
    // One byte is held back for the line end. The result is the length the full text would have
    // had, so it can exceed the buffer: the minimum below caps n at 1022, which puts the newline
    // at 1022 and the null at 1023, and an overlong line is cut but still ends properly.
    const int m = std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, format, args);
    if (m < 0) return;
    n = std::min<int>(n + m, static_cast<int>(sizeof line) - 2);
    line[n] = '\n';
    line[n + 1] = 0;
    Sink().Write(line);
}

}  // namespace

TraceLevel CurrentTraceLevel() {
    static const TraceLevel level = ReadLevel();
    return level;
}

void TraceLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(format, args);
    va_end(args);
}

void TraceCall(bool ok, const char* format, ...) {
    // The level needed depends on the outcome, so the check is made here and not left to the
    // caller.
    if (!Tracing(ok ? TraceLevel::Calls : TraceLevel::Errors)) return;
    va_list args;
    va_start(args, format);
    WriteLine(format, args);
    va_end(args);
}

std::string TraceBytes(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    const size_t shown = count < kTraceMaxBytes ? count : kTraceMaxBytes;
    // Three characters a byte and four for the " ..." are enough: 0x1B 0x40 becomes "1B 40".
    text.reserve(shown * 3 + 4);
    for (size_t i = 0; i < shown; ++i) {
        if (i != 0) text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    if (shown < count) text += " ...";
    return text;
}

std::string TraceResult(bool ok, int error) {
    if (ok) return "ok";
#ifdef _WIN32
    char text[256];
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    // When the system has no text for the code, n is 0 and the result is the bare number, such as
    // "error 5".
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return "error " + std::to_string(error) + (s.empty() ? "" : " (" + s + ")");
#else
    return std::strerror(error);
#endif
}

std::string TraceSerialConfig(const SerialConfig& config) {
    static constexpr char kParity[] = "NOEMS";
    static constexpr const char* kStop[] = {"1", "1.5", "2"};
    const auto parity = static_cast<size_t>(config.parity);
    const auto stop = static_cast<size_t>(config.stopBits);
    std::string text = std::to_string(config.baudRate) + " " + std::to_string(config.dataBits);
    // The enum's value is the index, so the letters must stay in the enum's order; a value out of
    // range shows as "?".
    text += parity < 5 ? kParity[parity] : '?';
    text += stop < 3 ? kStop[stop] : "?";
    if (config.flow == SerialFlow::DsrDtr) text += " dtr-hold dsr-flow";
    if (config.flow == SerialFlow::XonXoff) text += " xon/xoff";
    if (config.parityCheck) text += " parity-check";
    return text;
}

}  // namespace prnctrl
