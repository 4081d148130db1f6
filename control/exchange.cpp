#include "control/exchange.h"

#include <algorithm>
#include <array>
#include <new>

#include "control/cmd_table.h"
#include "control/codecs.h"
#include "control/module.h"
#include "platform/clock.h"
#include "ports/port_base.h"

namespace prnctrl {

namespace {

// The command bytes are kept here, and the echo, and the length after it, land here; the
// longest command is 10 bytes.
constexpr size_t kCommandBufferSize = 44;
constexpr size_t kEchoBufferSize = 64;
// How long a direct-mode read that failed without waiting rests before it is tried again, so
// that a broken device does not keep the CPU busy until the time limit.
constexpr uint32_t kFailedReadRestMs = 20;
// A wait for bytes looks at the Timeout setting again after this long.
constexpr uint32_t kTimeoutRecheckMs = 250;
// Hex dumps take 16-bit counts; whole lines of this many bytes keep one long dump seamless.
constexpr uint32_t kDumpChunk = 0xFFF0;

void LogDump(CLogFile& log, const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        const uint32_t n = std::min(count, kDumpChunk);
        log.WriteHexDump(bytes, static_cast<uint16_t>(n));
        bytes += n;
        count -= n;
    }
}

// Calls WritePort until all bytes are out, it fails or it takes nothing. Returns the bytes out.
uint32_t WriteAll(CBPort& port, const uint8_t* bytes, uint32_t length) {
    uint32_t written = 0;
    while (written < length) {
        uint32_t n = 0;
        const bool ok = port.WritePort(bytes + written, length - written, n);
        written += std::min(n, length - written);
        if (!ok || n == 0) break;
    }
    return written;
}

// Requests up to this many bytes are converted on the stack; longer ones into the heap.
constexpr size_t kShortRequestBytes = 64;

// WriteHexText once its text is converted into m bytes (due: the bytes its length calls for).
bool WriteConverted(Module& module, CBPort& port, const uint8_t* bytes, uint32_t m, size_t due,
                    uint16_t expected) {
    CLogFile& log = module.TheLogFile;
    log.WriteRecord(u"~~", false);
    const uint32_t written = WriteAll(port, bytes, m);
    log.WriteRecord(u"Write Data", true);
    LogDump(log, bytes, written);

    if (written == m) {
        if (expected != 0) {
            port.ExpectBytes(expected);
            port.SetModeBits(PM_REPLY_EXPECTED);
        }
        port.ResumeWriter();
    }
    return written == due;
}

}  // namespace

bool WriteHexText(Module& module, std::optional<std::u16string_view> text, uint16_t expected) {
    CBPort* port = module.ActivePort.load();
    if (port == nullptr) return false;
    if (!text || text->empty()) return true;  // nothing is due

    const size_t due = HexBytesRoom(*text);
    if (due <= kShortRequestBytes) {
        std::array<uint8_t, kShortRequestBytes> bytes;
        const size_t m = HexTextToBytes(*text, bytes);
        if (m == 0) return false;
        return WriteConverted(module, *port, bytes.data(), static_cast<uint32_t>(m), due, expected);
    }
    std::optional<std::vector<uint8_t>> bytes = HexTextToBytes(*text);
    if (!bytes || bytes->empty()) return false;
    return WriteConverted(module, *port, bytes->data(), static_cast<uint32_t>(bytes->size()), due,
                          expected);
}

uint32_t WriteRawBytes(Module& module, const uint8_t* bytes, uint32_t length) {
    CBPort* port = module.ActivePort.load();
    if (port == nullptr || bytes == nullptr || length == 0) return 0;

    CLogFile& log = module.TheLogFile;
    log.WriteRecord(u"~~", false);
    const uint32_t written = WriteAll(*port, bytes, length);
    log.WriteRecord(u"Write Data ", true);
    LogDump(log, bytes, written);

    if (written == length) port->ResumeWriter();
    return written;
}

bool ReadsCancelled(Module& module) {
    return module.readCancel && module.readCancel();
}

namespace {

void NoteReadEnd(Module& module, ReadEnd how) {
    module.lastReadEnd.store(static_cast<uint8_t>(how));
    module.readCount.fetch_add(1);
}

}  // namespace

uint16_t ReadBytes(Module& module, uint8_t* buffer, uint16_t n, ReadEnd* end) {
    ReadEnd how = ReadEnd::NoPort;
    CBPort* port = module.ActivePort.load();
    if (port == nullptr) {
        NoteReadEnd(module, how);
        if (end != nullptr) *end = how;
        return 0;
    }

    IClock& clock = module.platform.clock;
    CLogFile& log = module.TheLogFile;
    log.WriteRecord(u"~~", false);

    uint32_t received = 0;
    uint32_t lastActivity = clock.TickCount();
    // The clock is read only where a read ends without all the bytes: a reply that is there
    // costs the one look above.
    bool firstRound = true;
    // Since the last byte: reads that failed without waiting, and whether any read waited (a
    // direct read that timed out) or the port has no failure to report (threaded).
    uint32_t failedAtOnce = 0;
    bool waited = false;
    while (received < n) {
        // A direct read completes only when its whole length is in; one that times out holding
        // part of it cannot tell when those bytes came. Asked for a byte at a time, each read
        // completes as its byte arrives, so the inactivity limit counts from the last byte; the
        // bytes that came with it are taken at once (ReadHeld), without a request each.
        const bool direct = (port->Mode() & PM_DIRECT) != 0;
        const uint32_t roundStart = firstRound ? lastActivity : clock.TickCount();
        firstRound = false;
        bool delivered = false;
        bool failed = false;
        bool cancelled = false;
        bool firstRead = true;
        while (received < n) {
            if (ReadsCancelled(module)) {
                cancelled = true;
                break;
            }
            const uint32_t want = direct ? 1 : n - received;
            uint32_t k = 0;
            const uint32_t readStart = firstRead ? roundStart : clock.TickCount();
            firstRead = false;
            const bool ok = port->ReadPort(buffer + received, want, k);
            // A direct read that timed out still hands over what had arrived before.
            k = std::min(k, want);
            received += k;
            if (k > 0 && direct && received < n) {
                const uint32_t held = port->ReadHeld(buffer + received, n - received);
                received += held;
                k += held;
            }
            if (k > 0) {
                delivered = true;
                if (received < n) lastActivity = clock.TickCount();
                failedAtOnce = 0;
                waited = false;
            } else if (!ok && clock.TickCount() - readStart < kFailedReadRestMs) {
                ++failedAtOnce;
            } else if (direct) {
                waited = true;
            }
            if (!ok) failed = true;
            if (!ok || k == 0) break;
        }
        if (received >= n) {
            how = ReadEnd::Complete;
            break;
        }
        if (cancelled || ReadsCancelled(module)) {
            how = ReadEnd::Cancelled;
            break;
        }
        if (!port->IsOpen()) break;  // nothing more can arrive

        // The limit counts from the last byte; unsigned arithmetic keeps it right across the
        // tick count's wrap.
        const uint32_t now = clock.TickCount();
        // Nothing can answer a request before it has gone out on the line: the limit counts
        // from then at the earliest.
        if (const uint32_t busy = port->LineBusyMs(); busy != 0) lastActivity = now + busy;
        const uint32_t timeout = module.properties.Timeout.load();
        // Signed: the last activity may lie ahead while the line is busy.
        const int64_t idle = static_cast<int32_t>(now - lastActivity);
        if (idle >= static_cast<int64_t>(timeout)) {
            // A threaded port's reader reports a read that failed at its start in the status.
            const bool lineFailed = direct || !port->ThreadsRunning()
                                        ? failedAtOnce > 0 && !waited
                                        : !delivered && (port->Status() & PS_IO_ERROR) != 0;
            how = lineFailed ? ReadEnd::LineFailed : ReadEnd::TimedOut;
            break;
        }
        const uint32_t left = static_cast<uint32_t>(
            std::min<int64_t>(static_cast<int64_t>(timeout) - idle, UINT32_MAX));

        if (direct || !port->ThreadsRunning()) {
            // A direct read waits on the device itself; only one that failed without waiting
            // (a broken device) needs a rest before the next try.
            if (failed && !delivered && now - roundStart < kFailedReadRestMs) {
                clock.Sleep(std::min(left, kFailedReadRestMs));
            }
        } else if (!delivered) {
            // Bounded so that a Timeout changed meanwhile, or a cancel, takes effect soon.
            port->WaitForReceived(std::min(left, kTimeoutRecheckMs));
        }
    }

    log.WriteRecord(u"Read Data", true);
    LogDump(log, buffer, received);
    NoteReadEnd(module, how);
    if (end != nullptr) *end = how;
    return static_cast<uint16_t>(received);
}

uint16_t ReadReply(Module& module, uint8_t* buffer, uint16_t n, ReadEnd* end) {
    CBPort* port = module.ActivePort.load();
    if (port == nullptr) {
        if (end != nullptr) *end = ReadEnd::NoPort;
        return 0;
    }
    port->ExpectBytes(n);
    port->ResumeReader();
    const uint16_t received = ReadBytes(module, buffer, n, end);
    port->PauseReader();
    return received;
}

bool FitsTransmitRing(Module& module, uint32_t bytes) {
    CBPort* port = module.ActivePort.load();
    if (port == nullptr || (port->Mode() & PM_DIRECT) != 0) return true;
    const PortRing ring = port->TransmitRing();
    const uint32_t held = ring.count > 0 ? static_cast<uint32_t>(ring.count) : 0;
    return held <= ring.size && bytes <= ring.size - held;
}

void EndExchange(Module& module) {
    CBPort* port = module.ActivePort.load();
    if (port == nullptr) return;
    // A request that gets no reply may still sit in the transmit ring of a released writer:
    // pausing it now would keep it there for the next ClearBuffers to drop. Let it go out first,
    // within the time limit (at least a moment: a limit of 0 would mean no limit here).
    const int32_t held = port->TransmitRing().count;
    if (!port->WriterPaused() && held > 0) {
        const uint64_t limit = static_cast<uint64_t>(module.properties.Timeout.load()) +
                               port->LineTimeMs(static_cast<uint32_t>(held));
        port->WaitRing(RingWait::kTransmitEmpty,
                       static_cast<uint32_t>(std::clamp<uint64_t>(limit, 1, UINT32_MAX)));
    }
    port->PauseReader();
    port->PauseWriter(false);
}

bool SendCommand(Module& module, uint8_t command, std::vector<uint8_t>* reply) {
    if (reply != nullptr) reply->clear();
    // A number past the table names no command: nothing is sent.
    if (!IsCommandNumber(command)) return false;
    const std::u16string_view row = CmdTable[command];

    if (CBPort* port = module.ActivePort.load()) {
        port->ClearBuffers(RingClear::kBoth);
        // Bytes a failed exchange left in the driver would otherwise be read as this echo.
        port->PurgePort();
    }

    // The command bytes, kept for the echo's check.
    std::array<uint8_t, kCommandBufferSize> bytes;
    const size_t n = HexTextToBytes(row, bytes);
    if (n == 0) return false;
    const bool wantReply = reply != nullptr;
    const uint16_t e = static_cast<uint16_t>(wantReply ? (n % 256) + 2 : n);

    bool ok = false;
    std::array<uint8_t, kEchoBufferSize> echo;
    CBPort* port = module.ActivePort.load();
    if (port != nullptr &&
        WriteConverted(module, *port, bytes.data(), static_cast<uint32_t>(n), HexBytesRoom(row),
                       e) &&
        ReadBytes(module, echo.data(), e) == e &&
        std::equal(bytes.begin(), bytes.begin() + n, echo.begin())) {
        if (!wantReply) {
            ok = true;
        } else {
            const uint16_t length = static_cast<uint16_t>(echo[e - 2] << 8 | echo[e - 1]);
            if (length != 0) {
                try {
                    reply->resize(length);
                    ok = ReadReply(module, reply->data(), length) == length;
                } catch (const std::bad_alloc&) {
                    ok = false;
                }
                if (!ok) {
                    reply->clear();
                    reply->shrink_to_fit();
                }
            }
        }
    }

    EndExchange(module);
    return ok;
}

bool ProbeDevice(Module& module) {
    return SendCommand(module, kCmdProbe);
}

}  // namespace prnctrl
