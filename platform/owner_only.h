#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace prnctrl {

// Files and folders that their owner alone may use, such as a secret kept on the disk. Each
// looks at what it opened, not at the name before opening it, so that nothing put there in
// between is taken for it. On Windows, where a user's files are kept from others by the
// folders' access lists, a file and a folder are checked for what they are, not for their
// owner and mode.

// Makes the folder at path, and its parents, when missing; then refuses it when it is no folder,
// (POSIX) another user's or one shared by all (the sticky bit of /tmp), and makes it the owner's
// alone (POSIX: mode 0700). False with the reason.
bool MakeOwnerOnlyFolder(const std::filesystem::path& path, std::string& error);

// Why a file is not taken as its owner's alone.
enum class OwnerOnlyProblem : uint8_t {
    None,
    Missing,       // nothing at the path
    SymbolicLink,  // a symbolic link (Windows: any reparse point), not followed
    NotRegular,    // a folder, a FIFO, a device, a socket...
    OtherOwner,    // POSIX: it belongs to another user
    OthersMayUse,  // POSIX: its group or others may read or write it
    TooLarge,      // larger than the caller takes
    Unreadable,    // it could not be opened or read: `detail` says why
};

struct OwnerOnlyRead {
    OwnerOnlyProblem problem = OwnerOnlyProblem::None;
    std::string content;  // with None
    uint32_t mode = 0;    // the permission bits, with OthersMayUse
    uint64_t size = 0;    // with TooLarge
    std::string detail;   // the system's reason, with Unreadable
};

// Reads the file at path as it is: not through a final symbolic link, without waiting (for a
// FIFO's writer, say), and only when it is a regular file of at most maxBytes that this user
// owns and no one else may read or write.
OwnerOnlyRead ReadOwnerOnlyFile(const std::filesystem::path& path, size_t maxBytes);

enum class OwnerOnlyCreate : uint8_t { Created, Exists, Failed };

// Creates the file at path with content, readable and writable by its owner alone (POSIX: mode
// 0600), and writes it out to the disk. Exists, changing nothing, when anything is at the path,
// a symbolic link included, which is neither followed nor replaced; Failed with the reason.
OwnerOnlyCreate CreateOwnerOnlyFile(const std::filesystem::path& path, const std::string& content,
                                    std::string& error);

}  // namespace prnctrl
