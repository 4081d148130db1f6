#include "log/log_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace prnctrl {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kBytesPerHexLine = 16;
constexpr size_t kHexColumnEnd = 52;  // the characters start here

std::string FormatTimestamp(const TimeOfDay& t) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02u-%02u-%02u+%04u : ", unsigned{t.hour},
                  unsigned{t.minute}, unsigned{t.second}, unsigned{t.millisecond});
    return std::string(stamp);
}

}  // namespace

std::string ToLogText(std::u16string_view text) {
    std::string out;
    try {
        out.reserve(text.size());
        for (char16_t unit : text) {
            if (unit == 0) break;
            const auto high = static_cast<char>(unit >> 8);
            const auto low = static_cast<char>(unit & 0xFF);
            if (high != 0) out += high;
            if (low != 0) out += low;
        }
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    return out;
}

CLogFile::CLogFile(IClock& clock, IFileSystem& files) : clock_(clock), files_(files) {}

CLogFile::~CLogFile() {
    std::lock_guard<std::mutex> guard(lock_);
    if (buffer_) FlushLocked();
    buffer_.reset();
    capacity_ = 0;
    used_ = 0;
    file_.reset();
}

bool CLogFile::Open(const std::optional<std::u16string>& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_) return true;
    if (path) file_ = files_.CreateAlways(*path);
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) uint8_t[kCapacity]);
        if (buffer_) {
            capacity_ = kCapacity;
            used_ = 0;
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
    buffer_.reset();
    capacity_ = 0;
    used_ = 0;
}

void CLogFile::Flush() {
    std::lock_guard<std::mutex> guard(lock_);
    FlushLocked();
}

void CLogFile::FlushLocked() {
    if (file_ && buffer_) {
        uint32_t offset = 0;
        while (offset < used_) {
            uint32_t written = 0;
            if (!file_->Write(buffer_.get() + offset, used_ - offset, written) || written == 0)
                break;
            offset += written;
        }
    }
    used_ = 0;
}

void CLogFile::AppendLocked(const uint8_t* data, size_t length) {
    if (observer_) observer_(std::string_view(reinterpret_cast<const char*>(data), length));
    if (length > capacity_ - used_) FlushLocked();
    if (length <= capacity_) {
        std::memcpy(buffer_.get() + used_, data, length);
        used_ += static_cast<uint32_t>(length);
        return;
    }
    // Larger than the whole buffer: it goes straight to the file, whole.
    if (!file_) return;
    size_t offset = 0;
    while (offset < length) {
        uint32_t written = 0;
        const auto chunk = static_cast<uint32_t>(std::min<size_t>(length - offset, 0x40000000));
        if (!file_->Write(data + offset, chunk, written) || written == 0) break;
        offset += written;
    }
}

void CLogFile::WriteRecord(LogText text, bool lineEnd) {
    std::lock_guard<std::mutex> guard(lock_);
    WriteRecordLocked(text, lineEnd);
}

void CLogFile::WriteRecordLocked(LogText text, bool lineEnd) {
    if (!buffer_) return;
    std::string record = FormatTimestamp(clock_.LocalTime());
    try {
        if (text) record += ToLogText(*text);
        if (lineEnd) record += "\r\n";
    } catch (const std::bad_alloc&) {
        record.resize(kTimestampLength);
        if (lineEnd) record += "\r\n";
    }
    AppendLocked(reinterpret_cast<const uint8_t*>(record.data()), record.size());
}

void CLogFile::WriteRecordNumber(LogText text, int32_t number, bool lineEnd) {
    if (!text) return;
    std::u16string combined(*text);
    const std::string digits = std::to_string(number);
    combined.append(digits.begin(), digits.end());
    if (combined.size() > kMaxNumberRecordText) combined.resize(kMaxNumberRecordText);
    std::lock_guard<std::mutex> guard(lock_);
    WriteRecordLocked(std::u16string_view(combined), lineEnd);
}

void CLogFile::WriteHexDump(const uint8_t* bytes, uint16_t count) {
    if (count == 0 || bytes == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (!buffer_) return;
    uint8_t line[kHexLineLength];
    for (size_t start = 0; start < count; start += kBytesPerHexLine) {
        const size_t n = std::min<size_t>(kBytesPerHexLine, count - start);
        std::memset(line, ' ', sizeof line);
        line[0] = '\t';
        for (size_t k = 0; k < n; ++k) {
            const uint8_t b = bytes[start + k];
            line[1 + 3 * k] = static_cast<uint8_t>(kHexDigits[b >> 4]);
            line[2 + 3 * k] = static_cast<uint8_t>(kHexDigits[b & 0x0F]);
            line[kHexColumnEnd + k] = b < 0x20 ? '.' : b;
        }
        line[kHexColumnEnd + n] = '\r';
        line[kHexColumnEnd + n + 1] = '\n';
        AppendLocked(line, kHexColumnEnd + n + 2);
    }
}

void CLogFile::SetObserver(Observer observer) {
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
