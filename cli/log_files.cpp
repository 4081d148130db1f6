#include "cli/log_files.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/utf.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace prnctrl::cli {

namespace {

#ifdef _WIN32
std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string message;
    if (n > 0 && text != nullptr) message.assign(text, text + n);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() &&
           (message.back() == u'\n' || message.back() == u'\r' || message.back() == u'.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : Utf16ToUtf8(message);
}

FileIdentity IdentityOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return {};
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            true};
}

class CheckedFile final : public IWritableFile {
public:
    CheckedFile(HANDLE h, std::shared_ptr<std::string> error) : h_(h), error_(std::move(error)) {}
    ~CheckedFile() override { CloseHandle(h_); }
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    bool Write(const uint8_t* data, uint32_t length, uint32_t& written) override {
        DWORD n = 0;
        const BOOL ok = WriteFile(h_, data, length, &n, nullptr);
        written = n;
        if (!ok && error_->empty()) *error_ = SystemMessage(GetLastError());
        return ok != FALSE;
    }

private:
    HANDLE h_;
    std::shared_ptr<std::string> error_;
};
#else
class CheckedFile final : public IWritableFile {
public:
    CheckedFile(int fd, std::shared_ptr<std::string> error) : fd_(fd), error_(std::move(error)) {}
    ~CheckedFile() override {
        if (close(fd_) != 0 && error_->empty()) *error_ = ErrnoText(errno);
    }
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    bool Write(const uint8_t* data, uint32_t length, uint32_t& written) override {
        written = 0;
        ssize_t n;
        do {
            n = ::write(fd_, data, length);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (error_->empty()) *error_ = ErrnoText(errno);
            return false;
        }
        written = static_cast<uint32_t>(n);
        return true;
    }

private:
    int fd_;
    std::shared_ptr<std::string> error_;
};
#endif

}  // namespace

std::string ErrnoText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

#ifdef _WIN32
FileIdentity IdentityOf(const std::string& path) {
    const std::u16string name = Utf8ToUtf16(path);
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    const FileIdentity id = IdentityOfHandle(h);
    CloseHandle(h);
    return id;
}

std::unique_ptr<IWritableFile> LogFiles::CreateAlways(const std::u16string& path) {
    openError_.clear();
    if (path.empty()) return nullptr;
    // A reparse point (a symbolic link or a junction) is opened itself, and refused.
    HANDLE h =
        CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        openError_ = SystemMessage(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        openError_ = "it is a symbolic link or another reparse point";
    } else if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) {
        openError_ = "it is not a regular file or a character device";
    } else if (avoid_.known && type == FILE_TYPE_DISK) {
        const FileIdentity id = IdentityOfHandle(h);
        if (id.known && id.device == avoid_.device && id.file == avoid_.file) {
            openError_ = "it is the script being run";
        }
    }
    if (openError_.empty() && type == FILE_TYPE_DISK && !SetEndOfFile(h)) {
        openError_ = SystemMessage(GetLastError());
    }
    if (!openError_.empty()) {
        CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<CheckedFile>(h, writeError_);
}
#else
FileIdentity IdentityOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

std::unique_ptr<IWritableFile> LogFiles::CreateAlways(const std::u16string& path) {
    openError_.clear();
    if (path.empty()) return nullptr;
    const std::string name = Utf16ToUtf8(path);
    // Not truncated yet: the checks come first.
    const int fd = ::open(
        name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int e = errno;
        openError_ = e == ELOOP ? "it is a symbolic link"
                     : e == ENXIO
                         ? "it is not a regular file or a character device (a FIFO no one reads?)"
                         : ErrnoText(e);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        openError_ = ErrnoText(errno);
    } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
        openError_ = "it is not a regular file or a character device";
    } else if (avoid_.known && static_cast<uint64_t>(st.st_dev) == avoid_.device &&
               static_cast<uint64_t>(st.st_ino) == avoid_.file) {
        openError_ = "it is the script being run";
    } else if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        openError_ = ErrnoText(errno);
    } else {
        // Writes may block again, as they would on any log.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            openError_ = ErrnoText(errno);
        }
    }
    if (!openError_.empty()) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<CheckedFile>(fd, writeError_);
}
#endif

}  // namespace prnctrl::cli
