#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/file_dialog.h"
#include "platform/file_system.h"

namespace prnctrl {

// The operating system's own clock, files and file dialogs, for the platform of this machine.
class SystemClock final : public IClock {
public:
    TimeOfDay LocalTime() override;
    uint32_t TickCount() override;
    void Sleep(uint32_t milliseconds) override;
};

class SystemFileSystem final : public IFileSystem {
public:
    std::unique_ptr<IWritableFile> CreateAlways(const std::u16string& path) override;
    std::unique_ptr<IReadableFile> OpenExisting(const std::u16string& path,
                                                FileSharing sharing) override;
    std::unique_ptr<IReplacementFile> CreateReplacement(const std::u16string& path) override;

    // Opens the file at path as it is (see IExaminedFile). Null when it cannot be opened: kind is
    // SymbolicLink or NoReader when that is why, else Other with the system's text in error.
    std::unique_ptr<IExaminedFile> OpenExamined(const std::u16string& path, FileKind& kind,
                                                  std::string& error);
};

// The identity of the file at path (UTF-8); not known when it cannot be looked at.
FileIdentity IdentityOf(const std::string& path);

// The text of the C library's error number, with a lower-case first letter to follow a colon:
// "is a directory".
std::string ErrnoText(int error);

// Windows: the common open and save dialogs. Linux: the desktop's file chooser (zenity, or
// kdialog on KDE) when a graphical session is there, otherwise the host program's picker; without
// one the dialog is cancelled.
class SystemFileDialogs final : public IFileDialogs {
public:
    std::optional<std::u16string> Show(const FileDialogRequest& request) override;
};

// The picker the host program offers for dialogs the system cannot show (Linux without a
// graphical session), for every SystemFileDialogs of the process; an empty one removes it.
// Windows always has its common dialogs and never asks it.
void SetHostFilePicker(FilePicker picker);

}  // namespace prnctrl
