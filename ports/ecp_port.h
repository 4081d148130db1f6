#pragma once

#include <cstdint>
#include <string>

#include "ports/port_base.h"

namespace prnctrl {

// IEEE 1284 transfer modes by number; Connect uses the first and the ECP one.
constexpr uint8_t kEcpModeCompatibility = 1;
constexpr uint8_t kEcpModeNibble = 2;
constexpr uint8_t kEcpModeByte = 3;
constexpr uint8_t kEcpModeEcp = 4;
constexpr uint8_t kEcpModeEpp = 5;

// The modes each mode number requests, read and write; index = mode number (0 is no mode).
constexpr Ieee1284Masks kEcpModeMasks[] = {
    {{}, {}},
    {{Ieee1284Mode::Compatibility}, {Ieee1284Mode::Compatibility}},
    {{Ieee1284Mode::Nibble, Ieee1284Mode::ChannelNibble}, {}},
    {{Ieee1284Mode::ByteBidir}, {}},
    {kIeeeEcpAny, kIeeeEcpAny},
    {kIeeeEppAny, kIeeeEppAny},
};

// The pause between closing and reopening the parallel port, and around the initialise signal.
constexpr uint32_t kEcpReopenPauseMs = 1000;
constexpr uint32_t kEcpResetPauseMs = 100;

// The printer on a parallel (LPT) port: names the device "LPT%d:", negotiates the IEEE 1284
// mode, reports whether the printer is powered and sends the initialise signal.
class CECP final : public CBPort {
public:
    CECP(Platform& platform, PortShared& shared);
    ~CECP() override;

    bool OpenPort(const PortOpenParams* params, OpenOptions options) override;
    // Closes, pauses 1000 ms and opens the same port in mode 1; fails when it is not open.
    bool ReopenPort(bool rediscover) override;
    // The base close; when it succeeds the negotiated mode is back to 1.
    bool ClosePort() override;
    // The ECP channel address of both directions; a value already set is not sent again.
    bool SetLine(uint8_t value) override;
    bool GetDeviceId(uint8_t* buffer, uint32_t& size) override;
    // Open, and the printer does not report its power off.
    bool CheckConnected() override;
    // Back to mode 1, then the initialise signal twice.
    bool ResetDevice() override;
    // Select clear: accepted; select and paper empty: refused.
    LineVerdict ReadVerdictLine() override;

    // Negotiates mode 1 to 5. Succeeds at once when that mode is already negotiated, otherwise
    // when a granted mask shares a bit with the one requested.
    bool Negotiate(uint8_t mode);
    uint8_t NegotiatedMode() const { return mode_; }

    // "LPT%d:" with the port index.
    static std::u16string DeviceName(uint8_t portIndex);

private:
    // The device's status, asked directly: here "not connected" is a failure like any other.
    bool QueryStatus(ParallelStatus& status);

    uint8_t mode_ = kEcpModeCompatibility;
};

}  // namespace prnctrl
