#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace prnctrl::test {

// Files held in memory. A test can refuse the creation or the opening of a path, make writes
// or reads fail or take only part of what they are given, make a replacement fail to take the
// file's place, and have a file report a size other than its content's.
class MemoryFileSystem final : public IFileSystem {
public:
    std::unique_ptr<IWritableFile> CreateAlways(const std::u16string& path,
                                                const FileIdentity& keep) override;
    std::unique_ptr<IReadableFile> OpenExisting(const std::u16string& path,
                                                FileSharing sharing) override;
    std::unique_ptr<IReplacementFile> CreateReplacement(const std::u16string& path) override;

    bool Exists(const std::u16string& path) const;
    // Where the file of this content lives, as its readers tell.
    static FileIdentity IdentityOf(const std::string& data);
    std::string Contents(const std::u16string& path) const;
    void Put(const std::u16string& path, const std::string& contents);
    int CreateCount() const;

    void RefuseCreate(const std::u16string& path);
    void FailWrites(bool fail);
    // 0 = no limit.
    void LimitWriteChunk(uint32_t bytes);

    void RefuseOpen(const std::u16string& path);
    void FailReads(bool fail);
    void FailCommits(bool fail);
    void ReportSize(const std::u16string& path, uint64_t size);
    // The sharing each OpenExisting asked for, in order.
    std::vector<FileSharing> OpenSharings() const;
    // Replacements started and not yet committed or dropped.
    int PendingReplacements() const;

private:
    friend class MemoryWritableFile;
    friend class MemoryReadableFile;
    friend class MemoryReplacementFile;
    mutable std::mutex lock_;
    std::map<std::u16string, std::shared_ptr<std::string>> files_;
    std::vector<std::u16string> refused_;
    bool failWrites_ = false;
    uint32_t chunk_ = 0;
    int creates_ = 0;
    std::vector<std::u16string> refusedOpens_;
    bool failReads_ = false;
    bool failCommits_ = false;
    std::map<std::u16string, uint64_t> reportedSizes_;
    std::vector<FileSharing> sharings_;
    int pending_ = 0;
};

}  // namespace prnctrl::test
