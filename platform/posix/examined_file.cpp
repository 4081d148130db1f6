/*
 * Opens an output path for writing without following a final symbolic link or waiting on a pipe,
 * and tells what kind of file it found before any content changes. OpenExamined creates a missing
 * file but leaves an existing one's bytes alone; Prepare must come before Write, because it
 * truncates a regular file and restores blocking writes. Prepare also takes the shared string that
 * receives the first later failure, including one from closing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"
#include "platform/utf.h"

namespace prnctrl {

namespace {

class PosixExaminedFile final : public IExaminedFile {
public:
    PosixExaminedFile(int fd, const struct stat& st) : fd_(fd), st_(st) {}
    // A close can report a write error that was held back. The text outlives this object because
    // the string is shared.
    ~PosixExaminedFile() override {
        if (close(fd_) != 0) Note(errno);
    }
    // The object owns its descriptor; a copy would close it a second time.
    PosixExaminedFile(const PosixExaminedFile&) = delete;
    PosixExaminedFile& operator=(const PosixExaminedFile&) = delete;

    FileKind Kind() const override {
        if (S_ISREG(st_.st_mode)) return FileKind::Regular;
        if (S_ISCHR(st_.st_mode)) return FileKind::CharacterDevice;
        return FileKind::Other;
    }

    FileIdentity Identity() const override {
        return {static_cast<uint64_t>(st_.st_dev), static_cast<uint64_t>(st_.st_ino), true};
    }

    bool Prepare(const std::shared_ptr<std::string>& errors, std::string& error) override {
        // Only a regular file has old content to cut off; a device or pipe goes straight to the
        // flag change.
        if (S_ISREG(st_.st_mode) && ftruncate(fd_, 0) != 0) {
            error = ErrnoText(errno);
            return false;
        }
        // Writes may block again, as they would on any file.
        const int flags = fcntl(fd_, F_GETFL);
        if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error = ErrnoText(errno);
            return false;
        }
        errors_ = errors;
        return true;
    }

    bool Write(const uint8_t* data, uint32_t length, uint32_t& written) override {
        written = 0;
        ssize_t n;
        // A signal that interrupts the call before any byte moved is no failure. A success may
        // still be short: of 100 bytes 60 can be taken, and written then says 60.
        do {
            n = ::write(fd_, data, length);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            Note(errno);
            return false;
        }
        written = static_cast<uint32_t>(n);
        return true;
    }

private:
    void Note(int error) {
        // Later errors often follow from the first, so only the first is kept. Before Prepare
        // there is no string and the error is dropped.
        if (errors_ && errors_->empty()) *errors_ = ErrnoText(error);
    }

    int fd_;
    struct stat st_;
    std::shared_ptr<std::string> errors_;
};

}  // namespace

std::unique_ptr<IExaminedFile> SystemFileSystem::OpenExamined(const std::u16string& path,
                                                                FileKind& kind,
                                                                std::string& error) {
    kind = FileKind::Other;
    const std::string name = Utf16ToUtf8(path);
    // O_NOFOLLOW makes a final symbolic link fail with ELOOP, and O_NONBLOCK makes a pipe that
    // nobody reads fail with ENXIO instead of blocking.
    const int fd = ::open(
        name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP) kind = FileKind::SymbolicLink;
        if (e == ENXIO) kind = FileKind::NoReader;
        error = ErrnoText(e);
        return nullptr;
    }
    struct stat st;
    // Asks the open descriptor, not the path, so the answer holds for the file that gets written
    // even if the name is moved meanwhile.
    if (fstat(fd, &st) != 0) {
        error = ErrnoText(errno);
        close(fd);
        return nullptr;
    }
    auto file = std::make_unique<PosixExaminedFile>(fd, st);
    kind = file->Kind();
    return file;
}

// Unlike OpenExamined this follows symbolic links, so a link gives the identity of its target.
FileIdentity IdentityOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

}  // namespace prnctrl
