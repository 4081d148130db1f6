/*
 * Keeps folders and files to the effective user alone: one function makes or tightens a folder,
 * one reads a file only if its owner and mode pass, and one writes a file that must not exist yet.
 * Ownership and mode are read, and modes changed, through an open descriptor, so a path renamed in
 * between can't swap in another object. The functions share no state beyond the descriptor holder,
 * which closes on each early return.
 */
#include "platform/owner_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/system.h"

namespace prnctrl {

namespace {

// Closes a descriptor when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

bool MakeOwnerOnlyFolder(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        error = "cannot create " + path.string() + ": " + ec.message();
        return false;
    }
    Descriptor folder{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct stat st {};
    if (folder.fd < 0 || fstat(folder.fd, &st) != 0) {
        error = "cannot open the folder " + path.string() + ": " + ErrnoText(errno);
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = path.string() + " belongs to another user: give a folder of your own";
        return false;
    }
    // A folder that all may write to, as /tmp, stays theirs.
    if (st.st_mode & S_ISVTX) {
        error = path.string() + " is a folder shared by all (its sticky bit is set): give a " +
                "folder of your own";
        return false;
    }
    // Only the nine permission bits count: 0700 is left alone, while 0755 is narrowed to 0700.
    if ((st.st_mode & 0777) != 0700 && fchmod(folder.fd, 0700) != 0) {
        error = "cannot make " + path.string() + " its owner's alone: " + ErrnoText(errno);
        return false;
    }
    return true;
}

OwnerOnlyRead ReadOwnerOnlyFile(const std::filesystem::path& path, size_t maxBytes) {
    OwnerOnlyRead r;
    // O_NOFOLLOW makes a link as the last part of the path fail with ELOOP. O_NONBLOCK keeps the
    // open from waiting on a FIFO without a writer, so the type check below gets to refuse it.
    Descriptor file{
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        const int e = errno;
        if (e == ENOENT) {
            r.problem = OwnerOnlyProblem::Missing;
        } else if (e == ELOOP) {
            r.problem = OwnerOnlyProblem::SymbolicLink;
        } else {
            r.problem = OwnerOnlyProblem::Unreadable;
            r.detail = ErrnoText(e);
        }
        return r;
    }
    struct stat st {};
    if (fstat(file.fd, &st) != 0) {
        r.problem = OwnerOnlyProblem::Unreadable;
        r.detail = ErrnoText(errno);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.problem = OwnerOnlyProblem::NotRegular;
        return r;
    }
    if (st.st_uid != geteuid()) {
        r.problem = OwnerOnlyProblem::OtherOwner;
        return r;
    }
    // Any bit for group or others refuses the file: 0640 & 077 leaves 040, while 0600 and 0400
    // pass.
    if ((st.st_mode & 077) != 0) {
        r.problem = OwnerOnlyProblem::OthersMayUse;
        r.mode = static_cast<uint32_t>(st.st_mode & 07777);
        return r;
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        r.problem = OwnerOnlyProblem::TooLarge;
        r.size = static_cast<uint64_t>(st.st_size);
        return r;
    }
    // A regular file: reads no longer wait on its account.
    char buffer[4096];
    // Reading goes on at exactly maxBytes, so a file of just that size ends at n == 0 and passes;
    // one byte more ends the loop as too large. The content never exceeds the limit by more than
    // one buffer.
    while (r.content.size() <= maxBytes) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.problem = OwnerOnlyProblem::Unreadable;
            r.detail = ErrnoText(errno);
            r.content.clear();
            return r;
        }
        if (n == 0) break;
        r.content.append(buffer, static_cast<size_t>(n));
    }
    if (r.content.size() > maxBytes) {
        // It grew since it was looked at.
        r.problem = OwnerOnlyProblem::TooLarge;
        r.size = r.content.size();
        r.content.clear();
    }
    return r;
}

OwnerOnlyCreate CreateOwnerOnlyFile(const std::filesystem::path& path, const std::string& content,
                                    std::string& error) {
    // O_EXCL refuses a name already there, even a dangling link, and that file stays untouched.
    Descriptor file{::open(path.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
        if (errno == EEXIST) return OwnerOnlyCreate::Exists;
        error = ErrnoText(errno);
        return OwnerOnlyCreate::Failed;
    }
    // The first system error, or 0.
    int failure = 0;
    // The umask takes bits away only; this says the mode whatever it is.
    if (fchmod(file.fd, 0600) != 0) failure = errno;
    // A write may take only part: of 10000 bytes with 4096 taken, the next starts at 4096 with
    // 5904 left.
    for (size_t done = 0; failure == 0 && done < content.size();) {
        const ssize_t n = ::write(file.fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as EIO, or the loop could spin without progress.
        if (n <= 0) failure = n < 0 ? errno : EIO;
        if (n > 0) done += static_cast<size_t>(n);
    }
    if (failure == 0 && fsync(file.fd) != 0) failure = errno;
    if (close(file.fd) != 0 && failure == 0) failure = errno;
    // The destructor must not close this number again: another open may have been given it by
    // then.
    file.fd = -1;
    if (failure != 0) {
        error = ErrnoText(failure);
        // A partial file left behind would make the next attempt report Exists.
        unlink(path.c_str());
        return OwnerOnlyCreate::Failed;
    }
    return OwnerOnlyCreate::Created;
}

}  // namespace prnctrl
