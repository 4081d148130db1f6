#pragma once

#include <optional>
#include <string>

#include "web/files_folder.h"

namespace prnctrl::web {

// The bridge's key: 256 random bits as 64 hexadecimal digits, made on the first serve and kept,
// readable by its owner only, in the files folder (FilesFolder::kKeyFile, a name no request may
// use). A program on this machine that cannot read it cannot use the bridge. A key file that
// others could have read or put there (a symbolic link, no regular file, another user's, one
// that others may read or write) is refused with the reason and how to mend it; the key is made
// beside it in a new file, never through a link, and then put in its place.
std::optional<std::string> LoadOrMakeKey(const FilesFolder& files, std::string& error);

}  // namespace prnctrl::web
