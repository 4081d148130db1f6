// Parallel ports on Win32: the parallel class driver's requests, with its IEEE 1284 mode bits
// and status flags.

#include <windows.h>

#include <cstdint>

#include "platform/system_devices.h"
#include "platform/win32/win32_device.h"

namespace prnctrl {

namespace {

// Requests of the parallel class driver.
constexpr DWORD kIoctlParQueryInformation = 0x160004;  // out: 1 status byte
constexpr DWORD kIoctlParSetInformation = 0x160008;    // in: 1 byte (kParallelInit)
constexpr DWORD kIoctlParQueryDeviceId = 0x16000C;     // out: IEEE 1284 device identifier
constexpr DWORD kIoctlIeee1284Negotiate = 0x160018;    // in/out: {read mask, write mask}
constexpr DWORD kIoctlParSetWriteAddress = 0x16001C;   // in: 1 byte ECP channel address
constexpr DWORD kIoctlParSetReadAddress = 0x160020;    // in: 1 byte ECP channel address

// The status flags of kIoctlParQueryInformation and the signal of kIoctlParSetInformation.
constexpr uint8_t kParallelInit = 0x01;
constexpr uint8_t kParallelPaperEmpty = 0x04;
constexpr uint8_t kParallelOffLine = 0x08;
constexpr uint8_t kParallelPowerOff = 0x10;
constexpr uint8_t kParallelNotConnected = 0x20;
constexpr uint8_t kParallelBusy = 0x40;
constexpr uint8_t kParallelSelected = 0x80;

// The driver's mode bits of the negotiation masks.
struct ModeBit {
    Ieee1284Mode mode;
    uint16_t bit;
};
constexpr ModeBit kModeBits[] = {
    {Ieee1284Mode::Centronics, 0x0001},       {Ieee1284Mode::Compatibility, 0x0002},
    {Ieee1284Mode::Nibble, 0x0004},           {Ieee1284Mode::ChannelNibble, 0x0008},
    {Ieee1284Mode::ByteBidir, 0x0010},        {Ieee1284Mode::EppHardware, 0x0020},
    {Ieee1284Mode::EppSoftware, 0x0040},      {Ieee1284Mode::BoundedEcp, 0x0080},
    {Ieee1284Mode::EcpHardwareNoIrq, 0x0100}, {Ieee1284Mode::EcpHardwareIrq, 0x0200},
    {Ieee1284Mode::EcpSoftware, 0x0400},
};

uint16_t MaskOf(Ieee1284Modes modes) {
    uint16_t mask = 0;
    for (const ModeBit& m : kModeBits) {
        if (modes.Has(m.mode)) mask = static_cast<uint16_t>(mask | m.bit);
    }
    return mask;
}

Ieee1284Modes ModesOf(uint16_t mask) {
    Ieee1284Modes modes;
    for (const ModeBit& m : kModeBits) {
        if (mask & m.bit) modes = modes | Ieee1284Modes{m.mode};
    }
    return modes;
}

class Win32ParallelDevice final : public Win32Device, public IParallelLine {
public:
    explicit Win32ParallelDevice(HANDLE handle) : Win32Device(handle) {}

    IParallelLine* Parallel() override { return this; }

    bool QueryStatus(ParallelStatus& status, DeviceError& error) override {
        uint8_t flags = 0;
        uint32_t size = sizeof flags;
        if (!Control(kIoctlParQueryInformation, nullptr, 0, &flags, size, error)) return false;
        if (size < 1) {
            error = DeviceError::Other;
            return false;
        }
        status.selected = (flags & kParallelSelected) != 0;
        status.paperEmpty = (flags & kParallelPaperEmpty) != 0;
        status.offLine = (flags & kParallelOffLine) != 0;
        status.busy = (flags & kParallelBusy) != 0;
        status.powerOff = (flags & kParallelPowerOff) != 0;
        status.notConnected = (flags & kParallelNotConnected) != 0;
        return true;
    }

    bool Initialise(DeviceError& error) override {
        const uint8_t init = kParallelInit;
        uint32_t size = 0;
        return Control(kIoctlParSetInformation, &init, 1, nullptr, size, error);
    }

    // The masks go in and come back as two little-endian 16-bit values.
    bool Negotiate(const Ieee1284Masks& wanted, Ieee1284Masks& granted,
                   DeviceError& error) override {
        const uint16_t read = MaskOf(wanted.read);
        const uint16_t write = MaskOf(wanted.write);
        const uint8_t in[4] = {
            static_cast<uint8_t>(read & 0xFF),
            static_cast<uint8_t>(read >> 8),
            static_cast<uint8_t>(write & 0xFF),
            static_cast<uint8_t>(write >> 8),
        };
        uint8_t out[4] = {};
        uint32_t size = sizeof out;
        granted = Ieee1284Masks{};
        if (!Control(kIoctlIeee1284Negotiate, in, sizeof in, out, size, error)) return false;
        granted.read = ModesOf(static_cast<uint16_t>(out[0] | (out[1] << 8)));
        granted.write = ModesOf(static_cast<uint16_t>(out[2] | (out[3] << 8)));
        return true;
    }

    bool SetChannel(IoDir dir, uint8_t address, DeviceError& error) override {
        uint8_t out = 0;
        uint32_t size = sizeof out;
        return Control(dir == IoDir::Read ? kIoctlParSetReadAddress : kIoctlParSetWriteAddress,
                       &address, 1, &out, size, error);
    }

    bool GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) override {
        return Control(kIoctlParQueryDeviceId, nullptr, 0, buffer, size, error);
    }
};

}  // namespace

// The path as given, opened exclusively for overlapped I/O.
std::unique_ptr<IDevice> OpenParallelDevice(const std::u16string& path, const DevicePaths&,
                                            DeviceError& error) {
    return OpenWin32Device<Win32ParallelDevice>(path, error);
}

}  // namespace prnctrl
