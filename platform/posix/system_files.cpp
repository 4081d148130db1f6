#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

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

// Writes all of data, retrying after signals and short writes.
bool WriteAll(int fd, const uint8_t* data, uint32_t length, uint32_t& written) {
    written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, data + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<uint32_t>(n);
    }
    return true;
}

class PosixReadableFile final : public IReadableFile {
public:
    explicit PosixReadableFile(int fd) : fd_(fd) {}
    ~PosixReadableFile() override { close(fd_); }
    PosixReadableFile(const PosixReadableFile&) = delete;
    PosixReadableFile& operator=(const PosixReadableFile&) = delete;

    bool Size(uint64_t& size) override {
        struct stat st {};
        if (fstat(fd_, &st) != 0) return false;
        size = static_cast<uint64_t>(st.st_size);
        return true;
    }

    bool Read(uint8_t* data, uint32_t length, uint32_t& got) override {
        got = 0;
        ssize_t n;
        do {
            n = ::read(fd_, data, length);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return false;
        got = static_cast<uint32_t>(n);
        return true;
    }

    FileIdentity Identity() const override {
        struct stat st {};
        if (fstat(fd_, &st) != 0) return {};
        return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
    }

private:
    int fd_;
};

// New content in a hidden file beside the target, renamed over it on Commit.
class PosixReplacementFile final : public IReplacementFile {
public:
    PosixReplacementFile(int fd, std::string temp, std::string target)
        : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
    ~PosixReplacementFile() override {
        if (fd_ >= 0) close(fd_);
        if (!committed_) unlink(temp_.c_str());
    }
    PosixReplacementFile(const PosixReplacementFile&) = delete;
    PosixReplacementFile& operator=(const PosixReplacementFile&) = delete;

    bool Write(const uint8_t* data, uint32_t length, uint32_t& written) override {
        return fd_ >= 0 && WriteAll(fd_, data, length, written);
    }

    bool Commit() override {
        if (fd_ < 0) return false;
        // On the disk before the rename, so that a crash leaves the old content or the new.
        const bool synced = fsync(fd_) == 0;
        const bool closed = close(fd_) == 0;
        fd_ = -1;
        if (!synced || !closed) return false;
        committed_ = rename(temp_.c_str(), target_.c_str()) == 0;
        return committed_;
    }

private:
    int fd_;
    std::string temp_;
    std::string target_;
    bool committed_ = false;
};

// A file name that the system can take: not empty and without an embedded null, which would
// silently name another file.
bool Nameable(const std::u16string& path) {
    return !path.empty() && path.find(u'\0') == std::u16string::npos;
}

}  // namespace

std::unique_ptr<IWritableFile> SystemFileSystem::CreateAlways(const std::u16string& path,
                                                              const FileIdentity& keep) {
    if (!Nameable(path)) return nullptr;
    const std::string name = Utf16ToUtf8(path);
    // Emptied only once it is known not to be the file to keep. The open never waits for a
    // FIFO's reader; the writes afterwards wait as any file's do.
    const int fd =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        SameFile(keep,
                 {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true}) ||
        (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<PosixWritableFile>(fd);
}

std::unique_ptr<IReadableFile> SystemFileSystem::OpenExisting(const std::u16string& path,
                                                              FileSharing) {
    // Nothing on Linux keeps others from opening a file, so both kinds of sharing open alike.
    if (!Nameable(path)) return nullptr;
    const std::string name = Utf16ToUtf8(path);
    // Non-blocking, so that a FIFO cannot hold the open; only regular files are taken.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<PosixReadableFile>(fd);
}

std::unique_ptr<IReplacementFile> SystemFileSystem::CreateReplacement(const std::u16string& path) {
    if (!Nameable(path)) return nullptr;
    std::string target = Utf16ToUtf8(path);
    struct stat st {};
    bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // The file the link names gets the new content; the link stays.
        char* resolved = realpath(target.c_str(), nullptr);
        if (resolved != nullptr) {
            target = resolved;
            std::free(resolved);
        }
        exists = stat(target.c_str(), &st) == 0;
    }
    // A file that could not be opened for writing may not be replaced either.
    if (exists && (!S_ISREG(st.st_mode) || access(target.c_str(), W_OK) != 0)) return nullptr;

    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary name must stay within the folder's name length limit.
    const std::string stem = base.size() > 200 ? std::string("replacement") : base;
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temp =
            folder + "." + stem + "." + std::to_string(random() % 1000000) + ".tmp";
        // 0666 less the umask, as a newly created file gets.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        // A replaced file keeps its permissions.
        if (exists) fchmod(fd, st.st_mode & 07777);
        return std::make_unique<PosixReplacementFile>(fd, temp, target);
    }
    return nullptr;
}

}  // namespace prnctrl
