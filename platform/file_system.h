#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace prnctrl {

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
    // Where the file lives; unknown where the system cannot tell.
    virtual FileIdentity Identity() const { return {}; }
};

// The new content of a file, written beside it in the same folder. Commit puts it in the file's
// place in one step; until then the old file (if any) stays as it was, and content never
// committed is removed.
class IReplacementFile : public IWritableFile {
public:
    // False when the content cannot take the file's place; the old file is unchanged then.
    virtual bool Commit() = 0;
};

// What a path names, as far as opening it tells.
enum class FileKind : uint8_t {
    Regular,
    CharacterDevice,
    SymbolicLink,  // a final symbolic link, not followed
    ReparsePoint,  // Windows: a symbolic link, a junction or another reparse point, opened itself
    NoReader,      // the open would wait for a reader (a FIFO no one reads, a device not there)
    Directory,
    Pipe,   // a pipe that a program writes into (standard input, a shell's <(...)), no named FIFO
    Other,  // a named FIFO, a socket...
};

class StopLatch;

// How a whole input ended.
enum class InputRead : uint8_t {
    Done,      // up to the end, within the limit
    TooLarge,  // longer than the limit: nothing is kept
    Stopped,   // a stop came while it waited for more
    Failed,    // the system's text is in error
};

// How OpenExamined opens a path.
enum class FileAccess : uint8_t {
    // An existing file, for reading; links are followed.
    Read,
    // For writing as it is: created when missing, but neither emptied nor reached through a
    // final symbolic link.
    Write,
};

// A file opened without waiting (for a FIFO's writer or reader), whose kind and identity come
// from the opened file itself, so that the caller may refuse it before anything changed and no
// other file can take its place between the look and the use.
class IExaminedFile : public IWritableFile {
public:
    virtual FileKind Kind() const = 0;
    // Known for a file on a disk; a device's may not be.
    virtual FileIdentity Identity() const = 0;
    // Opened for writing: empties a regular file and lets later writes wait as any file's do.
    // From then on the first write or close that fails leaves the system's text in errors, when
    // errors is still empty. False, with the system's text in error, when it cannot.
    virtual bool Prepare(const std::shared_ptr<std::string>& errors, std::string& error) = 0;
    // Opened for reading: all that is left of it, at most limit bytes, into text. A regular
    // file is read to its end; a pipe until every writer has closed it, each wait for more
    // ending as soon as stop (when given) is raised.
    virtual InputRead ReadAll(size_t limit, const StopLatch* stop, std::string& text,
                              std::string& error) = 0;
    // Opened for reading: one line, without its line end, at most limit bytes of it, read a
    // byte at a time so that nothing after the line is taken; Done with an empty line and eof
    // set at the end. A wait for more ends as soon as stop (when given) is raised.
    virtual InputRead ReadLine(size_t limit, const StopLatch* stop, std::string& line,
                               bool& eof) = 0;
    // Opened for reading: reads up to length bytes from offset on; got is 0 at the end.
    virtual bool ReadAt(uint64_t offset, uint8_t* data, uint32_t length, uint32_t& got) = 0;
    // The size of a regular file; false when it cannot be told.
    virtual bool Size(uint64_t& size) const = 0;
};

// Whether others may open a file for reading while it is open; with Any also for writing, and
// rename or remove it (a download of a file that the control may be writing, such as its log).
enum class FileSharing : uint8_t { None, Read, Any };

class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    // Creates the file, truncating an existing one, for writing while others may read it.
    // Null when it cannot be created, and when it is the file keep (one that the control is
    // reading), which is then left as it was.
    virtual std::unique_ptr<IWritableFile> CreateAlways(const std::u16string& path,
                                                        const FileIdentity& keep) = 0;
    // Opens an existing file for reading. With FileSharing::None no one else may have it open
    // for writing (where the system knows such a rule). Null when it cannot be opened.
    virtual std::unique_ptr<IReadableFile> OpenExisting(const std::u16string& path,
                                                        FileSharing sharing) = 0;
    // Starts new content for the file at path, which may exist. Null when the file could not be
    // written there (no such folder, no permission, a file that may not be replaced).
    virtual std::unique_ptr<IReplacementFile> CreateReplacement(const std::u16string& path) = 0;
};

}  // namespace prnctrl
