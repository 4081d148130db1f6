#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace prnctrl {

class Module;

// The steps every conversation with the printer is built from. Each works on the module's active
// port, does nothing without one, and logs every transfer as "~~", then "Write Data" (hex text),
// "Write Data " (raw bytes) or "Read Data", then the hex dump of the bytes actually moved.

// Sends command row `command`, checks its echo and, when reply is given, reads the two-byte
// big-endian length after the echo and then that many data bytes into *reply. False when the
// exchange failed; *reply is then empty. Ends with EndExchange once anything was written.
bool SendCommand(Module& module, uint8_t command, std::vector<uint8_t>* reply = nullptr);

// SendCommand of the probe command without a reply.
bool ProbeDevice(Module& module);

// Writes the bytes of a hex text. When all were written: announces `expected` reply bytes (0 for
// none) and releases the writer. True when as many bytes went out as the text's length calls
// for, so a text with a non-hex character fails after writing the bytes before it. An empty or
// absent text writes and logs nothing and succeeds.
bool WriteHexText(Module& module, std::optional<std::u16string_view> text, uint16_t expected);

// Writes raw bytes and, when all were written, releases the writer. Returns how many went out.
uint32_t WriteRawBytes(Module& module, const uint8_t* bytes, uint32_t length);

// How a read ended.
enum class ReadEnd : uint8_t {
    Complete,    // all bytes asked for arrived
    TimedOut,    // the Timeout setting passed without a byte, the printer being silent
    LineFailed,  // since the last byte every try failed at once (a line that hung up, a device
                 // gone): the time limit passed, but no answer can come on this line
    Cancelled,   // the module's readCancel asked to stop
    NoPort,      // no active port, or it closed
};

// Reads up to n bytes, giving up after the Timeout setting passes without a byte arriving, or
// at once when the module's readCancel says so. Returns how many arrived; end (when given) says
// why the read ended.
uint16_t ReadBytes(Module& module, uint8_t* buffer, uint16_t n, ReadEnd* end = nullptr);

// Announces n reply bytes, lets the reader take them, reads them (ReadBytes) and pauses the
// reader again. Returns how many arrived.
uint16_t ReadReply(Module& module, uint8_t* buffer, uint16_t n, ReadEnd* end = nullptr);

// Whether the module's readCancel asks the reads to stop.
bool ReadsCancelled(Module& module);

// Whether this many bytes can go out whole through the active port now. A threaded port queues
// each write whole in its transmit ring before its writer sends it, so that a request larger than
// the ring's free room would reach the printer cut short, and the printer would take the bytes
// of later requests for its rest. Direct mode, or no port, takes any length.
bool FitsTransmitRing(Module& module, uint32_t bytes);

// Pauses the active port's reader and writer. A writer that was released first sends what the
// transmit ring still holds, within the Timeout setting.
void EndExchange(Module& module);

}  // namespace prnctrl
