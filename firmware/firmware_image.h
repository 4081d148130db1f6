#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prnctrl {

class IFileSystem;
struct FileIdentity;

// Reads a firmware image file whole into image through files, opened for reading while others
// may read it too; identity (when given) receives where the file lives. False, with image empty,
// when the file does not open (a folder does not), is empty, is larger than a transmit ring can
// describe, or does not read whole.
bool ReadFirmwareImage(IFileSystem& files, const std::u16string& path, std::vector<uint8_t>& image,
                       FileIdentity* identity = nullptr);

}  // namespace prnctrl
