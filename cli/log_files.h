#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/system.h"

namespace prnctrl::cli {

// The file system through which prnctl's log file is created. It refuses what would harm or
// hang (OpenOutputFile): a final symbolic link (its target would be emptied), anything but a
// regular file or a character device (a FIFO would block the open), the file of the running
// script and the image of a running update. The open never blocks, and an existing file is
// emptied only once it passed these checks. It also keeps the first write error, which the
// control does not report. Other files are the system's.
class LogFiles final : public IFileSystem {
public:
    std::unique_ptr<IWritableFile> CreateAlways(const std::u16string& path,
                                                const FileIdentity& keep) override;
    std::unique_ptr<IReadableFile> OpenExisting(const std::u16string& path,
                                                FileSharing sharing) override {
        return system_.OpenExisting(path, sharing);
    }
    std::unique_ptr<IReplacementFile> CreateReplacement(const std::u16string& path) override {
        return system_.CreateReplacement(path);
    }

    // The file the log must not be.
    void Avoid(const FileIdentity& script) { avoid_ = script; }
    // Why the last CreateAlways failed, or empty.
    const std::string& OpenError() const { return openError_; }
    // What went wrong with the first write that failed, or empty.
    const std::string& WriteError() const { return *writeError_; }

private:
    SystemFileSystem system_;
    FileIdentity avoid_;
    std::string openError_;
    // Shared with the files it created: one may fail as the log closes it.
    std::shared_ptr<std::string> writeError_ = std::make_shared<std::string>();
};

}  // namespace prnctrl::cli
