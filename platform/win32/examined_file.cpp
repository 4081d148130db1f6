/*
 * Opens a file or the process's standard input on Windows and wraps the handle in an object that
 * can be examined before it is used. OpenExamined and StandardInput build that object and report
 * its Kind at once. A file opened for writing keeps its old content until Prepare cuts it, so its
 * kind and identity can be looked at first. ReadAll and ReadLine take the input in order and look
 * at the stop latch before each read, while ReadAt goes by offset. IdentityOf makes the same kind
 * of identity from a path, for comparing with that of an open file.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/device_names.h"
#include "platform/stop_latch.h"
#include "platform/system.h"
#include "platform/utf.h"
#include "platform/win32/system_message.h"

namespace prnctrl {

namespace {

// The most that ReadAll asks of one ReadFile call.
constexpr DWORD kReadChunk = 64 * 1024;
// How often a wait on a pipe looks whether more came: a pipe opened without overlapped I/O
// offers nothing to wait on.
constexpr DWORD kPipeLookMs = 20;

// The reason an open failed, in the words prnctl uses on every system for the common ones.
std::string OpenFailure(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ErrnoText(ENOENT);
        case ERROR_ACCESS_DENIED:
            return ErrnoText(EACCES);
        default:
            return SystemMessage(code);
    }
}

// Volume serial number and file index together tell one file from another, whatever path led to
// it. The high half is widened to 64 bits before the shift: high 1 and low 2 give 0x100000002. The
// identity stays unknown when the system does not tell.
FileIdentity IdentityOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return {};
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            true};
}

// Owns the handle and closes it. The handle's type is read once, on construction, and decides in
// the methods below how a disk file, a pipe or a console is treated.
class Win32ExaminedFile final : public IExaminedFile {
public:
    explicit Win32ExaminedFile(HANDLE h) : h_(h), type_(GetFileType(h)) {}
    ~Win32ExaminedFile() override { CloseHandle(h_); }
    Win32ExaminedFile(const Win32ExaminedFile&) = delete;
    Win32ExaminedFile& operator=(const Win32ExaminedFile&) = delete;

    FileKind Kind() const override {
        BY_HANDLE_FILE_INFORMATION info;
        if (type_ == FILE_TYPE_DISK && GetFileInformationByHandle(h_, &info)) {
            // Asked before the directory attribute, because a junction carries both and would
            // otherwise pass for a plain folder.
            if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                return FileKind::ReparsePoint;
            }
            if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Directory;
        }
        // A disk handle whose attributes cannot be read also ends up here.
        if (type_ == FILE_TYPE_DISK) return FileKind::Regular;
        if (type_ == FILE_TYPE_CHAR) return FileKind::CharacterDevice;
        if (type_ == FILE_TYPE_PIPE) return FileKind::Pipe;
        return FileKind::Other;
    }

    FileIdentity Identity() const override {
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
        // Keeps the text of the first failure only, since later writes often fail as a consequence
        // of it.
        if (!ok && errors_ && errors_->empty()) *errors_ = SystemMessage(GetLastError());
        return ok != FALSE;
    }

    // Reads to the end of the input. The text is filled only with Done; every other outcome leaves
    // it empty, and Failed also sets error.
    InputRead ReadAll(size_t limit, const StopLatch* stop, std::string& text,
                      std::string& error) override {
        text.clear();
        uint64_t size = 0;
        // Refuses a large file before reading it. The check in the loop is still needed: a pipe
        // has no size here, and a file can grow meanwhile.
        if (type_ == FILE_TYPE_DISK && Size(size) && size > limit) return InputRead::TooLarge;
        std::string chunk(kReadChunk, '\0');
        for (;;) {
            if (Raised(stop)) return Ended(text, InputRead::Stopped);
            DWORD want = kReadChunk;
            if (type_ == FILE_TYPE_PIPE) {
                DWORD available = 0;
                // Looks before reading, because ReadFile on an empty pipe would block and the stop
                // latch would go unseen.
                if (!PeekNamedPipe(h_, nullptr, 0, nullptr, &available, nullptr)) {
                    const DWORD e = GetLastError();
                    // The writer closed its end, which is how a pipe's input ends.
                    if (e == ERROR_BROKEN_PIPE) return InputRead::Done;
                    error = SystemMessage(e);
                    return Ended(text, InputRead::Failed);
                }
                if (available == 0) {
                    // With a handle from the latch the pause can end early on a stop; without one
                    // it lasts the full interval. Either way the loop begins again with the stop
                    // check.
                    if (stop != nullptr && stop->WaitHandle() != -1) {
                        WaitForSingleObject(reinterpret_cast<HANDLE>(stop->WaitHandle()),
                                            kPipeLookMs);
                    } else {
                        Sleep(kPipeLookMs);
                    }
                    continue;
                }
                // Asks for no more than is there, so that the read need not wait. With 100000
                // bytes available it takes 65536 and leaves the rest to the next round.
                want = std::min(available, kReadChunk);
            }
            DWORD n = 0;
            if (!ReadFile(h_, chunk.data(), want, &n, nullptr)) {
                const DWORD e = GetLastError();
                if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return InputRead::Done;
                // A console read that Ctrl-C ended.
                if (Raised(stop)) return Ended(text, InputRead::Stopped);
                error = SystemMessage(e);
                return Ended(text, InputRead::Failed);
            }
            if (n == 0) {
                // A console gives 0 bytes for Ctrl-Z; a file at its end.
                if (type_ == FILE_TYPE_CHAR && Raised(stop)) return Ended(text, InputRead::Stopped);
                return InputRead::Done;
            }
            // Input of exactly limit bytes passes: with a limit of 10 and 8 bytes held, 2 more are
            // taken but 3 are refused.
            if (text.size() + n > limit) return Ended(text, InputRead::TooLarge);
            text.append(chunk.data(), n);
        }
    }

    // Reads one byte at a time, so that whatever follows the line stays in the input for the next
    // call. With Done, eof is set only when the input ended before any byte came: a last line
    // without a newline is returned first, and the call after it reports the end.
    InputRead ReadLine(size_t limit, const StopLatch* stop, std::string& line, bool& eof) override {
        line.clear();
        eof = false;
        for (;;) {
            if (Raised(stop)) return Ended(line, InputRead::Stopped);
            if (type_ == FILE_TYPE_PIPE) {
                DWORD available = 0;
                if (!PeekNamedPipe(h_, nullptr, 0, nullptr, &available, nullptr)) {
                    eof = line.empty();
                    return GetLastError() == ERROR_BROKEN_PIPE ? InputRead::Done
                                                               : Ended(line, InputRead::Failed);
                }
                if (available == 0) {
                    if (stop != nullptr && stop->WaitHandle() != -1) {
                        WaitForSingleObject(reinterpret_cast<HANDLE>(stop->WaitHandle()),
                                            kPipeLookMs);
                    } else {
                        Sleep(kPipeLookMs);
                    }
                    continue;
                }
            }
            char c = 0;
            DWORD n = 0;
            if (!ReadFile(h_, &c, 1, &n, nullptr)) {
                // Taken before the latch is asked, so that no call in between can replace the
                // error code.
                const DWORD e = GetLastError();
                if (Raised(stop)) return Ended(line, InputRead::Stopped);
                if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) {
                    eof = line.empty();
                    return InputRead::Done;
                }
                return Ended(line, InputRead::Failed);
            }
            if (n == 0) {
                if (Raised(stop)) return Ended(line, InputRead::Stopped);
                eof = line.empty();
                return InputRead::Done;
            }
            // Tested before the limit, so a line of exactly limit bytes is accepted. The newline
            // is dropped; a carriage return before it stays in the line.
            if (c == '\n') return InputRead::Done;
            if (line.size() >= limit) return Ended(line, InputRead::TooLarge);
            line.push_back(c);
        }
    }

    // Reading at or past the end is a success with got at 0; false means a real failure.
    bool ReadAt(uint64_t offset, uint8_t* data, uint32_t length, uint32_t& got) override {
        got = 0;
        OVERLAPPED at{};
        // The offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!ReadFile(h_, data, length, &n, &at)) return GetLastError() == ERROR_HANDLE_EOF;
        got = n;
        return true;
    }

    // Only a disk file has a size; otherwise size is left as it was.
    bool Size(uint64_t& size) const override {
        LARGE_INTEGER n{};
        if (type_ != FILE_TYPE_DISK || !GetFileSizeEx(h_, &n)) return false;
        size = static_cast<uint64_t>(n.QuadPart);
        return true;
    }

private:
    static bool Raised(const StopLatch* stop) { return stop != nullptr && stop->Raised(); }
    // Drops what was read so far, so that a caller cannot take part of an input for the whole.
    static InputRead Ended(std::string& text, InputRead how) {
        text.clear();
        return how;
    }

    HANDLE h_;
    DWORD type_;
    std::shared_ptr<std::string> errors_;
};

}  // namespace

std::unique_ptr<IExaminedFile> SystemFileSystem::OpenExamined(const std::u16string& path,
                                                              FileAccess access, FileKind& kind,
                                                              std::string& error) {
    kind = FileKind::Other;
    // CreateFileW stops at the first null, so a path with one inside would open a different,
    // shorter name.
    if (path.empty() || path.find(u'\0') != std::u16string::npos) {
        error = SystemMessage(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Opening a device name reaches the device (a serial line's signals change on the open).
    if (IsWindowsDeviceName(path)) {
        kind = FileKind::CharacterDevice;
        error = "it names a device, not a file";
        return nullptr;
    }
    const auto* name = reinterpret_cast<const wchar_t*>(path.c_str());
    // A file read may be written by others meanwhile (a log the control keeps); folders open too,
    // so that they can be told. A reparse point (a symbolic link or a junction) is opened itself
    // for writing.
    HANDLE h = access == FileAccess::Read
                   ? CreateFileW(name, GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                   : CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved first, because GetFileAttributesW may overwrite it. The attributes are needed
        // because a folder opened for writing fails with a plain access error, which would not
        // tell the user why.
        const DWORD e = GetLastError();
        const DWORD attributes = GetFileAttributesW(name);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = FileKind::Directory;
        }
        error = kind == FileKind::Directory ? "is a directory" : OpenFailure(e);
        return nullptr;
    }
    // From here on the object owns the handle and closes it on every path.
    auto file = std::make_unique<Win32ExaminedFile>(h);
    kind = file->Kind();
    return file;
}

std::unique_ptr<IExaminedFile> SystemFileSystem::StandardInput(FileKind& kind, std::string& error) {
    kind = FileKind::Other;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE copy = nullptr;
    // The object closes its handle when it goes, so it gets a duplicate and the process's own
    // input stays open.
    if (in == nullptr || in == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        // A null handle means the process has no standard input; GetStdHandle sets no error code
        // for that.
        error = SystemMessage(in == nullptr ? ERROR_INVALID_HANDLE : GetLastError());
        return nullptr;
    }
    auto file = std::make_unique<Win32ExaminedFile>(copy);
    kind = file->Kind();
    return file;
}

FileIdentity IdentityOf(const std::string& path) {
    const std::u16string name = Utf8ToUtf16(path);
    if (IsWindowsDeviceName(name)) return {};
    // Access 0 asks for the file's metadata only, so the open works even while another program
    // holds the file without sharing it. The backup flag lets folders open too. Links are
    // followed, so the identity is that of their target.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    const FileIdentity id = IdentityOfHandle(h);
    CloseHandle(h);
    return id;
}

}  // namespace prnctrl
