#pragma once

#include <optional>
#include <string>

#include "web/files_folder.h"

namespace prnctrl::web {

// The bridge's key: 256 random bits as 64 hexadecimal digits, made on the first serve and kept,
// readable by its owner only, in the files folder (FilesFolder::kKeyFile, a name no request may
// use). A program on this machine that cannot read it cannot use the bridge.
std::optional<std::string> LoadOrMakeKey(const FilesFolder& files, std::string& error);

}  // namespace prnctrl::web
