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
    std::unique_ptr<IWritableFile> CreateAlways(const std::u16string& path,
                                                const FileIdentity& keep) override;
    std::unique_ptr<IReadableFile> OpenExisting(const std::u16string& path,
                                                FileSharing sharing) override;
    std::unique_ptr<IReplacementFile> CreateReplacement(const std::u16string& path) override;

    // Opens the file at path as it is (see IExaminedFile), without waiting. Null when it cannot
    // be opened, with the system's text in error: kind is SymbolicLink, NoReader or Directory
    // when that is why, else Other. Windows: a device name (COM1, NUL.txt...) is never opened.
    std::unique_ptr<IExaminedFile> OpenExamined(const std::u16string& path, FileAccess access,
                                                FileKind& kind, std::string& error);
    // The process's standard input, for reading as OpenExamined's files are; closing it leaves
    // the input open. Null, with the system's text in error, when there is none.
    std::unique_ptr<IExaminedFile> StandardInput(FileKind& kind, std::string& error);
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
