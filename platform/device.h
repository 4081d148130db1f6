#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace prnctrl {

enum class IoDir : uint8_t { Read = 0, Write = 1 };

// State of a device request: completed (with a byte count), still in progress, or failed.
// Aborted: a purge (or a cancel from another thread) ended it before it completed, with the
// bytes it had moved in the count; the device is fine and a new request may start at once.
enum class IoState : uint8_t { Done, Pending, Failed, Aborted };

// How a wait for input ended (IDevice::WaitInput): input is there, a Wake(IoDir::Read) or the
// device's loss ended it, or its time passed.
enum class InputWait : uint8_t { Ready, Woken, TimedOut };

// What the port logic needs to know about a failed device operation.
enum class DeviceError : uint8_t {
    None,
    NotConnected,  // no such device, or nothing attached to it
    NotSupported,
    Gone,  // the device went away
    Other,
    AccessDenied,  // no permission to open it
    Busy,          // someone else holds it open
};

// The IEEE 1284 transfer modes a parallel port may negotiate.
enum class Ieee1284Mode : uint8_t {
    Centronics,
    Compatibility,
    Nibble,
    ChannelNibble,
    ByteBidir,
    EppHardware,
    EppSoftware,
    BoundedEcp,
    EcpHardwareNoIrq,
    EcpHardwareIrq,
    EcpSoftware,
};

// A set of IEEE 1284 modes: what a negotiation asks for in one direction, or what it granted.
class Ieee1284Modes {
public:
    constexpr Ieee1284Modes() = default;
    constexpr Ieee1284Modes(std::initializer_list<Ieee1284Mode> modes) {
        for (Ieee1284Mode mode : modes) bits_ = static_cast<uint16_t>(bits_ | Bit(mode));
    }

    constexpr bool Has(Ieee1284Mode mode) const { return (bits_ & Bit(mode)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    // Shares a mode with other.
    constexpr bool Overlaps(Ieee1284Modes other) const { return (bits_ & other.bits_) != 0; }
    constexpr Ieee1284Modes operator&(Ieee1284Modes other) const {
        return FromBits(static_cast<uint16_t>(bits_ & other.bits_));
    }
    constexpr Ieee1284Modes operator|(Ieee1284Modes other) const {
        return FromBits(static_cast<uint16_t>(bits_ | other.bits_));
    }
    constexpr bool operator==(const Ieee1284Modes&) const = default;

    // One bit a mode, by the mode's number (Centronics bit 0 to ECP software bit 10): the
    // compact form for tables of cases and for options.
    constexpr uint16_t Bits() const { return bits_; }
    static constexpr Ieee1284Modes FromBits(uint16_t bits) {
        Ieee1284Modes modes;
        modes.bits_ = static_cast<uint16_t>(bits & kAllBits);
        return modes;
    }

private:
    static constexpr uint16_t Bit(Ieee1284Mode mode) {
        return static_cast<uint16_t>(1u << static_cast<unsigned>(mode));
    }
    static constexpr uint16_t kAllBits =
        static_cast<uint16_t>((1u << (static_cast<unsigned>(Ieee1284Mode::EcpSoftware) + 1)) - 1);

    uint16_t bits_ = 0;
};

constexpr Ieee1284Modes kIeeeEppAny{Ieee1284Mode::EppHardware, Ieee1284Mode::EppSoftware};
constexpr Ieee1284Modes kIeeeEcpAny{Ieee1284Mode::BoundedEcp, Ieee1284Mode::EcpHardwareNoIrq,
                                    Ieee1284Mode::EcpHardwareIrq, Ieee1284Mode::EcpSoftware};

// The modes of a negotiation, one set per direction.
struct Ieee1284Masks {
    Ieee1284Modes read;
    Ieee1284Modes write;
    constexpr bool operator==(const Ieee1284Masks&) const = default;
};

// What a parallel port reports of its printer.
struct ParallelStatus {
    bool selected = false;
    bool paperEmpty = false;
    bool offLine = false;
    bool busy = false;
    bool powerOff = false;
    bool notConnected = false;  // nothing attached to the port
    constexpr bool operator==(const ParallelStatus&) const = default;
};

// The printer side of a parallel port. Each request is synchronous; error says why one failed
// (NotConnected: the port reports its printer off line).
class IParallelLine {
public:
    virtual ~IParallelLine() = default;
    virtual bool QueryStatus(ParallelStatus& status, DeviceError& error) = 0;
    // The printer initialise signal.
    virtual bool Initialise(DeviceError& error) = 0;
    // Asks for the modes of wanted; granted receives the modes the port and the printer agreed
    // on (empty sets unless it succeeds).
    virtual bool Negotiate(const Ieee1284Masks& wanted, Ieee1284Masks& granted,
                           DeviceError& error) = 0;
    // The ECP channel address of one direction.
    virtual bool SetChannel(IoDir dir, uint8_t address, DeviceError& error) = 0;
    // The printer's IEEE 1284 device identifier as the port delivers it; size holds the capacity
    // on entry and the bytes returned on exit.
    virtual bool GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) = 0;
};

// The class requests of a USB printer interface. Synchronous; size holds the capacity on entry
// and the bytes returned on exit.
class IUsbPrinter {
public:
    virtual ~IUsbPrinter() = default;
    virtual bool GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) = 0;
    // The USB printer class port status byte.
    virtual bool GetPortStatus(uint8_t* buffer, uint32_t& size, DeviceError& error) = 0;
    // A vendor request to the printer, with no data.
    virtual bool VendorRequest(uint8_t request, uint8_t value, DeviceError& error) = 0;
};

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OneAndHalf, Two };
// How the line holds back what the device sends: XON/XOFF from the printer, or its DSR
// (with DTR raised while the line is open).
enum class SerialFlow : uint8_t { None, XonXoff, DsrDtr };

// Serial line configuration: rate, character format and output flow control. Without the DSR/DTR
// handshake DTR is left low; RTS is always low; the device never sends XON/XOFF itself and
// replaces no characters.
struct SerialConfig {
    uint32_t baudRate = 9600;
    uint8_t dataBits = 8;
    StopBits stopBits = StopBits::One;
    Parity parity = Parity::None;  // the scheme
    bool parityCheck = false;      // whether received characters are checked against it
    SerialFlow flow = SerialFlow::None;
    // XON/XOFF: the characters, and the input queue levels at which the driver sends them.
    uint16_t xonLimit = 0;
    uint16_t xoffLimit = 0;
    uint8_t xonChar = 0x11;
    uint8_t xoffChar = 0x13;
    constexpr bool operator==(const SerialConfig&) const = default;
};

// The modem lines a serial device reports.
struct ModemStatus {
    bool dsr = false;
    constexpr bool operator==(const ModemStatus&) const = default;
};

// The modem-line and line-setting side of a serial device.
class ISerialLine {
public:
    virtual ~ISerialLine() = default;
    virtual bool GetConfig(SerialConfig& config) = 0;
    virtual bool SetConfig(const SerialConfig& config) = 0;
    // Reads and writes wait for their full length; no driver time-outs.
    virtual bool SetZeroTimeouts() = 0;
    virtual bool SetDtr(bool raised) = 0;
    virtual bool GetModemStatus(ModemStatus& status) = 0;
};

// A device opened exclusively for asynchronous I/O. At most one request per direction is
// outstanding; its buffer must stay valid until the request completed, failed or was cancelled.
class IDevice {
public:
    virtual ~IDevice() = default;

    // Starts a request. Done: completed at once, transferred holds the count. Pending: in progress.
    // Failed: it failed at its start. A read completes when its whole length has arrived, a write
    // when all its bytes are taken.
    virtual IoState StartRead(uint8_t* buffer, uint32_t length, uint32_t& transferred) = 0;
    virtual IoState StartWrite(const uint8_t* buffer, uint32_t length, uint32_t& transferred) = 0;

    // Moves at once what the device takes (writes) or already holds (reads), up to length, and
    // returns how many bytes moved. Never waits and never leaves a request outstanding; moves
    // nothing while a request of that direction is outstanding, or where the device cannot
    // move bytes without a request (the default). A failure moves nothing: the next request
    // finds it.
    virtual uint32_t TryRead(uint8_t* buffer, uint32_t length) {
        (void)buffer;
        (void)length;
        return 0;
    }
    virtual uint32_t TryWrite(const uint8_t* buffer, uint32_t length) {
        (void)buffer;
        (void)length;
        return 0;
    }
    // Whether WaitInput waits at all; by default it does not.
    virtual bool CanWaitInput() const { return false; }
    // Waits up to timeoutMs until the device holds input that TryRead would take, without
    // taking any; a Wake(IoDir::Read) ends it (and stays for the next wait, as for Wait). Only
    // with no read request outstanding. Woken at once where the device cannot wait so.
    virtual InputWait WaitInput(uint32_t timeoutMs) {
        (void)timeoutMs;
        return InputWait::Woken;
    }

    // Asks without blocking whether the outstanding request of dir has completed. Done, Failed
    // and Aborted end the request; with none outstanding the answer is Failed.
    virtual IoState Query(IoDir dir, uint32_t& transferred) = 0;

    // As Query, but waits up to timeoutMs for the completion. A Wake(dir) ends the wait early
    // with Pending; a Wake with no wait in progress ends the next wait at once.
    virtual IoState Wait(IoDir dir, uint32_t timeoutMs, uint32_t& transferred) = 0;
    // As Wait, with the limit in microseconds, where the device can wait that finely; by
    // default it waits whole milliseconds, rounded up.
    virtual IoState WaitMicros(IoDir dir, uint64_t timeoutUs, uint32_t& transferred) {
        const uint64_t ms = (timeoutUs + 999) / 1000;
        return Wait(dir, ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms), transferred);
    }
    virtual void Wake(IoDir dir) = 0;
    // Drops a Wake(dir) that no wait has taken, so that it does not end the next one. Where a
    // device does not, such a wake only ends one later wait early.
    virtual void ClearWake(IoDir dir) { (void)dir; }

    // Cancels the outstanding requests of both directions; afterwards the device no longer
    // touches their buffers.
    virtual void Cancel() = 0;
    // Cancels the outstanding request of dir and tells how many bytes it had moved before (0
    // where the device cannot tell); those bytes are in (or went out of) its buffer. By default
    // this cancels both directions.
    virtual void CancelRequest(IoDir dir, uint32_t& transferred) {
        (void)dir;
        transferred = 0;
        Cancel();
    }
    // How many bytes the outstanding request of dir has moved so far, where the device can tell
    // without waiting: true, with moved set (0 with none outstanding). False where it cannot
    // (the default): a request's bytes then show only when it ends. Asked by the request's owner.
    virtual bool Progress(IoDir dir, uint32_t& moved) {
        (void)dir;
        moved = 0;
        return false;
    }
    virtual bool Flush() = 0;
    // Discards the driver's queues in both directions and clears its error state. Requests in
    // progress end: their owner's next look finds them Aborted, or (where the device cannot
    // tell) finds none outstanding.
    virtual bool Purge() = 0;

    // The serial line of a serial device; null for other devices.
    virtual ISerialLine* Serial() { return nullptr; }
    // The printer side of a parallel port; null for other devices.
    virtual IParallelLine* Parallel() { return nullptr; }
    // The class requests of a USB printer interface; null for other devices.
    virtual IUsbPrinter* UsbPrinter() { return nullptr; }
};

enum class DeviceKind : uint8_t { Serial, Parallel, Usb };

class IDeviceProvider {
public:
    virtual ~IDeviceProvider() = default;
    // Opens the named device ("COM3", "LPT1:", a USB interface path) exclusively for reading and
    // writing. Null when it does not open; error says why.
    virtual std::unique_ptr<IDevice> Open(const std::u16string& path, DeviceKind kind,
                                          DeviceError& error) = 0;
};

}  // namespace prnctrl
