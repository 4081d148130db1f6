#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace prnctrl::test {

// Files held in memory. A test can refuse the creation of a path and make writes fail or take
// only part of what they are given.
class MemoryFileSystem final : public IFileSystem {
public:
    std::unique_ptr<IWritableFile> CreateAlways(const std::u16string& path) override;

    bool Exists(const std::u16string& path) const;
    std::string Contents(const std::u16string& path) const;
    void Put(const std::u16string& path, const std::string& contents);
    int CreateCount() const;

    void RefuseCreate(const std::u16string& path);
    void FailWrites(bool fail);
    // 0 = no limit.
    void LimitWriteChunk(uint32_t bytes);

private:
    friend class MemoryWritableFile;
    mutable std::mutex lock_;
    std::map<std::u16string, std::shared_ptr<std::string>> files_;
    std::vector<std::u16string> refused_;
    bool failWrites_ = false;
    uint32_t chunk_ = 0;
    int creates_ = 0;
};

}  // namespace prnctrl::test
