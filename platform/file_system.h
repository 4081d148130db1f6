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

class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    // Creates the file, truncating an existing one, for writing while others may read it.
    // Null when it cannot be created.
    virtual std::unique_ptr<IWritableFile> CreateAlways(const std::u16string& path) = 0;
};

}  // namespace prnctrl
