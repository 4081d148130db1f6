#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace prnctrl {

// Text of a log record; nullopt where a caller has no text at all.
using LogText = std::optional<std::u16string_view>;

// The component's log: timestamped records and hex dumps collected in a 64 KiB buffer and
// written to the file when the buffer cannot take the next record, on Flush, on Close and when
// the object is destroyed. Writing to the log never fails visibly. Every operation runs as a unit
// against the other threads.
class CLogFile {
public:
    static constexpr uint32_t kCapacity = 0x10000;
    static constexpr size_t kTimestampLength = 16;
    static constexpr size_t kMaxNumberRecordText = 255;
    static constexpr size_t kHexLineLength = 70;

    CLogFile(IClock& clock, IFileSystem& files);
    virtual ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // True when afterwards both the file and the buffer exist. A file already open stays open and
    // the path is ignored; without a path (or when the file cannot be created) records are only
    // collected. A path that names the file keep is not opened (nor emptied): a firmware image
    // being sent stays as it is.
    bool Open(const std::optional<std::u16string>& path, const FileIdentity& keep = {});
    // Writes out the buffered records, then closes the file and frees the buffer. Nothing happens
    // when no file is open.
    void Close();
    // Writes the buffered records to the file; without a file they are dropped.
    void Flush();
    // Flush at process exit, when every other thread has been ended: it does not wait for the
    // lock. A thread ended inside a log operation holds it for good; its buffer, in an unknown
    // state, is then left unwritten.
    void WriteOutAtExit();
    void WriteRecord(LogText text, bool lineEnd);
    // The text followed at once by the number in signed decimal; nothing when text is nullopt.
    void WriteRecordNumber(LogText text, int32_t number, bool lineEnd);
    void WriteHexDump(const uint8_t* bytes, uint16_t count);

    // Sees each piece of text as the log takes it (a record, a hex dump line), for a live view.
    // It runs under the log's lock: it must be short and must not call the log. Empty to stop.
    using Observer = std::function<void(std::string_view)>;
    void SetObserver(Observer observer);

    bool HasFile() const;
    bool HasBuffer() const;
    uint32_t Used() const;

private:
    void FlushLocked();
    void AppendLocked(const uint8_t* data, size_t length);
    void NotifyLocked(const uint8_t* data, size_t length);
    // Writes to the file past the buffer; false when the file is missing or fails.
    bool WriteThroughLocked(const uint8_t* data, size_t length);
    void WriteRecordLocked(LogText text, bool lineEnd);

    IClock& clock_;
    IFileSystem& files_;
    mutable std::mutex lock_;
    std::unique_ptr<IWritableFile> file_;
    std::unique_ptr<uint8_t[]> buffer_;
    // Whether buffer_ exists, for a look without the lock: while no log is open, a record
    // costs that look and nothing else.
    std::atomic<bool> collecting_{false};
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
    Observer observer_;
};

}  // namespace prnctrl
