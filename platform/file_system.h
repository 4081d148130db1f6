#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace prnctrl {

// A file opened for writing.
class IWritableFile {
public:
    virtual ~IWritableFile() = default;
    // Writes up to length bytes; written receives what the file took. False on an error.
    virtual bool Write(const uint8_t* data, uint32_t length, uint32_t& written) = 0;
};

// An existing file opened for reading.
class IReadableFile {
public:
    virtual ~IReadableFile() = default;
    // The file's size in bytes. False when it cannot be told.
    virtual bool Size(uint64_t& size) = 0;
    // Reads up to length bytes; got receives how many (0 at the end). False on an error.
    virtual bool Read(uint8_t* data, uint32_t length, uint32_t& got) = 0;
};

// The new content of a file, written beside it in the same folder. Commit puts it in the file's
// place in one step; until then the old file (if any) stays as it was, and content never
// committed is removed.
class IReplacementFile : public IWritableFile {
public:
    // False when the content cannot take the file's place; the old file is unchanged then.
    virtual bool Commit() = 0;
};

// Where a file lives, to tell whether two paths name the same file: the device and the inode, or
// on Windows the volume's serial number and the file's index.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
    bool known = false;
};

// Whether both are known and name the same file.
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.device == b.device && a.file == b.file;
}

// What a path names, as far as opening it tells.
enum class FileKind : uint8_t {
    Regular,
    CharacterDevice,
    SymbolicLink,  // a final symbolic link, not followed
    ReparsePoint,  // Windows: a symbolic link, a junction or another reparse point, opened itself
    NoReader,      // the open would wait for a reader (a FIFO no one reads, a device not there)
    Other,         // a folder, a FIFO, a socket...
};

// A file opened for writing as it is: created when missing, but neither emptied nor reached
// through a final symbolic link, and opened without waiting (for a FIFO's reader). Its kind and
// identity come first, so that the caller may refuse it before anything changed.
class IExaminedFile : public IWritableFile {
public:
    virtual FileKind Kind() const = 0;
    // Known for a file on a disk; a device's may not be.
    virtual FileIdentity Identity() const = 0;
    // Empties a regular file and lets later writes wait as any file's do. From then on the first
    // write or close that fails leaves the system's text in errors, when errors is still empty.
    // False, with the system's text in error, when it cannot.
    virtual bool Prepare(const std::shared_ptr<std::string>& errors, std::string& error) = 0;
};

// Whether others may open a file for reading while it is open; with Any also for writing, and
// rename or remove it (a download of a file that the control may be writing, such as its log).
enum class FileSharing : uint8_t { None, Read, Any };

class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    // Creates the file, truncating an existing one, for writing while others may read it.
    // Null when it cannot be created.
    virtual std::unique_ptr<IWritableFile> CreateAlways(const std::u16string& path) = 0;
    // Opens an existing file for reading. With FileSharing::None no one else may have it open
    // for writing (where the system knows such a rule). Null when it cannot be opened.
    virtual std::unique_ptr<IReadableFile> OpenExisting(const std::u16string& path,
                                                        FileSharing sharing) = 0;
    // Starts new content for the file at path, which may exist. Null when the file could not be
    // written there (no such folder, no permission, a file that may not be replaced).
    virtual std::unique_ptr<IReplacementFile> CreateReplacement(const std::u16string& path) = 0;
};

}  // namespace prnctrl
