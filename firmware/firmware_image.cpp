#include "firmware/firmware_image.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "platform/file_system.h"

namespace prnctrl {

bool ReadFirmwareImage(IFileSystem& files, const std::u16string& path, std::vector<uint8_t>& image,
                       FileIdentity* identity) {
    image.clear();
    if (path.empty()) return false;
    std::unique_ptr<IReadableFile> file = files.OpenExisting(path, FileSharing::Read);
    if (!file) return false;
    if (identity != nullptr) *identity = file->Identity();
    uint64_t size = 0;
    // The threaded send describes the image by a ring whose count is a signed 32-bit number.
    if (!file->Size(size) || size == 0 ||
        size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    try {
        image.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Each read asks for all that is still missing, until a read fails or reads nothing.
    uint32_t got = 0;
    while (got < size) {
        uint32_t n = 0;
        if (!file->Read(image.data() + got, static_cast<uint32_t>(size) - got, n) || n == 0) break;
        got += std::min(n, static_cast<uint32_t>(size) - got);
    }
    if (got != size) {
        image = std::vector<uint8_t>();
        return false;
    }
    return true;
}

}  // namespace prnctrl
