#include "platform/win32/win32_device.h"

#include <memory>
#include <string>

#include "platform/trace.h"

namespace prnctrl {

DeviceError DeviceErrorFromWin32(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return DeviceError::None;
        // The parallel driver's word for a printer that is off line: its requests count as
        // sent. Nothing else may read as that.
        case ERROR_DEVICE_NOT_CONNECTED:
            return DeviceError::NotConnected;
        case ERROR_ACCESS_DENIED:
            return DeviceError::AccessDenied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return DeviceError::Busy;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return DeviceError::NotSupported;
        // No such device (any more): a port that vanished, or a name that names nothing.
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_GEN_FAILURE:
        case ERROR_BAD_COMMAND:
            return DeviceError::Gone;
        default:
            return DeviceError::Other;
    }
}

Win32Device::Win32Device(HANDLE handle) : handle_(handle) {
    for (Request& r : requests_) {
        r.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        r.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
}

Win32Device::~Win32Device() {
    Win32Device::Cancel();
    for (Request& r : requests_) {
        if (r.event != nullptr) CloseHandle(r.event);
        if (r.wake != nullptr) CloseHandle(r.wake);
    }
    if (handle_ != INVALID_HANDLE_VALUE) {
        const bool ok = CloseHandle(handle_) != FALSE;
        TraceCall(ok, "CloseHandle(%s) = %s", name_.c_str(),
                  TraceResult(ok, static_cast<int>(GetLastError())).c_str());
    }
}

bool Win32Device::Valid() const {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    for (const Request& r : requests_) {
        if (r.event == nullptr || r.wake == nullptr) return false;
    }
    return true;
}

void Win32Device::TraceEnd(IoDir dir, const Request& r, bool ok, DWORD n, DWORD error) const {
    const char* call = dir == IoDir::Read ? "ReadFile" : "WriteFile";
    const long long ms = r.start != 0 ? static_cast<long long>(GetTickCount64() - r.start) : -1;
    const std::string shown =
        n != 0 && Tracing(TraceLevel::Transfers) ? ": " + TraceBytes(r.buffer, n) : std::string();
    if (ok) {
        TraceLine("%s(%s, %lu) = %lu in %lld ms%s", call, name_.c_str(), r.length, n, ms,
                  shown.c_str());
    } else {
        TraceLine("%s(%s, %lu) = %s after %lu bytes%s", call, name_.c_str(), r.length,
                  TraceResult(false, static_cast<int>(error)).c_str(), n, shown.c_str());
    }
}

IoState Win32Device::Start(IoDir dir, BOOL started, DWORD n, uint32_t& transferred) {
    Request& r = requests_[static_cast<int>(dir)];
    if (started) {
        // Completed at once; the record still holds the count.
        DWORD done = n;
        if (GetOverlappedResult(handle_, &r.overlapped, &done, FALSE)) n = done;
        transferred = n;
        if (Tracing(TraceLevel::Transfers)) TraceEnd(dir, r, true, n, 0);
        return IoState::Done;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        r.active = true;
        return IoState::Pending;
    }
    if (Tracing(TraceLevel::Errors)) TraceEnd(dir, r, false, 0, error);
    return IoState::Failed;
}

IoState Win32Device::StartRead(uint8_t* buffer, uint32_t length, uint32_t& transferred) {
    Request& r = requests_[0];
    if (r.active) return IoState::Failed;
    r.overlapped = OVERLAPPED{};
    r.overlapped.hEvent = r.event;
    r.buffer = buffer;
    r.length = length;
    if (Tracing(TraceLevel::Errors)) r.start = GetTickCount64();
    ResetEvent(r.event);
    DWORD n = 0;
    const BOOL ok = ReadFile(handle_, buffer, length, &n, &r.overlapped);
    return Start(IoDir::Read, ok, n, transferred);
}

IoState Win32Device::StartWrite(const uint8_t* buffer, uint32_t length, uint32_t& transferred) {
    Request& r = requests_[1];
    if (r.active) return IoState::Failed;
    r.overlapped = OVERLAPPED{};
    r.overlapped.hEvent = r.event;
    r.buffer = buffer;
    r.length = length;
    if (Tracing(TraceLevel::Errors)) r.start = GetTickCount64();
    ResetEvent(r.event);
    DWORD n = 0;
    const BOOL ok = WriteFile(handle_, buffer, length, &n, &r.overlapped);
    return Start(IoDir::Write, ok, n, transferred);
}

IoState Win32Device::Query(IoDir dir, uint32_t& transferred) {
    Request& r = requests_[static_cast<int>(dir)];
    if (!r.active) return IoState::Failed;
    DWORD n = 0;
    if (GetOverlappedResult(handle_, &r.overlapped, &n, FALSE)) {
        r.active = false;
        transferred = n;
        if (Tracing(TraceLevel::Transfers)) TraceEnd(dir, r, true, n, 0);
        return IoState::Done;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return IoState::Pending;
    r.active = false;
    if (Tracing(error == ERROR_OPERATION_ABORTED ? TraceLevel::Transfers : TraceLevel::Errors)) {
        TraceEnd(dir, r, false, n, error);
    }
    // Ended by a purge (PurgeComm's abort flags), with the bytes it had moved.
    if (error == ERROR_OPERATION_ABORTED) {
        transferred = n;
        return IoState::Aborted;
    }
    return IoState::Failed;
}

IoState Win32Device::Wait(IoDir dir, uint32_t timeoutMs, uint32_t& transferred) {
    Request& r = requests_[static_cast<int>(dir)];
    if (!r.active) return IoState::Failed;
    const HANDLE events[2] = {r.event, r.wake};
    // Ends on the completion, on a Wake, or at the time limit; either way the record says
    // where the request stands.
    WaitForMultipleObjects(2, events, FALSE, timeoutMs);
    return Query(dir, transferred);
}

void Win32Device::Wake(IoDir dir) {
    SetEvent(requests_[static_cast<int>(dir)].wake);
}

void Win32Device::ClearWake(IoDir dir) {
    ResetEvent(requests_[static_cast<int>(dir)].wake);
}

DWORD Win32Device::Finish(Request& r) {
    DWORD n = 0;
    if (!r.active) return 0;
    // After CancelIoEx the request ends promptly; wait for that so the buffer is free. A
    // cancelled request fails, but its count still tells what had moved.
    GetOverlappedResult(handle_, &r.overlapped, &n, TRUE);
    r.active = false;
    return n;
}

void Win32Device::Cancel() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    // CancelIoEx reaches requests that the reader and writer threads started, which CancelIo
    // (calling thread only) would miss.
    CancelIoEx(handle_, nullptr);
    for (Request& r : requests_) Finish(r);
}

void Win32Device::CancelRequest(IoDir dir, uint32_t& transferred) {
    Request& r = requests_[static_cast<int>(dir)];
    transferred = 0;
    if (!r.active) return;
    CancelIoEx(handle_, &r.overlapped);
    transferred = Finish(r);
}

bool Win32Device::Flush() {
    // On a comm device FlushFileBuffers can block for good while flow control holds the line,
    // and the writer thread flushes while it is paused: wait for the output queue a bounded
    // time instead. Other devices flush as usual.
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(handle_, &errors, &stat)) return FlushFileBuffers(handle_) != FALSE;
    const ULONGLONG deadline = GetTickCount64() + kFlushLimitMs;
    while (stat.cbOutQue != 0) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(5);
        if (!ClearCommError(handle_, &errors, &stat)) return false;
    }
    return true;
}

bool Win32Device::Purge() {
    const BOOL purged = PurgeComm(handle_, 0x0F);
    // Every command exchange purges: the result text is made only when it is traced.
    if (Tracing(purged ? TraceLevel::Calls : TraceLevel::Errors)) {
        TraceCall(purged != FALSE, "PurgeComm(%s, all) = %s", name_.c_str(),
                  TraceResult(purged != FALSE, static_cast<int>(GetLastError())).c_str());
    }
    DWORD errors = 0;
    const BOOL cleared = ClearCommError(handle_, &errors, nullptr);
    // Aborted requests are seen as aborted by the next Query of their owner.
    return purged && cleared;
}

bool Win32Device::Control(DWORD code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                          uint32_t& outSize, DeviceError& error) {
    // The handle is overlapped, so the request gets a record of its own and a bounded wait.
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) {
        error = DeviceError::Other;
        outSize = 0;
        return false;
    }
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(handle_, code, const_cast<uint8_t*>(in), inSize, out, outSize,
                              &returned, &overlapped);
    DWORD result = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && result == ERROR_IO_PENDING) {
        if (WaitForSingleObject(overlapped.hEvent, kControlLimitMs) != WAIT_OBJECT_0) {
            CancelIoEx(handle_, &overlapped);
        }
        ok = GetOverlappedResult(handle_, &overlapped, &returned, TRUE);
        result = ok ? ERROR_SUCCESS : GetLastError();
    } else if (ok) {
        GetOverlappedResult(handle_, &overlapped, &returned, FALSE);
    }
    CloseHandle(overlapped.hEvent);
    if (Tracing(ok ? TraceLevel::Calls : TraceLevel::Errors)) {
        TraceCall(ok != FALSE, "DeviceIoControl(%s, 0x%08lX, %lu bytes in) = %s, %lu bytes%s%s",
                  name_.c_str(), static_cast<unsigned long>(code),
                  static_cast<unsigned long>(inSize),
                  TraceResult(ok != FALSE, static_cast<int>(result)).c_str(), ok ? returned : 0UL,
                  ok && returned != 0 && Tracing(TraceLevel::Transfers) ? ": " : "",
                  ok && Tracing(TraceLevel::Transfers) ? TraceBytes(out, returned).c_str() : "");
    }
    outSize = ok ? returned : 0;
    error = DeviceErrorFromWin32(result);
    return ok != FALSE;
}

HANDLE OpenOverlappedHandle(const std::u16string& path, DeviceError& error) {
    const std::wstring name(path.begin(), path.end());
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    const DWORD code = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    TraceCall(code == ERROR_SUCCESS, "CreateFileW(%s) = %s", Utf16ToUtf8(path).c_str(),
              TraceResult(code == ERROR_SUCCESS, static_cast<int>(code)).c_str());
    if (handle == INVALID_HANDLE_VALUE) {
        error = DeviceErrorFromWin32(code);
        if (error == DeviceError::None) error = DeviceError::Other;
    }
    return handle;
}

}  // namespace prnctrl
