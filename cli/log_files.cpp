/*
 * Opens a log file in two steps: the file system opens and examines it, then Prepare readies it if
 * its kind and identity pass. A reason left in openError_ means that no file is handed out.
 */
#include "cli/log_files.h"

namespace prnctrl::cli {

std::unique_ptr<IWritableFile> LogFiles::CreateAlways(const std::u16string& path) {
    openError_.clear();
    if (path.empty()) return nullptr;
    FileKind kind = FileKind::Other;
    std::string error;
    // Not emptied yet: the checks come first.
    std::unique_ptr<IExaminedFile> file = system_.OpenExamined(path, kind, error);
    if (!file) {
        openError_ = kind == FileKind::SymbolicLink ? "it is a symbolic link"
                     : kind == FileKind::NoReader
                         ? "it is not a regular file or a character device (a FIFO no one reads?)"
                         : error;
        return nullptr;
    }
    // Prepare is the last condition of the chain, so it runs only when no check before it has
    // failed.
    if (kind == FileKind::ReparsePoint) {
        openError_ = "it is a symbolic link or another reparse point";
    } else if (kind != FileKind::Regular && kind != FileKind::CharacterDevice) {
        openError_ = "it is not a regular file or a character device";
    } else if (avoid_.known && SameFile(file->Identity(), avoid_)) {
        openError_ = "it is the script being run";
    } else if (!file->Prepare(writeError_, error)) {
        openError_ = error;
    }
    if (!openError_.empty()) return nullptr;
    return file;
}

}  // namespace prnctrl::cli
