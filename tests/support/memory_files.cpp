/*
 * Keeps each file as a shared string in a map from path to content, and hands out writers, readers
 * and replacements that hold such a string plus a reference to the file system. Creating, putting
 * or committing a path swaps in another string instead of editing the old one, so handles opened
 * earlier keep the content they had. Reads, writes and commits consult the failure switches at
 * each call, so a test can turn them on midway. One non-recursive mutex guards the shared state,
 * and the file system must outlive its handles.
 */
#include "tests/support/memory_files.h"

#include <algorithm>
#include <optional>

namespace prnctrl::test {

class MemoryWritableFile final : public IWritableFile {
public:
    MemoryWritableFile(MemoryFileSystem& fs, std::shared_ptr<std::string> data)
        : fs_(fs), data_(std::move(data)) {}

    // A short write still returns true: with a chunk limit of 4, a 10-byte write appends 4 bytes
    // and reports 4, leaving the rest to the caller. A failed write appends nothing and reports 0.
    bool Write(const uint8_t* bytes, uint32_t length, uint32_t& written) override {
        std::lock_guard<std::mutex> guard(fs_.lock_);
        written = 0;
        if (fs_.failWrites_) return false;
        uint32_t n = length;
        if (fs_.chunk_ != 0) n = std::min(n, fs_.chunk_);
        data_->append(reinterpret_cast<const char*>(bytes), n);
        written = n;
        return true;
    }

private:
    MemoryFileSystem& fs_;
    std::shared_ptr<std::string> data_;
};

class MemoryReadableFile final : public IReadableFile {
public:
    MemoryReadableFile(MemoryFileSystem& fs, std::shared_ptr<std::string> data,
                       std::optional<uint64_t> reportedSize)
        : fs_(fs), data_(std::move(data)), reportedSize_(reportedSize) {}

    bool Size(uint64_t& size) override {
        std::lock_guard<std::mutex> guard(fs_.lock_);
        // A size set by ReportSize changes this answer alone; Read still goes by the real content.
        size = reportedSize_ ? *reportedSize_ : data_->size();
        return true;
    }

    // Needs no lock, since it uses only the string's address and data_ keeps pointing at the same
    // string.
    FileIdentity Identity() const override { return MemoryFileSystem::IdentityOf(*data_); }

    bool Read(uint8_t* bytes, uint32_t length, uint32_t& got) override {
        std::lock_guard<std::mutex> guard(fs_.lock_);
        got = 0;
        if (fs_.failReads_) return false;
        // The string only grows, so offset_ cannot pass its end and the subtraction cannot wrap.
        // At the end n is 0 and the read succeeds with got at 0. The limit from LimitWriteChunk
        // shortens reads too.
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, data_->size() - offset_));
        if (fs_.chunk_ != 0) n = std::min(n, fs_.chunk_);
        std::copy_n(data_->data() + offset_, n, bytes);
        offset_ += n;
        got = n;
        return true;
    }

private:
    MemoryFileSystem& fs_;
    std::shared_ptr<std::string> data_;
    std::optional<uint64_t> reportedSize_;
    size_t offset_ = 0;
};

class MemoryReplacementFile final : public IReplacementFile {
public:
    MemoryReplacementFile(MemoryFileSystem& fs, std::u16string path)
        : fs_(fs),
          path_(std::move(path)),
          data_(std::make_shared<std::string>()),
          writer_(fs, data_) {}
    // Dropped without a commit, the replacement stops counting as pending and the file at path_
    // stays as it was.
    ~MemoryReplacementFile() override {
        std::lock_guard<std::mutex> guard(fs_.lock_);
        if (!done_) --fs_.pending_;
    }

    // Takes no lock here because writer_ takes it; locking the same mutex twice would deadlock.
    bool Write(const uint8_t* bytes, uint32_t length, uint32_t& written) override {
        return writer_.Write(bytes, length, written);
    }

    // A refused commit leaves done_ false, so the replacement still counts as pending and may be
    // committed later. After a success, a further call returns false.
    bool Commit() override {
        std::lock_guard<std::mutex> guard(fs_.lock_);
        if (done_ || fs_.failCommits_) return false;
        done_ = true;
        --fs_.pending_;
        fs_.files_[path_] = data_;
        // A size set for the old content must not be reported for the new one.
        fs_.reportedSizes_.erase(path_);
        return true;
    }

private:
    MemoryFileSystem& fs_;
    std::u16string path_;
    // Must stay declared before writer_, which is constructed from this pointer and appends to the
    // same string.
    std::shared_ptr<std::string> data_;
    MemoryWritableFile writer_;
    bool done_ = false;
};

// The string's address serves as the file's number, so a path gets another identity once its
// string is swapped.
FileIdentity MemoryFileSystem::IdentityOf(const std::string& data) {
    return {1, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&data)), true};
}

std::unique_ptr<IWritableFile> MemoryFileSystem::CreateAlways(const std::u16string& path,
                                                              const FileIdentity& keep) {
    std::lock_guard<std::mutex> guard(lock_);
    if (path.empty() || std::find(refused_.begin(), refused_.end(), path) != refused_.end()) {
        return nullptr;
    }
    auto existing = files_.find(path);
    // Checked before the swap, so the file that keep identifies retains its content and the
    // refusal is not counted in creates_.
    if (existing != files_.end() && SameFile(keep, IdentityOf(*existing->second))) return nullptr;
    ++creates_;
    auto data = std::make_shared<std::string>();
    files_[path] = data;
    return std::make_unique<MemoryWritableFile>(*this, data);
}

std::unique_ptr<IReadableFile> MemoryFileSystem::OpenExisting(const std::u16string& path,
                                                              FileSharing sharing) {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the checks, so opens of missing or refused paths are listed as well.
    sharings_.push_back(sharing);
    auto it = files_.find(path);
    if (it == files_.end() ||
        std::find(refusedOpens_.begin(), refusedOpens_.end(), path) != refusedOpens_.end()) {
        return nullptr;
    }
    auto size = reportedSizes_.find(path);
    return std::make_unique<MemoryReadableFile>(
        *this, it->second,
        size == reportedSizes_.end() ? std::nullopt : std::optional<uint64_t>(size->second));
}

std::unique_ptr<IReplacementFile> MemoryFileSystem::CreateReplacement(const std::u16string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (path.empty() || std::find(refused_.begin(), refused_.end(), path) != refused_.end()) {
        return nullptr;
    }
    // Matched by one decrement, made by a successful Commit or else by the destructor.
    ++pending_;
    return std::make_unique<MemoryReplacementFile>(*this, path);
}

bool MemoryFileSystem::Exists(const std::u16string& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    return files_.count(path) != 0;
}

std::string MemoryFileSystem::Contents(const std::u16string& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = files_.find(path);
    // A missing file and an empty one both give an empty string; Exists tells them apart.
    return it == files_.end() ? std::string() : *it->second;
}

void MemoryFileSystem::Put(const std::u16string& path, const std::string& contents) {
    std::lock_guard<std::mutex> guard(lock_);
    files_[path] = std::make_shared<std::string>(contents);
}

int MemoryFileSystem::CreateCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return creates_;
}

void MemoryFileSystem::RefuseCreate(const std::u16string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    refused_.push_back(path);
}

void MemoryFileSystem::FailWrites(bool fail) {
    std::lock_guard<std::mutex> guard(lock_);
    failWrites_ = fail;
}

void MemoryFileSystem::LimitWriteChunk(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    chunk_ = bytes;
}

void MemoryFileSystem::RefuseOpen(const std::u16string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    refusedOpens_.push_back(path);
}

void MemoryFileSystem::FailReads(bool fail) {
    std::lock_guard<std::mutex> guard(lock_);
    failReads_ = fail;
}

void MemoryFileSystem::FailCommits(bool fail) {
    std::lock_guard<std::mutex> guard(lock_);
    failCommits_ = fail;
}

void MemoryFileSystem::ReportSize(const std::u16string& path, uint64_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    reportedSizes_[path] = size;
}

std::vector<FileSharing> MemoryFileSystem::OpenSharings() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sharings_;
}

int MemoryFileSystem::PendingReplacements() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pending_;
}

}  // namespace prnctrl::test
