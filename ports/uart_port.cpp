#include "ports/uart_port.h"

#include <algorithm>
#include <string>

#include "platform/clock.h"
#include "platform/device.h"

namespace prnctrl {

namespace {

constexpr uint8_t kDtrControlDisable = 0;  // DTR_CONTROL_DISABLE
constexpr uint8_t kDtrControlEnable = 1;   // DTR_CONTROL_ENABLE
constexpr uint8_t kRtsControlDisable = 0;  // RTS_CONTROL_DISABLE
constexpr uint16_t kXonLimit = 512;
constexpr uint16_t kXoffLimit = 2048;
constexpr uint8_t kXonChar = 0x11;
constexpr uint8_t kXoffChar = 0x13;

// DSR is given this many looks, this far apart, to follow DTR.
constexpr int kDsrTries = 10;
constexpr uint32_t kDsrTryGapMs = 10;
// One half of a reset pulse, and how many pulses make a reset.
constexpr uint32_t kResetHalfPulseMs = 100;
constexpr int kResetPulses = 5;
// A new baud rate needs this long before the line carries clean characters.
constexpr uint32_t kBaudSettleMs = 2000;

std::u16string DeviceName(uint8_t index) {
    std::u16string name = u"COM";
    for (char c : std::to_string(index)) name.push_back(static_cast<char16_t>(c));
    return name;
}

}  // namespace

CUartPort::CUartPort(Platform& platform, PortShared& shared, uint8_t portIndex)
    : CBPort(platform, shared, kPortSerial) {
    SetPortIndex(portIndex);
}

CUartPort::~CUartPort() = default;

bool CUartPort::OpenPort(const PortOpenParams* params, OpenOptions options) {
    if (!FinishClose()) return false;  // its threads are still stopping
    if (IsOpen()) return true;
    ApplyParams(params);
    if (!OpenDevice(DeviceName(PortIndex()), options)) return false;
    return ConfigureLine(params);
}

bool CUartPort::ConfigureLine(const PortOpenParams* params) {
    IDevice* device = Device();
    ISerialLine* serial = device != nullptr ? device->Serial() : nullptr;
    if (serial == nullptr) return false;

    SerialConfig config;
    if (!serial->GetConfig(config)) return false;
    if (params != nullptr) line_ = params->line;

    config.baudRate = line_.baudRate;
    config.byteSize = line_.dataBits;
    config.stopBits = line_.stopBits;
    config.binary = true;
    // Checking only: the scheme (config.parity) stays what the device has.
    config.parityCheck = line_.parityCheck != 0;
    config.outxCtsFlow = false;
    const bool handshake = line_.flowControl == kFlowDsrDtr;
    config.outxDsrFlow = handshake;
    config.dtrControl = handshake ? kDtrControlEnable : kDtrControlDisable;
    config.dsrSensitivity = handshake;
    config.outX = line_.flowControl == kFlowXonXoff;
    config.inX = false;
    config.null = false;
    config.rtsControl = kRtsControlDisable;
    config.abortOnError = false;
    config.xonLim = kXonLimit;
    config.xoffLim = kXoffLimit;
    config.xonChar = kXonChar;
    config.xoffChar = kXoffChar;
    config.errorChar = 0;
    config.eofChar = 0;
    config.evtChar = 0;

    const bool result = serial->SetConfig(config);
    // Reads and writes then wait for their full length; the port's own time limits bound them.
    if (params != nullptr) serial->SetZeroTimeouts();
    device->Purge();
    return result;
}

uint32_t CUartPort::LineBytesPerSecond() const {
    const uint32_t data = line_.dataBits == 0 ? 8 : line_.dataBits;
    const uint32_t frame =
        1 + data + (line_.parityCheck != 0 ? 1 : 0) + (line_.stopBits == 0 ? 1 : 2);
    return std::max<uint32_t>(line_.baudRate / frame, 1);
}

bool CUartPort::SetBaud(uint32_t baud) {
    IDevice* device = Device();
    ISerialLine* serial = device != nullptr ? device->Serial() : nullptr;
    if (serial == nullptr) return false;
    SerialConfig config;
    if (!serial->GetConfig(config)) return false;
    config.baudRate = baud;
    if (!serial->SetConfig(config)) return false;
    line_.baudRate = baud;
    platform().clock.Sleep(kBaudSettleMs);
    device->Purge();
    return true;
}

bool CUartPort::SetLine(uint8_t value) {
    if (value == LineValue()) return true;
    if (line_.flowControl == kFlowDsrDtr) return false;  // DTR belongs to the handshake
    IDevice* device = Device();
    ISerialLine* serial = device != nullptr ? device->Serial() : nullptr;
    if (serial == nullptr || !serial->SetDtr(value == 1)) return false;
    for (int i = 0; i < kDsrTries; ++i) {
        uint32_t status = 0;
        if (serial->GetModemStatus(status)) {
            const bool dsr = (status & kModemDsrOn) != 0;
            if ((dsr && value == 1) || (!dsr && value == 0)) {
                SetLineValue(value);
                return true;
            }
        }
        platform().clock.Sleep(kDsrTryGapMs);
    }
    return false;
}

bool CUartPort::ResetDevice() {
    IDevice* device = Device();
    ISerialLine* serial = device != nullptr ? device->Serial() : nullptr;
    if (serial == nullptr) return false;
    for (int i = 0; i < kResetPulses; ++i) {
        serial->SetDtr(false);
        platform().clock.Sleep(kResetHalfPulseMs);
        serial->SetDtr(true);
        platform().clock.Sleep(kResetHalfPulseMs);
    }
    return serial->SetDtr(false);
}

}  // namespace prnctrl
