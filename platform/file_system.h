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

// Whether others may open a file for reading while it is open.
enum class FileSharing : uint8_t { None, Read };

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
