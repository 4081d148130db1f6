#include "platform/file_dialog.h"

#include "platform/null_platform.h"
#include "platform/platform.h"

namespace prnctrl {

namespace {

// Whether the last name of the path has an extension: a dot that no separator or blank follows,
// as the Windows shell reads names.
bool HasExtension(const std::u16string& path) {
    bool dot = false;
    for (char16_t c : path) {
        if (c == u'\\' || c == u'/' || c == u' ') {
            dot = false;
        } else if (c == u'.') {
            dot = true;
        }
    }
    return dot;
}

}  // namespace

IFileDialogs& CancelledFileDialogs() {
    static NoFileDialogs dialogs;
    return dialogs;
}

std::optional<std::u16string> FinishDialogPath(const FileDialogRequest& request,
                                               std::u16string path) {
    if (path.empty()) return std::nullopt;
    if (request.kind == FileDialogKind::Save && !request.defaultExtension.empty() &&
        !HasExtension(path)) {
        path += u'.';
        path += request.defaultExtension;
    }
    if (path.size() >= kFileDialogPathUnits) return std::nullopt;
    return path;
}

}  // namespace prnctrl
