#pragma once

#include "platform/file_dialog.h"

namespace prnctrl {

// The dialogs of the settings-file and firmware-file members.
const FileDialogRequest& ExportDialog();
const FileDialogRequest& ImportDialog();
const FileDialogRequest& DownloadFileDialog();

// A settings file larger than this cannot be held as an automation string.
inline constexpr uint64_t kMaxSettingsFileBytes = uint64_t{1} << 31;

}  // namespace prnctrl
