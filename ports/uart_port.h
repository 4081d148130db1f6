#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "ports/port_base.h"

namespace prnctrl {

// Flow control codes of the line settings.
constexpr uint8_t kFlowXonXoff = 1;  // XON/XOFF on output
constexpr uint8_t kFlowDsrDtr = 2;   // DSR/DTR hardware handshake; any other value: none

// The transport for a printer on a serial (COM) port. It names the device from the port index,
// sets the line on open and on request, and drives DTR for the line operation and for a reset.
// Everything else is the base port's.
class CUartPort : public CBPort {
public:
    // The defaults of a serial port that nothing has configured yet: 38400 baud, 8 data bits,
    // one stop bit, no parity check, XON/XOFF.
    static constexpr PortLineSettings kDefaultLine{38400, 8, 0, 0, kFlowXonXoff};

    CUartPort(Platform& platform, PortShared& shared, uint8_t portIndex = 1);
    ~CUartPort() override;

    // Opens "COM<index>" and sets the line. An open port succeeds at once and keeps its line.
    // When the line cannot be set the open fails but the device stays open.
    bool OpenPort(const PortOpenParams* params, OpenOptions options) override;
    // Raises (1) or lowers (anything else) DTR and waits about 100 ms for DSR to follow. Fails
    // while DTR belongs to the DSR/DTR handshake, and for any value but 0 and 1 after lowering.
    bool SetLine(uint8_t value) override;
    // Five DTR pulses, then DTR low: about one second.
    bool ResetDevice() override;
    // DSR off: accepted; DSR on: refused.
    LineVerdict ReadVerdictLine() override;

    // Sets the line from params (storing its line settings first) or, without params, from the
    // stored settings. With params the driver time-outs are also set to none.
    bool ConfigureLine(const PortOpenParams* params);
    // Changes only the baud rate of the open port, then lets the line settle for 2 s and
    // discards the driver queues. Fails and keeps the stored rate when the rate is refused.
    bool SetBaud(uint32_t baud);

    // The rate over the character frame: a start bit, the data bits, a parity bit where
    // parity is checked, and the stop bits (one and a half counted as two).
    uint32_t LineBytesPerSecond() const override;

    // The line settings the next ConfigureLine without params applies.
    const PortLineSettings& LineSettings() const { return line_; }
    uint32_t BaudRate() const { return line_.baudRate; }
    uint8_t DataBits() const { return line_.dataBits; }
    uint8_t StopBits() const { return line_.stopBits; }
    uint8_t ParityCheck() const { return line_.parityCheck; }
    uint8_t FlowControl() const { return line_.flowControl; }

private:
    PortLineSettings line_ = kDefaultLine;
};

}  // namespace prnctrl
