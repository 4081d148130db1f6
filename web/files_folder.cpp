/*
 * Turns the name a request gives into a path under the root in two stages: first the text is
 * judged alone, then the joined path is resolved on disk and compared with the resolved root. The
 * first refusal ends the work with its reason in `error`. The default folder comes from the
 * environment, with the temporary folder as the last resort.
 */
#include "web/files_folder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "platform/owner_only.h"

namespace prnctrl::web {

namespace fs = std::filesystem;

FilesFolder::FilesFolder(fs::path root) : root_(std::move(root)) {}

bool FilesFolder::Create(std::string& error) const {
    return MakeOwnerOnlyFolder(root_, error);
}

std::optional<fs::path> FilesFolder::Resolve(std::string_view name, std::string& error) const {
    if (name.empty()) {
        error = "the file name is empty";
        return std::nullopt;
    }
    if (name.find('\0') != std::string_view::npos) {
        error = "the file name holds a NUL character";
        return std::nullopt;
    }
    if (name.find('\\') != std::string_view::npos) {
        error = "the file name holds a backslash: name files with / inside the files folder";
        return std::nullopt;
    }
    // Joining an absolute path with / would drop the root altogether, so such names end here;
    // "C:x" is caught by its colon.
    if (name.front() == '/' || (name.size() >= 2 && name[1] == ':')) {
        error = "the file name is absolute: give a name relative to the files folder";
        return std::nullopt;
    }
    size_t start = 0;
    // `<=` lets a trailing slash yield one last, empty part: for "a/" start becomes 2, the size,
    // and the name is refused.
    while (start <= name.size()) {
        const size_t slash = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") {
            error = "the file name may not hold \"..\", \".\" or an empty component";
            return std::nullopt;
        }
        start = slash + 1;
    }
    const fs::path full = root_ / fs::path(std::string(name));
    // Symbolic links inside the folder must not lead out of it.
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(root_, ec);
    // The weak form resolves the part that exists and keeps the rest, so a file not yet made can
    // be named.
    const fs::path real = fs::weakly_canonical(full, ec);
    if (ec) {
        error = "the file name cannot be resolved: " + ec.message();
        return std::nullopt;
    }
    const fs::path relative = real.lexically_relative(base);
    // Against /d/files, /d/files/a gives "a" while /etc/x gives "../../etc/x". Paths with
    // different roots, such as two drives, give an empty result.
    if (relative.empty() || *relative.begin() == "..") {
        error = "the file name leads out of the files folder";
        return std::nullopt;
    }
    // Compared without letter case, as Windows names files.
    std::string shown = relative.generic_string();
    for (char& c : shown) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (shown == kKeyFile || shown == std::string(kKeyFile) + ".new") {
        error = "the file name is the bridge's key, which no request may read or write";
        return std::nullopt;
    }
    return full;
}

fs::path DefaultFilesFolder() {
#ifdef _WIN32
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local) {
        return fs::path(local) / L"PrnCtrl";
    }
    return fs::temp_directory_path() / L"PrnCtrl";
#else
    // A relative or empty value counts as unset, and HOME is tried next.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        return fs::path(data) / "prnctrl";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return fs::path(home) / ".local" / "share" / "prnctrl";
    }
    return fs::temp_directory_path() / "prnctrl";
#endif
}

}  // namespace prnctrl::web
