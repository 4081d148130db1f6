#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace prnctrl {

enum class FileDialogKind : uint8_t { Open, Save };

// Dialog flags, with the values of the Windows common dialogs; the other platforms honour them by
// their meaning.
inline constexpr uint32_t kOfnExtensionDifferent = 0x0400;  // OFN_EXTENSIONDIFFERENT
inline constexpr uint32_t kOfnPathMustExist = 0x0800;       // OFN_PATHMUSTEXIST
inline constexpr uint32_t kOfnFileMustExist = 0x1000;       // OFN_FILEMUSTEXIST

// The path buffer a dialog fills, in UTF-16 units with its terminator: a chosen path must be
// shorter.
inline constexpr size_t kFileDialogPathUnits = 260;

// What a member asks of a file dialog: one filter ("cfg(*.cfg)", "*.cfg"), the extension given to
// a saved name that has none (empty for none) and the flags. No owner window, no initial folder,
// the platform's own title.
struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    std::u16string filterName;
    std::u16string filterPattern;
    std::u16string defaultExtension;
    uint32_t flags = 0;

    bool operator==(const FileDialogRequest&) const = default;
};

// The platform's file dialogs: modal, on the caller's thread.
class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // The full path chosen, or nullopt when the user cancelled or the dialog failed.
    virtual std::optional<std::u16string> Show(const FileDialogRequest& request) = 0;
};

// A picker that the host program supplies for a platform that has no dialog to show.
using FilePicker = std::function<std::optional<std::u16string>(const FileDialogRequest&)>;

// What the common dialogs do to a typed name before they hand it back: a saved name without an
// extension gets the default one; a path that does not fit the path buffer fails the dialog.
std::optional<std::u16string> FinishDialogPath(const FileDialogRequest& request,
                                               std::u16string path);

}  // namespace prnctrl
