#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_dialog.h"
#include "platform/file_system.h"

namespace prnctrl {

// The dialogs of the settings-file and firmware-file members.
const FileDialogRequest& ExportDialog();
const FileDialogRequest& ImportDialog();
const FileDialogRequest& DownloadFileDialog();

// A settings file larger than this cannot be held as an automation string.
inline constexpr uint64_t kMaxSettingsFileBytes = uint64_t{1} << 31;

// A settings file holds its text as UTF-16 little-endian code units, nothing before or after.
enum class SettingsFileWrite : uint8_t { NotCreated, NotWritten, Written };
// Writes the first units of text (at most its length) to path: beside the old file, then in its
// place, so that a failed write leaves the old file as it was.
SettingsFileWrite WriteSettingsFile(IFileSystem& files, const std::u16string& path,
                                    const std::u16string& text, size_t units);

enum class SettingsFileRead : uint8_t { NotOpened, Failed, Read };
// The file's bytes as code units; an odd last byte is dropped. Failed when a read fails, the
// file is too large for an automation string or the text cannot be held.
SettingsFileRead ReadSettingsFile(IFileSystem& files, const std::u16string& path,
                                  std::u16string& text);

}  // namespace prnctrl
