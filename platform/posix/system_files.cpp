#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"
#include "platform/utf.h"

namespace prnctrl {

namespace {

class PosixWritableFile final : public IWritableFile {
public:
    explicit PosixWritableFile(int fd) : fd_(fd) {}
    ~PosixWritableFile() override { close(fd_); }
    PosixWritableFile(const PosixWritableFile&) = delete;
    PosixWritableFile& operator=(const PosixWritableFile&) = delete;

    bool Write(const uint8_t* data, uint32_t length, uint32_t& written) override {
        written = 0;
        ssize_t n;
        do {
            n = ::write(fd_, data, length);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return false;
        written = static_cast<uint32_t>(n);
        return true;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<IWritableFile> SystemFileSystem::CreateAlways(const std::u16string& path) {
    if (path.empty()) return nullptr;
    const std::string name = Utf16ToUtf8(path);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixWritableFile>(fd);
}

}  // namespace prnctrl
