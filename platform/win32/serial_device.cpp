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
// SetCommConfig is told that the record is 52 bytes long, so the build must stop if the local
// structure is any smaller.
static_assert(sizeof(COMMCONFIG) >= kCommConfigSize);

// One object serves as both the device and its serial line. Win32Device owns and closes the handle
// and runs the transfers; the methods here pass the same handle to the communications calls. The
// two getters leave their output untouched when they fail.
class Win32SerialDevice final : public Win32Device, public ISerialLine {
public:
    explicit Win32SerialDevice(HANDLE handle) : Win32Device(handle) {}

    // Points into this object, so it must not be used after the device is destroyed.
    ISerialLine* Serial() override { return this; }

    bool GetConfig(SerialConfig& config) override {
        COMMCONFIG cc{};
        DWORD size = sizeof cc;
        cc.dwSize = sizeof cc;
        if (!GetCommConfig(Handle(), &cc, &size)) return false;
        const DCB& d = cc.dcb;
        config.baudRate = d.BaudRate;
        config.dataBits = d.ByteSize;
        config.stopBits = d.StopBits == ONE5STOPBITS  ? StopBits::OneAndHalf
                          : d.StopBits == TWOSTOPBITS ? StopBits::Two
                                                      : StopBits::One;
        // A parity code outside the four cases reads as None instead of failing the call; stop
        // bits fall back to One in the same way.
        switch (d.Parity) {
            case ODDPARITY:
                config.parity = Parity::Odd;
                break;
            case EVENPARITY:
                config.parity = Parity::Even;
                break;
            case MARKPARITY:
                config.parity = Parity::Mark;
                break;
            case SPACEPARITY:
                config.parity = Parity::Space;
                break;
            default:
                config.parity = Parity::None;
                break;
        }
        config.parityCheck = d.fParity != 0;
        // config.flow holds one kind of flow control: XON/XOFF wins if the device has both flags
        // set, and CTS flow control reads as None.
        config.flow = d.fOutX               ? SerialFlow::XonXoff
                      : d.fOutxDsrFlow != 0 ? SerialFlow::DsrDtr
                                            : SerialFlow::None;
        config.xonLimit = d.XonLim;
        config.xoffLimit = d.XoffLim;
        // DCB keeps these as plain char, which may be signed: 0x93 is then stored as -109, and the
        // cast brings it back to 147.
        config.xonChar = static_cast<uint8_t>(d.XonChar);
        config.xoffChar = static_cast<uint8_t>(d.XoffChar);
        return true;
    }

    bool SetConfig(const SerialConfig& config) override {
        // Start from the device's own record: fTXContinueOnXoff and fErrorChar stay as they are.
        COMMCONFIG cc{};
        DWORD size = sizeof cc;
        cc.dwSize = sizeof cc;
        if (!GetCommConfig(Handle(), &cc, &size)) return false;
        DCB& d = cc.dcb;
        // Both tables are indexed by the enumerator's number, so their order must follow StopBits
        // and Parity: a stop bit value of 1 picks ONE5STOPBITS. The values must stay within 0 to 2
        // and 0 to 4.
        static constexpr BYTE kStopBits[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
        static constexpr BYTE kParity[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY,
                                           SPACEPARITY};
        const bool handshake = config.flow == SerialFlow::DsrDtr;
        d.BaudRate = config.baudRate;
        d.ByteSize = config.dataBits;
        d.StopBits = kStopBits[static_cast<size_t>(config.stopBits)];
        d.Parity = kParity[static_cast<size_t>(config.parity)];
        d.fBinary = TRUE;
        d.fParity = config.parityCheck;
        d.fOutxCtsFlow = FALSE;
        d.fOutxDsrFlow = handshake;
        // DTR_CONTROL_ENABLE raises the line and leaves it alone. With DTR_CONTROL_HANDSHAKE the
        // driver would run it, and SetDtr would not be allowed to change it.
        d.fDtrControl = handshake ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        // With DSR sensitivity on, the driver drops bytes that arrive while DSR is low.
        d.fDsrSensitivity = handshake;
        // Only output obeys XON/XOFF: the driver pauses sending when the device asks, but with
        // fInX off it sends no XOFF of its own.
        d.fOutX = config.flow == SerialFlow::XonXoff;
        d.fInX = FALSE;
        d.fNull = FALSE;
        d.fRtsControl = RTS_CONTROL_DISABLE;
        // Otherwise a line error would end all reads and writes until ClearCommError is called.
        d.fAbortOnError = FALSE;
        d.XonLim = config.xonLimit;
        d.XoffLim = config.xoffLimit;
        d.XonChar = static_cast<char>(config.xonChar);
        d.XoffChar = static_cast<char>(config.xoffChar);
        d.ErrorChar = 0;
        d.EofChar = 0;
        d.EvtChar = 0;
        cc.dwSize = kCommConfigSize;
        const bool ok = SetCommConfig(Handle(), &cc, kCommConfigSize) != FALSE;
        // A failure is traced at the Errors level, a success only at Calls; the strings are not
        // built when neither applies.
        if (Tracing(ok ? TraceLevel::Calls : TraceLevel::Errors)) {
            TraceCall(ok, "SetCommConfig(%s, %s) = %s", Name().c_str(),
                      TraceSerialConfig(config).c_str(),
                      TraceResult(ok, static_cast<int>(GetLastError())).c_str());
        }
        return ok;
    }

    // All-zero fields switch the driver's time-outs off. A read of 10 bytes with 4 received stays
    // pending until the other 6 arrive or it is purged or cancelled, so time limits come from the
    // caller's Wait.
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

    bool GetModemStatus(ModemStatus& status) override {
        DWORD s = 0;
        const bool ok = GetCommModemStatus(Handle(), &s) != FALSE;
        TraceCall(ok, "GetCommModemStatus(%s) = %s, 0x%02lX", Name().c_str(),
                  TraceResult(ok, static_cast<int>(GetLastError())).c_str(), s);
        if (!ok) return false;
        // Only the DSR bit counts: 0x30 (CTS and DSR) gives true, 0x10 (CTS alone) gives false.
        status = ModemStatus{(s & MS_DSR_ON) != 0};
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
