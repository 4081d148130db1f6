#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/device.h"
#include "platform/utf.h"

namespace prnctrl {

// A device opened for overlapped I/O: one OVERLAPPED record and event per direction, and a wake
// event per direction that ends a Wait early. The serial, parallel and USB devices derive from
// it to add their line settings and driver requests.
class Win32Device : public IDevice {
public:
    // Takes over handle, opened with FILE_FLAG_OVERLAPPED.
    explicit Win32Device(HANDLE handle);
    ~Win32Device() override;
    Win32Device(const Win32Device&) = delete;
    Win32Device& operator=(const Win32Device&) = delete;

    bool Valid() const;

    IoState StartRead(uint8_t* buffer, uint32_t length, uint32_t& transferred) override;
    IoState StartWrite(const uint8_t* buffer, uint32_t length, uint32_t& transferred) override;
    IoState Query(IoDir dir, uint32_t& transferred) override;
    IoState Wait(IoDir dir, uint32_t timeoutMs, uint32_t& transferred) override;
    void Wake(IoDir dir) override;
    void ClearWake(IoDir dir) override;
    void Cancel() override;
    void CancelRequest(IoDir dir, uint32_t& transferred) override;
    // A comm device: waits (bounded) until its output queue is empty; others FlushFileBuffers.
    bool Flush() override;
    // PurgeComm with all four flags, then ClearCommError.
    bool Purge() override;

    HANDLE Handle() const { return handle_; }
    // The path the trace names the device by.
    void SetName(std::string name) { name_ = std::move(name); }
    const std::string& Name() const { return name_; }

    // How long Flush waits for a comm device's output queue to drain.
    static constexpr DWORD kFlushLimitMs = 2000;
    // How long a driver request may take before it is cancelled.
    static constexpr DWORD kControlLimitMs = 5000;

protected:
    // DeviceIoControl with the request code, bounded by kControlLimitMs. outSize holds the
    // capacity on entry and the bytes returned on exit; ERROR_DEVICE_NOT_CONNECTED is
    // NotConnected.
    bool Control(DWORD code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t& outSize,
                 DeviceError& error);

private:
    struct Request {
        OVERLAPPED overlapped{};
        HANDLE event = nullptr;
        HANDLE wake = nullptr;
        bool active = false;
        const uint8_t* buffer = nullptr;  // what the trace shows of it
        DWORD length = 0;
        ULONGLONG start = 0;  // kept only while tracing
    };
    IoState Start(IoDir dir, BOOL started, DWORD n, uint32_t& transferred);
    // Waits for a cancelled request to finish so that its buffer is free again.
    DWORD Finish(Request& r);
    // A request that ended, in the trace.
    void TraceEnd(IoDir dir, const Request& r, bool ok, DWORD n, DWORD error) const;

    HANDLE handle_;
    std::string name_;
    Request requests_[2];
};

// Maps a Win32 error code to the device error the ports report.
DeviceError DeviceErrorFromWin32(DWORD error);

// Opens path exclusively for overlapped reading and writing; null (with the HANDLE-less error)
// when it does not open.
HANDLE OpenOverlappedHandle(const std::u16string& path, DeviceError& error);

// Opens path exclusively for overlapped reading and writing, as a device of type Device (a
// Win32Device or one derived from it).
template <typename Device = Win32Device>
std::unique_ptr<IDevice> OpenWin32Device(const std::u16string& path, DeviceError& error) {
    HANDLE handle = OpenOverlappedHandle(path, error);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto device = std::make_unique<Device>(handle);
    device->SetName(Utf16ToUtf8(path));
    if (!device->Valid()) {
        error = DeviceError::Other;
        return nullptr;
    }
    error = DeviceError::None;
    return device;
}

}  // namespace prnctrl
