/*
 * Creates the log file through OpenOutputFile with the two identities it must not match, clearing
 * the previous reason first, so an empty path gives null with an empty OpenError.
 */
#include "cli/log_files.h"

#include "cli/input_files.h"

namespace prnctrl::cli {

std::unique_ptr<IWritableFile> LogFiles::CreateAlways(const std::u16string& path,
                                                      const FileIdentity& keep) {
    openError_.clear();
    if (path.empty()) return nullptr;
    return OpenOutputFile(path, avoid_, keep, openError_, writeError_);
}

}  // namespace prnctrl::cli
