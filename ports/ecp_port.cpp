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

namespace {

// The printer side of the device, or null with NotSupported.
IParallelLine* LineOf(IDevice& device, DeviceError& error) {
    IParallelLine* line = device.Parallel();
    if (line == nullptr) error = DeviceError::NotSupported;
    return line;
}

}  // namespace

bool CECP::Negotiate(uint8_t mode) {
    if (mode == mode_) return true;
    if (!IsOpen()) return false;
    if (mode < kEcpModeCompatibility || mode > kEcpModeEpp) return false;
    const Ieee1284Masks wanted = kEcpModeMasks[mode];
    Ieee1284Masks granted{};
    DeviceError error = DeviceError::None;
    const bool sent = ControlRequest(
        [&](IDevice& device, DeviceError& e) {
            IParallelLine* line = LineOf(device, e);
            return line != nullptr && line->Negotiate(wanted, granted, e);
        },
        &error);
    if (!sent) return false;
    // A request answered "not connected" counts as sent, but nothing was granted.
    if (error != DeviceError::None) granted = Ieee1284Masks{};
    if (!granted.read.Overlaps(wanted.read) && !granted.write.Overlaps(wanted.write)) return false;
    mode_ = mode;
    return true;
}

bool CECP::SetLine(uint8_t value) {
    if (value == LineValue()) return true;
    IDevice* device = Device();
    if (device == nullptr) return false;
    DeviceError error = DeviceError::None;
    IParallelLine* line = LineOf(*device, error);
    if (line == nullptr) return false;
    for (IoDir dir : {IoDir::Read, IoDir::Write}) {
        if (!line->SetChannel(dir, value, error)) return false;
    }
    SetLineValue(value);
    return true;
}

bool CECP::GetDeviceId(uint8_t* buffer, uint32_t& size) {
    IDevice* device = Device();
    DeviceError error = DeviceError::None;
    IParallelLine* line = device != nullptr ? LineOf(*device, error) : nullptr;
    if (line == nullptr) {
        size = 0;
        return false;
    }
    return line->GetDeviceId(buffer, size, error);
}

bool CECP::QueryStatus(ParallelStatus& status) {
    IDevice* device = Device();
    if (device == nullptr) return false;
    DeviceError error = DeviceError::None;
    IParallelLine* line = LineOf(*device, error);
    return line != nullptr && line->QueryStatus(status, error);
}

bool CECP::CheckConnected() {
    ParallelStatus status;
    return QueryStatus(status) && !status.powerOff;
}

LineVerdict CECP::ReadVerdictLine() {
    ParallelStatus status;
    if (!QueryStatus(status)) return LineVerdict::Undecided;
    if (!status.selected) return LineVerdict::Accepted;
    if (status.paperEmpty) return LineVerdict::Refused;
    return LineVerdict::Undecided;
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
    const auto initialise = [](IDevice& device, DeviceError& error) {
        IParallelLine* line = LineOf(device, error);
        return line != nullptr && line->Initialise(error);
    };
    platform().clock.Sleep(kEcpResetPauseMs);
    ControlRequest(initialise);
    platform().clock.Sleep(kEcpResetPauseMs);
    return ControlRequest(initialise);
}

}  // namespace prnctrl
