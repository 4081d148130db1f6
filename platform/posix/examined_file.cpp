/*
 * Opens a path or the process's standard input, finds out what kind of file it is, and reads or
 * writes it so that a raised latch can end a waiting read. OpenExamined and StandardInput get a
 * descriptor and pass it to Examine, which takes its fstat and wraps both in an object that closes
 * the descriptor. A write open leaves old content in place: Prepare cuts it, so a caller can look
 * at kind and identity first. Reads of anything but a regular file go through WaitReadable.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/stop_latch.h"
#include "platform/system.h"
#include "platform/utf.h"

namespace prnctrl {

namespace {

// The file system of anonymous pipes: a pipe reached through /dev/fd or /proc, unlike a FIFO
// that has a name in a folder.
constexpr long kPipeFsMagic = 0x50495045;
constexpr size_t kReadChunk = 64 * 1024;
// Without a latch descriptor a wait looks at the latch this often.
constexpr int kLatchLookMs = 100;

// A FIFO counts as Pipe only when fstatfs finds it on the pipe file system. A named one, or one
// whose fstatfs fails, ends as Other, as do sockets and block devices.
FileKind KindOf(int fd, const struct stat& st) {
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    if (S_ISCHR(st.st_mode)) return FileKind::CharacterDevice;
    if (S_ISDIR(st.st_mode)) return FileKind::Directory;
    if (S_ISFIFO(st.st_mode)) {
        struct statfs fs {};
        if (fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kPipeFsMagic) {
            return FileKind::Pipe;
        }
    }
    return FileKind::Other;
}

class PosixExaminedFile final : public IExaminedFile {
public:
    PosixExaminedFile(int fd, const struct stat& st) : fd_(fd), st_(st), kind_(KindOf(fd, st)) {}
    // A failed close is noted too, because some file systems report a lost write only then. The
    // string is shared, so the caller can read it after the object is gone.
    ~PosixExaminedFile() override {
        if (close(fd_) != 0) Note(errno);
    }
    PosixExaminedFile(const PosixExaminedFile&) = delete;
    PosixExaminedFile& operator=(const PosixExaminedFile&) = delete;

    FileKind Kind() const override { return kind_; }

    FileIdentity Identity() const override {
        return {static_cast<uint64_t>(st_.st_dev), static_cast<uint64_t>(st_.st_ino), true};
    }

    // Only a regular file has a length to cut, so devices and pipes skip the ftruncate. errors_ is
    // set last: until Prepare has succeeded, Note has nowhere to write and drops what it is given.
    bool Prepare(const std::shared_ptr<std::string>& errors, std::string& error) override {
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

    // A short write is a success: if the system takes 40 of 100 bytes, written is 40 and the
    // caller has to send the other 60.
    bool Write(const uint8_t* data, uint32_t length, uint32_t& written) override {
        written = 0;
        ssize_t n;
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

    InputRead ReadAll(size_t limit, const StopLatch* stop, std::string& text,
                      std::string& error) override {
        text.clear();
        struct stat now {};
        // Spares reading a regular file that is already too large. The check in the loop is still
        // needed, for a file that grows and for kinds without a size.
        if (kind_ == FileKind::Regular && fstat(fd_, &now) == 0 &&
            static_cast<uint64_t>(now.st_size) > limit) {
            return InputRead::TooLarge;
        }
        char chunk[kReadChunk];
        for (;;) {
            if (stop != nullptr && stop->Raised()) return Stopped(text);
            // A regular file never makes a read wait; anything else is waited on with the latch.
            if (kind_ != FileKind::Regular) {
                const InputRead waited = WaitReadable(stop, error);
                if (waited == InputRead::Stopped) return Stopped(text);
                if (waited == InputRead::Failed) return Failed(text);
            }
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                error = ErrnoText(errno);
                return Failed(text);
            }
            if (n == 0) return InputRead::Done;
            // Tested before the append, so text stays within limit: with limit 10 and 8 bytes
            // held, a read of 2 fits, and a read of 3 clears the text.
            if (text.size() + static_cast<size_t>(n) > limit) {
                text.clear();
                return InputRead::TooLarge;
            }
            text.append(chunk, static_cast<size_t>(n));
        }
    }

    // Reads one byte at a time so that nothing after the newline is taken from the descriptor and
    // lost to the next read. The newline is dropped, a carriage return is kept.
    InputRead ReadLine(size_t limit, const StopLatch* stop, std::string& line, bool& eof) override {
        line.clear();
        eof = false;
        std::string error;
        for (;;) {
            if (stop != nullptr && stop->Raised()) return Stopped(line);
            if (kind_ != FileKind::Regular) {
                const InputRead waited = WaitReadable(stop, error);
                if (waited != InputRead::Done) {
                    line.clear();
                    return waited;
                }
            }
            char c = 0;
            const ssize_t n = ::read(fd_, &c, 1);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return Failed(line);
            }
            if (n == 0) {
                // Text that ends without a newline is still a line: "ab" and then the end gives
                // Done with eof false, and the next call gives an empty line with eof true.
                eof = line.empty();
                return InputRead::Done;
            }
            // The newline is tested before the limit: with limit 3, "abc" and a newline is
            // accepted, while a fourth character gives TooLarge. That character is consumed and
            // the rest of the line stays unread.
            if (c == '\n') return InputRead::Done;
            if (line.size() >= limit) {
                line.clear();
                return InputRead::TooLarge;
            }
            line.push_back(c);
        }
    }

    // pread leaves the file offset alone, so ReadAll and ReadLine are not disturbed. At the end of
    // the file the result is true with got 0.
    bool ReadAt(uint64_t offset, uint8_t* data, uint32_t length, uint32_t& got) override {
        got = 0;
        ssize_t n;
        do {
            n = ::pread(fd_, data, length, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return false;
        got = static_cast<uint32_t>(n);
        return true;
    }

    bool Size(uint64_t& size) const override {
        struct stat now {};
        if (fstat(fd_, &now) != 0 || !S_ISREG(now.st_mode)) return false;
        size = static_cast<uint64_t>(now.st_size);
        return true;
    }

private:
    static InputRead Stopped(std::string& text) {
        text.clear();
        return InputRead::Stopped;
    }
    static InputRead Failed(std::string& text) {
        text.clear();
        return InputRead::Failed;
    }

    // Until the file has something to read (or its end), or the latch is raised.
    InputRead WaitReadable(const StopLatch* stop, std::string& error) const {
        // Without a latch the poll has no time limit. A latch with a descriptor is polled beside
        // the file; one without makes poll return every 100 ms so that Raised() is asked again.
        const int latch = stop != nullptr ? static_cast<int>(stop->WaitHandle()) : -1;
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {latch, POLLIN, 0}};
            const nfds_t count = latch >= 0 ? 2 : 1;
            const int timeout = stop != nullptr && latch < 0 ? kLatchLookMs : -1;
            const int ready = poll(fds, count, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                error = ErrnoText(errno);
                return InputRead::Failed;
            }
            // The latch comes before the file, so a stop wins when both are ready. POLLHUP and
            // POLLERR count as readable too: the read that follows then gives the end or the
            // error.
            if (stop != nullptr && stop->Raised()) return InputRead::Stopped;
            if (ready > 0 && fds[0].revents != 0) return InputRead::Done;
        }
    }

    void Note(int error) {
        if (errors_ && errors_->empty()) *errors_ = ErrnoText(error);
    }

    int fd_;
    struct stat st_;
    FileKind kind_;
    std::shared_ptr<std::string> errors_;
};

// Owns fd from the call on. The error text is made before close, which may change errno.
std::unique_ptr<IExaminedFile> Examine(int fd, FileKind& kind, std::string& error) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = ErrnoText(errno);
        close(fd);
        return nullptr;
    }
    auto file = std::make_unique<PosixExaminedFile>(fd, st);
    kind = file->Kind();
    return file;
}

}  // namespace

std::unique_ptr<IExaminedFile> SystemFileSystem::OpenExamined(const std::u16string& path,
                                                              FileAccess access, FileKind& kind,
                                                              std::string& error) {
    kind = FileKind::Other;
    // A NUL inside the path would end it early at c_str(), and open() would act on another file.
    if (path.empty() || path.find(u'\0') != std::u16string::npos) {
        error = ErrnoText(ENOENT);
        return nullptr;
    }
    const std::string name = Utf16ToUtf8(path);
    // Never waits in the open: not for a FIFO's writer or reader, nor for a device's line.
    const int flags = access == FileAccess::Read
                          ? O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                          : O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = ::open(name.c_str(), flags, 0644);
    if (fd < 0) {
        const int e = errno;
        // Only the write flags hold O_NOFOLLOW, so a link as the last part of the path is refused
        // for a write and followed for a read. ENXIO is what a non-blocking write open of a FIFO
        // gives while nobody reads it. A directory opens for reading without error, and KindOf
        // then names it.
        if (e == ELOOP && access == FileAccess::Write) kind = FileKind::SymbolicLink;
        if (e == ENXIO) kind = FileKind::NoReader;
        if (e == EISDIR) kind = FileKind::Directory;
        error = ErrnoText(e);
        return nullptr;
    }
    return Examine(fd, kind, error);
}

// The copy shares its offset and status flags with the original descriptor, so bytes read through
// it are gone for other readers of standard input.
std::unique_ptr<IExaminedFile> SystemFileSystem::StandardInput(FileKind& kind, std::string& error) {
    kind = FileKind::Other;
    // A copy of the descriptor, so that closing the file leaves the process's input open.
    const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error = ErrnoText(errno);
        return nullptr;
    }
    return Examine(fd, kind, error);
}

// Follows links, and fills device and inode as Identity() does, so a path can be compared with an
// open file. A failed stat gives a default identity, not an error.
FileIdentity IdentityOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

}  // namespace prnctrl
