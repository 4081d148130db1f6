#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace prnctrl::web {

// The one folder whose files a page may name: the log, firmware images, uploaded files. A page
// gives a relative name; the folder decides where it is, so that a page can reach no other file.
class FilesFolder {
public:
    explicit FilesFolder(std::filesystem::path root);

    // The bridge's key, kept in the folder; no name a request gives may reach it.
    static constexpr char kKeyFile[] = ".serve-key";

    // Makes the folder when it is missing and makes it its owner's alone, an existing one too;
    // false with the reason, also for a folder of another user.
    bool Create(std::string& error) const;

    // The full path of a relative name inside the folder, or nullopt with the reason: an empty
    // name, an absolute one, a drive or root name, a backslash, a ".." or "." component, an empty
    // component, a NUL, a name that leads out of the folder through a symbolic link, or the key.
    std::optional<std::filesystem::path> Resolve(std::string_view name, std::string& error) const;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// %LOCALAPPDATA%\PrnCtrl on Windows; $XDG_DATA_HOME/prnctrl, else ~/.local/share/prnctrl.
std::filesystem::path DefaultFilesFolder();

}  // namespace prnctrl::web
