#include "ports/uart_port.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/clock.h"
#include "platform/device.h"

namespace prnctrl {

namespace {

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

// The stop bits of a stop-bits code (0 one, 1 one and a half, 2 two); false for other codes.
bool StopBitsOfCode(uint8_t code, StopBits& stopBits) {
    static constexpr StopBits kByCode[] = {StopBits::One, StopBits::OneAndHalf, StopBits::Two};
    if (code >= std::size(kByCode)) return false;
    stopBits = kByCode[code];
    return true;
}

SerialFlow FlowOfCode(uint8_t code) {
    if (code == kFlowXonXoff) return SerialFlow::XonXoff;
    if (code == kFlowDsrDtr) return SerialFlow::DsrDtr;
    return SerialFlow::None;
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
    config.dataBits = line_.dataBits;
    // Checking only: the scheme (config.parity) stays what the device has.
    config.parityCheck = line_.parityCheck != 0;
    config.flow = FlowOfCode(line_.flowControl);
    config.xonLimit = kXonLimit;
    config.xoffLimit = kXoffLimit;
    config.xonChar = kXonChar;
    config.xoffChar = kXoffChar;

    // A line with a stop-bits code that names none is not set.
    const bool result =
        StopBitsOfCode(line_.stopBits, config.stopBits) && serial->SetConfig(config);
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
        ModemStatus status;
        if (serial->GetModemStatus(status)) {
            if ((status.dsr && value == 1) || (!status.dsr && value == 0)) {
                SetLineValue(value);
                return true;
            }
        }
        platform().clock.Sleep(kDsrTryGapMs);
    }
    return false;
}

LineVerdict CUartPort::ReadVerdictLine() {
    IDevice* device = Device();
    ISerialLine* serial = device != nullptr ? device->Serial() : nullptr;
    ModemStatus status;
    if (serial == nullptr || !serial->GetModemStatus(status)) return LineVerdict::Undecided;
    // The printer drops DSR once it has taken the image.
    return status.dsr ? LineVerdict::Refused : LineVerdict::Accepted;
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
