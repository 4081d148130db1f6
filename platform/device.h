#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace prnctrl {

enum class IoDir : uint8_t { Read = 0, Write = 1 };

// State of a device request: completed (with a byte count), still in progress, or failed.
// Aborted: a purge (or a cancel from another thread) ended it before it completed, with the
// bytes it had moved in the count; the device is fine and a new request may start at once.
enum class IoState : uint8_t { Done, Pending, Failed, Aborted };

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

// Requests of the parallel and USB printer class drivers. The values are the Win32 request
// codes; other platforms carry out the same request by their own means.
enum class DeviceRequest : uint32_t {
    ParQueryInformation = 0x160004,  // out: 1 status byte (PARALLEL_* flags)
    ParSetInformation = 0x160008,    // in: 1 byte (kParallelInit)
    ParQueryDeviceId = 0x16000C,     // out: IEEE 1284 device identifier
    Ieee1284Negotiate = 0x160018,    // in/out: {read mask, write mask}, two little-endian uint16
    ParSetWriteAddress = 0x16001C,   // in: 1 byte ECP channel address
    ParSetReadAddress = 0x160020,    // in: 1 byte ECP channel address
    UsbGetLptStatus = 0x220030,      // out: 1 port status byte
    UsbGet1284Id = 0x220034,         // out: IEEE 1284 device identifier
    UsbVendorSetCommand = 0x220038,  // in: {request, 0, value}
};

// What the parallel requests carry: the status flags of ParQueryInformation, the initialise
// signal of ParSetInformation, and the IEEE 1284 mode bits of the negotiation masks.
constexpr uint8_t kParallelInit = 0x01;
constexpr uint8_t kParallelPaperEmpty = 0x04;
constexpr uint8_t kParallelOffLine = 0x08;
constexpr uint8_t kParallelPowerOff = 0x10;
constexpr uint8_t kParallelNotConnected = 0x20;
constexpr uint8_t kParallelBusy = 0x40;
constexpr uint8_t kParallelSelected = 0x80;

constexpr uint16_t kIeeeCentronics = 0x0001;
constexpr uint16_t kIeeeCompatibility = 0x0002;
constexpr uint16_t kIeeeNibble = 0x0004;
constexpr uint16_t kIeeeChannelNibble = 0x0008;
constexpr uint16_t kIeeeByteBidir = 0x0010;
constexpr uint16_t kIeeeEppAny = 0x0060;  // EPP_HW, EPP_SW
constexpr uint16_t kIeeeEcpAny = 0x0780;  // BOUNDED_ECP, ECP_HW_NOIRQ, ECP_HW_IRQ, ECP_SW

// Serial line configuration, field for field the part of a Win32 DCB that the serial port sets.
struct SerialConfig {
    uint32_t baudRate = 9600;
    uint8_t byteSize = 8;
    uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
    uint8_t parity = 0;    // scheme: 0 none, 1 odd, 2 even, 3 mark, 4 space
    bool binary = true;
    bool parityCheck = false;  // fParity
    bool outxCtsFlow = false;
    bool outxDsrFlow = false;
    uint8_t dtrControl = 0;  // 0 disable, 1 enable, 2 handshake
    bool dsrSensitivity = false;
    bool txContinueOnXoff = false;
    bool outX = false;
    bool inX = false;
    bool errorCharOn = false;  // fErrorChar
    bool null = false;
    uint8_t rtsControl = 0;  // 0 disable, 1 enable, 2 handshake, 3 toggle
    bool abortOnError = false;
    uint16_t xonLim = 0;
    uint16_t xoffLim = 0;
    uint8_t xonChar = 0x11;
    uint8_t xoffChar = 0x13;
    uint8_t errorChar = 0;
    uint8_t eofChar = 0;
    uint8_t evtChar = 0;
};

constexpr uint32_t kModemDsrOn = 0x20;  // MS_DSR_ON

// The modem-line and line-setting side of a serial device.
class ISerialLine {
public:
    virtual ~ISerialLine() = default;
    virtual bool GetConfig(SerialConfig& config) = 0;
    virtual bool SetConfig(const SerialConfig& config) = 0;
    // Reads and writes wait for their full length; no driver time-outs.
    virtual bool SetZeroTimeouts() = 0;
    virtual bool SetDtr(bool raised) = 0;
    virtual bool GetModemStatus(uint32_t& status) = 0;  // kModemDsrOn and kin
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

    // Asks without blocking whether the outstanding request of dir has completed. Done, Failed
    // and Aborted end the request; with none outstanding the answer is Failed.
    virtual IoState Query(IoDir dir, uint32_t& transferred) = 0;

    // As Query, but waits up to timeoutMs for the completion. A Wake(dir) ends the wait early
    // with Pending; a Wake with no wait in progress ends the next wait at once.
    virtual IoState Wait(IoDir dir, uint32_t timeoutMs, uint32_t& transferred) = 0;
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
    virtual bool Flush() = 0;
    // Discards the driver's queues in both directions and clears its error state. Requests in
    // progress end: their owner's next look finds them Aborted, or (where the device cannot
    // tell) finds none outstanding.
    virtual bool Purge() = 0;

    // A synchronous driver request. outSize holds the capacity on entry and the bytes returned
    // on exit; error says why a request failed.
    virtual bool Control(DeviceRequest request, const uint8_t* in, uint32_t inSize, uint8_t* out,
                         uint32_t& outSize, DeviceError& error) = 0;

    // The serial line of a serial device; null for other devices.
    virtual ISerialLine* Serial() { return nullptr; }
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
