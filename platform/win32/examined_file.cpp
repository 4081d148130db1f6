/*
 * Opens an output file without changing what it holds, so that its kind and identity can be
 * examined before anything is overwritten. OpenExamined wraps the handle in a Win32ExaminedFile,
 * which owns and closes it; Prepare then empties a disk file and must come before the first Write.
 * IdentityOf gives the same kind of identity for a path, so the two can be compared.
 */
#include <windows.h>

#include "platform/system.h"
#include "platform/utf.h"

namespace prnctrl {

namespace {

// The system's text for an error code, without its line end and final full stop.
std::string SystemMessage(DWORD code) {
    // The system allocates the text and stores its address here, hence the cast below and the
    // LocalFree.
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
    // The two 32-bit halves make one 64-bit index: high 1 and low 2 give 0x100000002. Indexes are
    // unique only within a volume, so the serial number goes with it.
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            true};
}

class Win32ExaminedFile final : public IExaminedFile {
public:
    explicit Win32ExaminedFile(HANDLE h) : h_(h), type_(GetFileType(h)) {}
    ~Win32ExaminedFile() override { CloseHandle(h_); }
    Win32ExaminedFile(const Win32ExaminedFile&) = delete;
    Win32ExaminedFile& operator=(const Win32ExaminedFile&) = delete;

    FileKind Kind() const override {
        BY_HANDLE_FILE_INFORMATION info;
        // Attributes are asked of disk files alone; this test must precede the Regular one, as a
        // reparse point is of disk type too.
        if (type_ == FILE_TYPE_DISK && GetFileInformationByHandle(h_, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return FileKind::ReparsePoint;
        }
        if (type_ == FILE_TYPE_DISK) return FileKind::Regular;
        if (type_ == FILE_TYPE_CHAR) return FileKind::CharacterDevice;
        return FileKind::Other;
    }

    FileIdentity Identity() const override {
        // A console or pipe has no file index, so its identity stays unknown.
        return type_ == FILE_TYPE_DISK ? IdentityOfHandle(h_) : FileIdentity{};
    }

    bool Prepare(const std::shared_ptr<std::string>& errors, std::string& error) override {
        // Just opened, so the end set here is the start.
        if (type_ == FILE_TYPE_DISK && !SetEndOfFile(h_)) {
            error = SystemMessage(GetLastError());
            return false;
        }
        errors_ = errors;
        return true;
    }

    bool Write(const uint8_t* data, uint32_t length, uint32_t& written) override {
        DWORD n = 0;
        const BOOL ok = WriteFile(h_, data, length, &n, nullptr);
        written = n;
        // The first failure's text is kept; later ones do not replace it.
        if (!ok && errors_ && errors_->empty()) *errors_ = SystemMessage(GetLastError());
        return ok != FALSE;
    }

private:
    HANDLE h_;
    DWORD type_;
    std::shared_ptr<std::string> errors_;
};

}  // namespace

std::unique_ptr<IExaminedFile> SystemFileSystem::OpenExamined(const std::u16string& path,
                                                                FileKind& kind,
                                                                std::string& error) {
    // The open below creates a missing file and keeps an existing one's contents. While the handle
    // lives, others can open the file for reading but not for writing.
    kind = FileKind::Other;
    // A reparse point (a symbolic link or a junction) is opened itself.
    HANDLE h =
        CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = SystemMessage(GetLastError());
        return nullptr;
    }
    auto file = std::make_unique<Win32ExaminedFile>(h);
    kind = file->Kind();
    return file;
}

FileIdentity IdentityOf(const std::string& path) {
    const std::u16string name = Utf8ToUtf16(path);
    // Access 0 asks for neither reading nor writing, enough for the identity. The backup flag lets
    // a directory open as well, and links are followed here.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    const FileIdentity id = IdentityOfHandle(h);
    CloseHandle(h);
    return id;
}

}  // namespace prnctrl
