#include <windows.h>

#include <random>

#include "platform/device_names.h"
#include "platform/system.h"

namespace prnctrl {

namespace {

FileIdentity IdentityOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return {};
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            true};
}

class Win32WritableFile final : public IWritableFile {
public:
    explicit Win32WritableFile(HANDLE handle) : handle_(handle) {}
    ~Win32WritableFile() override { CloseHandle(handle_); }
    Win32WritableFile(const Win32WritableFile&) = delete;
    Win32WritableFile& operator=(const Win32WritableFile&) = delete;

    // written is set on failure too, so it must be read together with the result.
    bool Write(const uint8_t* data, uint32_t length, uint32_t& written) override {
        DWORD n = 0;
        const BOOL ok = WriteFile(handle_, data, length, &n, nullptr);
        written = n;
        return ok != FALSE;
    }

private:
    HANDLE handle_;
};

class Win32ReadableFile final : public IReadableFile {
public:
    explicit Win32ReadableFile(HANDLE handle) : handle_(handle) {}
    ~Win32ReadableFile() override { CloseHandle(handle_); }
    Win32ReadableFile(const Win32ReadableFile&) = delete;
    Win32ReadableFile& operator=(const Win32ReadableFile&) = delete;

    bool Size(uint64_t& size) override {
        LARGE_INTEGER n{};
        if (!GetFileSizeEx(handle_, &n)) return false;
        size = static_cast<uint64_t>(n.QuadPart);
        return true;
    }

    // At the end of the file this succeeds with got equal to 0, so a read loop has to stop on that
    // and not wait for false.
    bool Read(uint8_t* data, uint32_t length, uint32_t& got) override {
        DWORD n = 0;
        const BOOL ok = ReadFile(handle_, data, length, &n, nullptr);
        got = n;
        return ok != FALSE;
    }

    FileIdentity Identity() const override { return IdentityOfHandle(handle_); }

private:
    HANDLE handle_;
};

// New content in a file beside the target, moved over it on Commit.
class Win32ReplacementFile final : public IReplacementFile {
public:
    Win32ReplacementFile(HANDLE handle, std::wstring temp, std::wstring target)
        : handle_(handle), temp_(std::move(temp)), target_(std::move(target)) {}
    // The handle was opened without sharing, so it must be closed before the file can be deleted.
    // After a successful Commit the temporary name no longer belongs to this object and is left
    // alone.
    ~Win32ReplacementFile() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        if (!committed_) DeleteFileW(temp_.c_str());
    }
    Win32ReplacementFile(const Win32ReplacementFile&) = delete;
    Win32ReplacementFile& operator=(const Win32ReplacementFile&) = delete;

    bool Write(const uint8_t* data, uint32_t length, uint32_t& written) override {
        written = 0;
        if (handle_ == INVALID_HANDLE_VALUE) return false;
        DWORD n = 0;
        const BOOL ok = WriteFile(handle_, data, length, &n, nullptr);
        written = n;
        return ok != FALSE;
    }

    // Works once: the handle is closed whatever the outcome, and later calls to Write or Commit
    // return false.
    bool Commit() override {
        if (handle_ == INVALID_HANDLE_VALUE) return false;
        // On the disk before the move, so that a crash leaves the old content or the new.
        const bool flushed = FlushFileBuffers(handle_) != FALSE;
        // The move would fail with a sharing violation while this exclusive handle is open.
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        // Content that may not have reached the disk must not replace the target; committed_ stays
        // false and the destructor deletes the temporary file.
        if (!flushed) return false;
        committed_ = MoveFileExW(temp_.c_str(), target_.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
        return committed_;
    }

private:
    HANDLE handle_;
    std::wstring temp_;
    std::wstring target_;
    bool committed_ = false;
};

// A file name that the system can take: not empty, without an embedded null, which would
// silently name another file, and no device name, which would open the device.
bool Nameable(const std::u16string& path) {
    return !path.empty() && path.find(u'\0') == std::u16string::npos && !IsWindowsDeviceName(path);
}

// A name longer than MAX_PATH reaches the file system only in the \\?\ form of an absolute
// drive path.
std::wstring Reachable(const std::wstring& name) {
    if (name.size() < MAX_PATH || name.size() < 3 || name[1] != L':' || name[2] != L'\\') {
        return name;
    }
    return L"\\\\?\\" + name;
}

}  // namespace

std::unique_ptr<IWritableFile> SystemFileSystem::CreateAlways(const std::u16string& path,
                                                              const FileIdentity& keep) {
    if (!Nameable(path)) return nullptr;
    const std::wstring name(path.begin(), path.end());
    // Opened as it is and emptied only once it is known not to be the file to keep.
    HANDLE h =
        CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (SameFile(keep, IdentityOfHandle(h)) ||
        (GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h))) {
        CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<Win32WritableFile>(h);
}

}  // namespace prnctrl

namespace prnctrl {

std::unique_ptr<IReadableFile> SystemFileSystem::OpenExisting(const std::u16string& path,
                                                              FileSharing sharing) {
    if (!Nameable(path)) return nullptr;
    const std::wstring name(path.begin(), path.end());
    // Reading while others read (the settings file and the firmware image), while others also
    // write (a download of the log), or with the file to ourselves and write-through (the size
    // query).
    const bool shared = sharing != FileSharing::None;
    const DWORD share = sharing == FileSharing::Any
                            ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                            : (shared ? FILE_SHARE_READ : 0);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           shared ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32ReadableFile>(h);
}

std::unique_ptr<IReplacementFile> SystemFileSystem::CreateReplacement(const std::u16string& path) {
    if (!Nameable(path)) return nullptr;
    const std::wstring target(path.begin(), path.end());
    const DWORD attributes = GetFileAttributesW(target.c_str());
    // A directory is refused here, since otherwise the failure would show only in Commit, after
    // all the content was written. A target that does not exist yet is accepted.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return nullptr;
    }
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder =
        slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        wchar_t suffix[16];
        // The remainder keeps six digits: 1234567 becomes ~234567.tmp and 42 becomes ~000042.tmp,
        // 11 characters plus the null.
        swprintf(suffix, 16, L"~%06u.tmp", static_cast<unsigned>(random() % 1000000));
        const std::wstring temp = Reachable(folder + suffix);
        // CREATE_NEW fails if the name is taken, so another file is never overwritten. Only that
        // error leads to another try, up to 16 in all.
        HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            return std::make_unique<Win32ReplacementFile>(h, temp, Reachable(target));
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return nullptr;
    }
    return nullptr;
}

}  // namespace prnctrl
