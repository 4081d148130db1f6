#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prnctrl {

// Reads a firmware image file whole into image. False, with image empty, when the file does not
// open, is not a regular file, is empty, is larger than a transmit ring can describe, or does
// not read whole.
bool ReadFirmwareImage(const std::u16string& path, std::vector<uint8_t>& image);

}  // namespace prnctrl
