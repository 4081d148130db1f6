#include "platform/owner_only.h"

#include <windows.h>

#include <system_error>

#include "platform/win32/system_message.h"

namespace prnctrl {

namespace {

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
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
    // The folder keeps the access list it inherits from the user's profile.
    if (!std::filesystem::is_directory(path, ec)) {
        error = path.string() + " is not a folder";
        return false;
    }
    return true;
}

OwnerOnlyRead ReadOwnerOnlyFile(const std::filesystem::path& path, size_t maxBytes) {
    OwnerOnlyRead r;
    // The reparse point itself, never what it leads to.
    Handle file{CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
            r.problem = OwnerOnlyProblem::Missing;
        } else {
            r.problem = OwnerOnlyProblem::Unreadable;
            r.detail = SystemMessage(e);
        }
        return r;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.h, &info)) {
        r.problem = OwnerOnlyProblem::Unreadable;
        r.detail = SystemMessage(GetLastError());
        return r;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        r.problem = OwnerOnlyProblem::SymbolicLink;
        return r;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        GetFileType(file.h) != FILE_TYPE_DISK) {
        r.problem = OwnerOnlyProblem::NotRegular;
        return r;
    }
    const uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > maxBytes) {
        r.problem = OwnerOnlyProblem::TooLarge;
        r.size = size;
        return r;
    }
    r.content.resize(static_cast<size_t>(size));
    DWORD got = 0;
    if (size > 0 && (!ReadFile(file.h, r.content.data(), static_cast<DWORD>(size), &got, nullptr) ||
                     got != size)) {
        r.problem = OwnerOnlyProblem::Unreadable;
        r.detail = SystemMessage(GetLastError());
        r.content.clear();
    }
    return r;
}

OwnerOnlyCreate CreateOwnerOnlyFile(const std::filesystem::path& path, const std::string& content,
                                    std::string& error) {
    // CREATE_NEW fails on any name that is there; a link there is not followed to make its target.
    Handle file{CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return OwnerOnlyCreate::Exists;
        error = SystemMessage(e);
        return OwnerOnlyCreate::Failed;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file.h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size() && FlushFileBuffers(file.h);
    if (!ok) {
        error = SystemMessage(GetLastError());
        CloseHandle(file.h);
        file.h = INVALID_HANDLE_VALUE;
        DeleteFileW(path.wstring().c_str());
        return OwnerOnlyCreate::Failed;
    }
    return OwnerOnlyCreate::Created;
}

}  // namespace prnctrl
