#include <windows.h>

#include "platform/system.h"

namespace prnctrl {

namespace {

class Win32WritableFile final : public IWritableFile {
public:
    explicit Win32WritableFile(HANDLE handle) : handle_(handle) {}
    ~Win32WritableFile() override { CloseHandle(handle_); }
    Win32WritableFile(const Win32WritableFile&) = delete;
    Win32WritableFile& operator=(const Win32WritableFile&) = delete;

    bool Write(const uint8_t* data, uint32_t length, uint32_t& written) override {
        DWORD n = 0;
        const BOOL ok = WriteFile(handle_, data, length, &n, nullptr);
        written = n;
        return ok != FALSE;
    }

private:
    HANDLE handle_;
};

}  // namespace

std::unique_ptr<IWritableFile> SystemFileSystem::CreateAlways(const std::u16string& path) {
    if (path.empty()) return nullptr;
    const std::wstring name(path.begin(), path.end());
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32WritableFile>(h);
}

}  // namespace prnctrl
