/*
 * Collects log records and hex dumps in one memory buffer and moves them to a file in large
 * writes. The public methods take the lock and leave the work to the methods ending in Locked,
 * which expect it to be held already. A record is measured first, the buffer is flushed if the
 * rest of it is too small, and the bytes are then built or copied in behind used_. What is larger
 * than the whole buffer goes straight to the file. The observer is shown the same bytes under the
 * same lock.
 */
#include "log/log_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace prnctrl {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kBytesPerHexLine = 16;
// A tab and 16 groups of three columns fill columns 0 to 48, and 49 to 51 stay blank. A full line
// has its characters in 52 to 67 and its line end in 68 and 69, which makes the 70 bytes of
// kHexLineLength.
constexpr size_t kHexColumnEnd = 52;  // the characters start here

// How much of a record or hex line the log builds at a time when it cannot go into the buffer.
constexpr size_t kPieceLength = 256;

// Records are built without allocating: the log must work when memory has run out.
struct Timestamp {
    char text[32];
    size_t length;
};

Timestamp FormatTimestamp(const TimeOfDay& t) {
    Timestamp stamp{};
    // 9:05:07 and 42 milliseconds becomes "09-05-07+0042 : ", which is 16 characters.
    const int n =
        std::snprintf(stamp.text, sizeof stamp.text, "%02u-%02u-%02u+%04u : ", unsigned{t.hour},
                      unsigned{t.minute}, unsigned{t.second}, unsigned{t.millisecond});
    // snprintf returns the length the whole text would have had, or a negative number on failure,
    // so the length is held between 0 and the 31 characters that fit.
    stamp.length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof stamp.text - 1);
    return stamp;
}

// Calls put with each byte the text becomes in the log, up to its first zero unit.
template <typename Put>
void ForEachLogByte(std::u16string_view text, Put put) {
    // The high byte goes first and zero bytes are left out: 0x0041 gives the one byte 41, 0x0416
    // gives 04 and 16.
    for (char16_t unit : text) {
        if (unit == 0) break;
        const auto high = static_cast<uint8_t>(unit >> 8);
        const auto low = static_cast<uint8_t>(unit & 0xFF);
        if (high != 0) put(high);
        if (low != 0) put(low);
    }
}

size_t LogTextLength(std::u16string_view text) {
    size_t n = 0;
    ForEachLogByte(text, [&n](uint8_t) { ++n; });
    return n;
}

}  // namespace

CLogFile::CLogFile(IClock& clock, IFileSystem& files) : clock_(clock), files_(files) {}

CLogFile::~CLogFile() {
    std::lock_guard<std::mutex> guard(lock_);
    if (buffer_) FlushLocked();
    collecting_.store(false);
    buffer_.reset();
    capacity_ = 0;
    used_ = 0;
    file_.reset();
}

bool CLogFile::Open(const std::optional<std::u16string>& path, const FileIdentity& keep) {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_) return true;
    if (path) file_ = files_.CreateAlways(*path, keep);
    // A buffer left from an earlier Open without a file is kept with its records, which then go to
    // the file opened now.
    if (!buffer_) {
        // A failed allocation gives null instead of throwing; collecting_ then stays false and
        // records are skipped.
        buffer_.reset(new (std::nothrow) uint8_t[kCapacity]);
        if (buffer_) {
            capacity_ = kCapacity;
            used_ = 0;
            collecting_.store(true);
        }
    }
    return file_ && buffer_;
}

void CLogFile::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_) return;
    // The records a front end has written so far reach the file before it is closed.
    if (buffer_) FlushLocked();
    file_.reset();
    collecting_.store(false);
    buffer_.reset();
    capacity_ = 0;
    used_ = 0;
}

void CLogFile::Flush() {
    std::lock_guard<std::mutex> guard(lock_);
    FlushLocked();
}

void CLogFile::WriteOutAtExit() {
    std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
    if (guard.owns_lock()) FlushLocked();
}

void CLogFile::FlushLocked() {
    if (file_ && buffer_) {
        uint32_t offset = 0;
        while (offset < used_) {
            uint32_t written = 0;
            // A write may take only part of the data, so the loop goes on behind it. One that
            // takes nothing counts as failed, or the loop would never end.
            if (!file_->Write(buffer_.get() + offset, used_ - offset, written) || written == 0)
                break;
            offset += written;
        }
    }
    // Reset without a file and after a failed write too, so that the next record finds the whole
    // buffer free.
    used_ = 0;
}

void CLogFile::NotifyLocked(const uint8_t* data, size_t length) {
    if (!observer_) return;
    // A live view must never make a record fail: whatever it throws stays here.
    try {
        observer_(std::string_view(reinterpret_cast<const char*>(data), length));
    } catch (...) {
    }
}

void CLogFile::AppendLocked(const uint8_t* data, size_t length) {
    NotifyLocked(data, length);
    // used_ never exceeds capacity_, so the difference cannot wrap. With 65500 of 65536 bytes
    // used, a 70 byte line does not fit in the remaining 36 and the buffer is flushed first.
    if (length > capacity_ - used_) FlushLocked();
    if (length <= capacity_) {
        std::memcpy(buffer_.get() + used_, data, length);
        used_ += static_cast<uint32_t>(length);
        return;
    }
    WriteThroughLocked(data, length);
}

bool CLogFile::WriteThroughLocked(const uint8_t* data, size_t length) {
    if (!file_) return false;
    size_t offset = 0;
    while (offset < length) {
        uint32_t written = 0;
        // Write counts in 32 bits while length may be wider, so one call gets at most 0x40000000
        // bytes.
        const auto chunk = static_cast<uint32_t>(std::min<size_t>(length - offset, 0x40000000));
        if (!file_->Write(data + offset, chunk, written) || written == 0) return false;
        offset += written;
    }
    return true;
}

void CLogFile::WriteRecord(LogText text, bool lineEnd) {
    if (!collecting_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(lock_);
    WriteRecordLocked(text, lineEnd);
}

void CLogFile::WriteRecordLocked(LogText text, bool lineEnd) {
    // Checked again under the lock, because a Close on another thread may have freed the buffer
    // since the look at collecting_.
    if (!buffer_) return;
    static constexpr uint8_t kLineEnd[] = {'\r', '\n'};
    const Timestamp stamp = FormatTimestamp(clock_.LocalTime());
    // Counted by the same walk that later writes the bytes, so the record built in place takes
    // exactly the length reserved for it.
    const size_t textLength = text ? LogTextLength(*text) : 0;
    const size_t length = stamp.length + textLength + (lineEnd ? sizeof kLineEnd : 0);
    if (length > capacity_ - used_) FlushLocked();
    if (length <= capacity_) {
        // Built in place: timestamp, text, line end.
        uint8_t* out = buffer_.get() + used_;
        std::memcpy(out, stamp.text, stamp.length);
        out += stamp.length;
        if (text) ForEachLogByte(*text, [&out](uint8_t b) { *out++ = b; });
        if (lineEnd) std::memcpy(out, kLineEnd, sizeof kLineEnd);
        NotifyLocked(buffer_.get() + used_, length);
        used_ += static_cast<uint32_t>(length);
        return;
    }
    // Larger than the whole buffer: straight to the file, whole, a piece at a time.
    NotifyLocked(reinterpret_cast<const uint8_t*>(stamp.text), stamp.length);
    if (!WriteThroughLocked(reinterpret_cast<const uint8_t*>(stamp.text), stamp.length)) return;
    uint8_t piece[kPieceLength];
    size_t n = 0;
    bool ok = true;
    if (text) {
        ForEachLogByte(*text, [&](uint8_t b) {
            piece[n++] = b;
            if (n == sizeof piece) {
                NotifyLocked(piece, n);
                // Once a piece fails, no later piece is written, so the file gets no record with a
                // gap in its middle; the observer still sees the rest.
                ok = ok && WriteThroughLocked(piece, n);
                n = 0;
            }
        });
    }
    if (n != 0) NotifyLocked(piece, n);
    if (lineEnd) NotifyLocked(kLineEnd, sizeof kLineEnd);
    if (ok && n != 0) ok = WriteThroughLocked(piece, n);
    if (ok && lineEnd) WriteThroughLocked(kLineEnd, sizeof kLineEnd);
}

void CLogFile::WriteRecordNumber(LogText text, int32_t number, bool lineEnd) {
    if (!text || !collecting_.load(std::memory_order_acquire)) return;
    // "%s%d": the text up to its first zero unit, then the number, cut to the longest record
    // text; in a fixed buffer, so that a record is written even when memory has run out.
    char16_t combined[kMaxNumberRecordText];
    size_t n = 0;
    for (char16_t unit : *text) {
        if (unit == 0 || n == kMaxNumberRecordText) break;
        combined[n++] = unit;
    }
    char digits[16];
    // The longest number, -2147483648, takes 11 characters and its terminator, so 16 are enough.
    const int length = std::snprintf(digits, sizeof digits, "%d", number);
    // The limit cuts the number as well: after 250 units of text, -123456 is logged as -1234.
    for (int i = 0; i < length && n < kMaxNumberRecordText; ++i) {
        combined[n++] = static_cast<char16_t>(digits[i]);
    }
    std::lock_guard<std::mutex> guard(lock_);
    WriteRecordLocked(std::u16string_view(combined, n), lineEnd);
}

void CLogFile::WriteHexDump(const uint8_t* bytes, uint16_t count) {
    if (count == 0 || bytes == nullptr || !collecting_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (!buffer_) return;
    uint8_t line[kHexLineLength];
    for (size_t start = 0; start < count; start += kBytesPerHexLine) {
        const size_t n = std::min<size_t>(kBytesPerHexLine, count - start);
        // Blanks everywhere first, so that a last line with fewer than 16 bytes keeps its
        // characters in the same column.
        std::memset(line, ' ', sizeof line);
        line[0] = '\t';
        for (size_t k = 0; k < n; ++k) {
            const uint8_t b = bytes[start + k];
            line[1 + 3 * k] = static_cast<uint8_t>(kHexDigits[b >> 4]);
            line[2 + 3 * k] = static_cast<uint8_t>(kHexDigits[b & 0x0F]);
            // Control bytes would break up the line, so those below 0x20 show as a dot; the others
            // go in unchanged.
            line[kHexColumnEnd + k] = b < 0x20 ? '.' : b;
        }
        // The line end follows the last character directly: with 3 bytes it stands at 55 and 56,
        // and 57 bytes are appended.
        line[kHexColumnEnd + n] = '\r';
        line[kHexColumnEnd + n + 1] = '\n';
        AppendLocked(line, kHexColumnEnd + n + 2);
    }
}

void CLogFile::SetObserver(Observer observer) {
    // The observer runs under this lock, so once this returns no other thread is still inside the
    // old one.
    std::lock_guard<std::mutex> guard(lock_);
    observer_ = std::move(observer);
}

bool CLogFile::HasFile() const {
    std::lock_guard<std::mutex> guard(lock_);
    return file_ != nullptr;
}

bool CLogFile::HasBuffer() const {
    std::lock_guard<std::mutex> guard(lock_);
    return buffer_ != nullptr;
}

uint32_t CLogFile::Used() const {
    std::lock_guard<std::mutex> guard(lock_);
    return used_;
}

}  // namespace prnctrl
