#include "ports/ecp_port.h"

#include <string>

#include "platform/clock.h"

namespace prnctrl {

CECP::CECP(Platform& platform, PortShared& shared) : CBPort(platform, shared, kPortParallel) {}

CECP::~CECP() {
    ClosePort();
}

std::u16string CECP::DeviceName(uint8_t portIndex) {
    const std::string digits = std::to_string(portIndex);
    std::u16string name = u"LPT";
    name.append(digits.begin(), digits.end());
    name.push_back(u':');
    return name;
}

bool CECP::OpenPort(const PortOpenParams* params, OpenOptions options) {
    if (!FinishClose() || IsOpen()) return false;
    // A device opened afresh is in mode 1, also after a close that had to wait for its threads.
    mode_ = kEcpModeCompatibility;
    ApplyParams(params);
    return OpenDevice(DeviceName(PortIndex()), options);
}

bool CECP::ReopenPort(bool) {
    if (!IsOpen()) return false;
    // A thread that did not stop still holds the device: nothing can be opened in its place.
    if (!ClosePort()) return false;
    platform().clock.Sleep(kEcpReopenPauseMs);
    ClearBuffers(RingClear::kBoth);
    return OpenDevice(DeviceName(PortIndex()), OpenOptions::kKeepMode);
}

bool CECP::ClosePort() {
    if (!CBPort::ClosePort()) return false;
    mode_ = kEcpModeCompatibility;
    return true;
}

bool CECP::Negotiate(uint8_t mode) {
    if (mode == mode_) return true;
    if (!IsOpen()) return false;
    if (mode < kEcpModeCompatibility || mode > kEcpModeEpp) return false;
    const Ieee1284Masks wanted = kEcpModeMasks[mode];
    const uint8_t in[4] = {
        static_cast<uint8_t>(wanted.read & 0xFF),
        static_cast<uint8_t>(wanted.read >> 8),
        static_cast<uint8_t>(wanted.write & 0xFF),
        static_cast<uint8_t>(wanted.write >> 8),
    };
    uint8_t out[4] = {};
    uint32_t outSize = sizeof out;
    DeviceError error = DeviceError::None;
    if (!ControlRequest(DeviceRequest::Ieee1284Negotiate, in, sizeof in, out, outSize, &error)) {
        return false;
    }
    // A request answered "not connected" counts as sent, but nothing was granted.
    Ieee1284Masks granted{0, 0};
    if (error == DeviceError::None) {
        granted.read = static_cast<uint16_t>(out[0] | (out[1] << 8));
        granted.write = static_cast<uint16_t>(out[2] | (out[3] << 8));
    }
    if ((granted.read & wanted.read) == 0 && (granted.write & wanted.write) == 0) return false;
    mode_ = mode;
    return true;
}

bool CECP::SetLine(uint8_t value) {
    if (value == LineValue()) return true;
    IDevice* device = Device();
    if (device == nullptr) return false;
    for (DeviceRequest request :
         {DeviceRequest::ParSetReadAddress, DeviceRequest::ParSetWriteAddress}) {
        uint8_t out = 0;
        uint32_t outSize = sizeof out;
        DeviceError error = DeviceError::None;
        if (!device->Control(request, &value, 1, &out, outSize, error)) return false;
    }
    SetLineValue(value);
    return true;
}

bool CECP::GetDeviceId(uint8_t* buffer, uint32_t& size) {
    IDevice* device = Device();
    if (device == nullptr) {
        size = 0;
        return false;
    }
    DeviceError error = DeviceError::None;
    return device->Control(DeviceRequest::ParQueryDeviceId, nullptr, 0, buffer, size, error);
}

bool CECP::CheckConnected() {
    IDevice* device = Device();
    if (device == nullptr) return false;
    uint8_t status = 0;
    uint32_t size = sizeof status;
    DeviceError error = DeviceError::None;
    if (!device->Control(DeviceRequest::ParQueryInformation, nullptr, 0, &status, size, error)) {
        return false;
    }
    return (status & kParallelPowerOff) == 0;
}

bool CECP::ResetDevice() {
    // Nothing to reset on a closed port; the requests below would only fail.
    if (!IsOpen()) return false;
    if (mode_ == kEcpModeCompatibility) {
        // The caller's own requests only. In threaded mode every request belongs to the reader
        // or the writer, which go on with them; the caller has none outstanding.
        if (!ThreadsRunning()) Device()->Cancel();
    } else {
        Negotiate(kEcpModeCompatibility);
        platform().clock.Sleep(kEcpResetPauseMs);
    }
    platform().clock.Sleep(kEcpResetPauseMs);
    const uint8_t init = kParallelInit;
    uint32_t outSize = 0;
    ControlRequest(DeviceRequest::ParSetInformation, &init, 1, nullptr, outSize);
    platform().clock.Sleep(kEcpResetPauseMs);
    outSize = 0;
    return ControlRequest(DeviceRequest::ParSetInformation, &init, 1, nullptr, outSize);
}

}  // namespace prnctrl
