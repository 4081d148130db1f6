// Serial lines on Win32: the communications configuration (COMMCONFIG with its DCB), the
// driver time-outs, and the DTR and DSR modem lines.

#include <windows.h>

#include "platform/system_devices.h"
#include "platform/trace.h"
#include "platform/win32/win32_device.h"

namespace prnctrl {

namespace {

// The size the serial port passes to SetCommConfig: the COMMCONFIG record without provider data.
constexpr DWORD kCommConfigSize = 52;
static_assert(sizeof(COMMCONFIG) >= kCommConfigSize);

class Win32SerialDevice final : public Win32Device, public ISerialLine {
public:
    explicit Win32SerialDevice(HANDLE handle) : Win32Device(handle) {}

    ISerialLine* Serial() override { return this; }

    bool GetConfig(SerialConfig& config) override {
        COMMCONFIG cc{};
        DWORD size = sizeof cc;
        cc.dwSize = sizeof cc;
        if (!GetCommConfig(Handle(), &cc, &size)) return false;
        const DCB& d = cc.dcb;
        config.baudRate = d.BaudRate;
        config.byteSize = d.ByteSize;
        config.stopBits = d.StopBits;
        config.parity = d.Parity;
        config.binary = d.fBinary != 0;
        config.parityCheck = d.fParity != 0;
        config.outxCtsFlow = d.fOutxCtsFlow != 0;
        config.outxDsrFlow = d.fOutxDsrFlow != 0;
        config.dtrControl = static_cast<uint8_t>(d.fDtrControl);
        config.dsrSensitivity = d.fDsrSensitivity != 0;
        config.txContinueOnXoff = d.fTXContinueOnXoff != 0;
        config.outX = d.fOutX != 0;
        config.inX = d.fInX != 0;
        config.errorCharOn = d.fErrorChar != 0;
        config.null = d.fNull != 0;
        config.rtsControl = static_cast<uint8_t>(d.fRtsControl);
        config.abortOnError = d.fAbortOnError != 0;
        config.xonLim = d.XonLim;
        config.xoffLim = d.XoffLim;
        config.xonChar = static_cast<uint8_t>(d.XonChar);
        config.xoffChar = static_cast<uint8_t>(d.XoffChar);
        config.errorChar = static_cast<uint8_t>(d.ErrorChar);
        config.eofChar = static_cast<uint8_t>(d.EofChar);
        config.evtChar = static_cast<uint8_t>(d.EvtChar);
        return true;
    }

    bool SetConfig(const SerialConfig& config) override {
        // Start from the device's own record so that the fields not carried here stay as they are.
        COMMCONFIG cc{};
        DWORD size = sizeof cc;
        cc.dwSize = sizeof cc;
        if (!GetCommConfig(Handle(), &cc, &size)) return false;
        DCB& d = cc.dcb;
        d.BaudRate = config.baudRate;
        d.ByteSize = config.byteSize;
        d.StopBits = config.stopBits;
        d.Parity = config.parity;
        d.fBinary = config.binary;
        d.fParity = config.parityCheck;
        d.fOutxCtsFlow = config.outxCtsFlow;
        d.fOutxDsrFlow = config.outxDsrFlow;
        d.fDtrControl = config.dtrControl;
        d.fDsrSensitivity = config.dsrSensitivity;
        d.fTXContinueOnXoff = config.txContinueOnXoff;
        d.fOutX = config.outX;
        d.fInX = config.inX;
        d.fErrorChar = config.errorCharOn;
        d.fNull = config.null;
        d.fRtsControl = config.rtsControl;
        d.fAbortOnError = config.abortOnError;
        d.XonLim = config.xonLim;
        d.XoffLim = config.xoffLim;
        d.XonChar = static_cast<char>(config.xonChar);
        d.XoffChar = static_cast<char>(config.xoffChar);
        d.ErrorChar = static_cast<char>(config.errorChar);
        d.EofChar = static_cast<char>(config.eofChar);
        d.EvtChar = static_cast<char>(config.evtChar);
        cc.dwSize = kCommConfigSize;
        const bool ok = SetCommConfig(Handle(), &cc, kCommConfigSize) != FALSE;
        if (Tracing(ok ? TraceLevel::Calls : TraceLevel::Errors)) {
            TraceCall(ok, "SetCommConfig(%s, %s) = %s", Name().c_str(),
                      TraceSerialConfig(config).c_str(),
                      TraceResult(ok, static_cast<int>(GetLastError())).c_str());
        }
        return ok;
    }

    bool SetZeroTimeouts() override {
        COMMTIMEOUTS t{};
        return SetCommTimeouts(Handle(), &t) != FALSE;
    }

    bool SetDtr(bool raised) override {
        const bool ok = EscapeCommFunction(Handle(), raised ? SETDTR : CLRDTR) != FALSE;
        TraceCall(ok, "EscapeCommFunction(%s, %s) = %s", Name().c_str(),
                  raised ? "SETDTR" : "CLRDTR",
                  TraceResult(ok, static_cast<int>(GetLastError())).c_str());
        return ok;
    }

    bool GetModemStatus(uint32_t& status) override {
        DWORD s = 0;
        const bool ok = GetCommModemStatus(Handle(), &s) != FALSE;
        TraceCall(ok, "GetCommModemStatus(%s) = %s, 0x%02lX", Name().c_str(),
                  TraceResult(ok, static_cast<int>(GetLastError())).c_str(), s);
        if (!ok) return false;
        status = s;
        return true;
    }
};

}  // namespace

// The path as given ("COM3": no prefix, no colon), opened exclusively for overlapped I/O.
std::unique_ptr<IDevice> OpenSerialDevice(const std::u16string& path, const DevicePaths&,
                                          DeviceError& error) {
    return OpenWin32Device<Win32SerialDevice>(path, error);
}

}  // namespace prnctrl
