#include "firmware/firmware_image.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>

namespace prnctrl {

bool ReadFirmwareImage(const std::u16string& path, std::vector<uint8_t>& image) {
    image.clear();
    if (path.empty()) return false;
    const std::filesystem::path file(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    const uintmax_t size = std::filesystem::file_size(file, error);
    // The threaded send describes the image by a ring whose count is a signed 32-bit number.
    if (error || size == 0 || size > static_cast<uintmax_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    try {
        image.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size));
    if (static_cast<uintmax_t>(in.gcount()) != size) {
        image = std::vector<uint8_t>();
        return false;
    }
    return true;
}

}  // namespace prnctrl
