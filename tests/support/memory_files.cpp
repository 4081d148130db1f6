#include "tests/support/memory_files.h"

#include <algorithm>

namespace prnctrl::test {

class MemoryWritableFile final : public IWritableFile {
public:
    MemoryWritableFile(MemoryFileSystem& fs, std::shared_ptr<std::string> data)
        : fs_(fs), data_(std::move(data)) {}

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

std::unique_ptr<IWritableFile> MemoryFileSystem::CreateAlways(const std::u16string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (path.empty() || std::find(refused_.begin(), refused_.end(), path) != refused_.end()) {
        return nullptr;
    }
    ++creates_;
    auto data = std::make_shared<std::string>();
    files_[path] = data;
    return std::make_unique<MemoryWritableFile>(*this, data);
}

bool MemoryFileSystem::Exists(const std::u16string& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    return files_.count(path) != 0;
}

std::string MemoryFileSystem::Contents(const std::u16string& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = files_.find(path);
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

}  // namespace prnctrl::test
