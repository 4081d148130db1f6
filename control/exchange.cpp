#include "control/exchange.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "control/cmd_table.h"
#include "control/codecs.h"
#include "control/module.h"
#include "control/read_deadline.h"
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

// One read of up to n bytes into buffer from the active port, until all are in, the Timeout
// setting passes without a byte, the port closes or readCancel asks to stop. It goes in rounds:
// each reads what is there (ReadRound), then, short of the bytes, either ends or waits for more
// (AwaitMore).
class ByteRead {
public:
    // The deadline counts from now.
    ByteRead(Module& module, CBPort& port, uint8_t* buffer, uint16_t n)
        : module_(module),
          port_(port),
          clock_(module.platform.clock),
          buffer_(buffer),
          n_(n),
          deadline_(clock_.TickCount()) {}

    // How the read ended; the bytes are in the buffer (Received).
    ReadEnd Run();
    uint32_t Received() const { return received_; }

private:
    // What one round of reads did.
    struct Round {
        bool delivered = false;  // a read brought bytes
        bool failed = false;     // a read failed
        bool cancelled = false;  // readCancel asked to stop
    };
    // What one read handed over, and whether it failed.
    struct Take {
        bool ok = false;
        uint32_t bytes = 0;
    };

    // Reads until all bytes are in, a read fails or brings nothing, or readCancel asks to stop.
    // roundStart is when the round began.
    Round ReadRound(bool direct, uint32_t roundStart);
    // One read of the bytes still missing.
    Take TakeBytes(bool direct);
    // After a round that left the read short: how it ends when its deadline has passed; else
    // waits for more, within what is left of the deadline, and nothing.
    std::optional<ReadEnd> AwaitMore(const Round& round, bool direct, uint32_t roundStart);
    // Whether a read whose deadline passed ended because no answer can come on this line.
    bool LineFailed(const Round& round, bool direct) const;
    // Whether the reads wait on the device itself (direct mode, or a port without its threads)
    // rather than on the port's reader.
    bool WaitsOnDevice(bool direct) const { return direct || !port_.ThreadsRunning(); }

    Module& module_;
    CBPort& port_;
    IClock& clock_;
    uint8_t* buffer_;
    const uint16_t n_;
    uint32_t received_ = 0;
    ReadDeadline deadline_;
    // Since the last byte: reads that failed without waiting, and whether any read waited (a
    // direct read that timed out) or the port has no failure to report (threaded).
    uint32_t failedAtOnce_ = 0;
    bool waited_ = false;
};

ReadEnd ByteRead::Run() {
    // The clock is read only where a read ends without all the bytes: a reply that is there
    // costs the one look the deadline began with.
    bool firstRound = true;
    while (received_ < n_) {
        const bool direct = (port_.Mode() & PM_DIRECT) != 0;
        const uint32_t roundStart = firstRound ? deadline_.From() : clock_.TickCount();
        firstRound = false;
        const Round round = ReadRound(direct, roundStart);
        if (received_ >= n_) return ReadEnd::Complete;
        if (round.cancelled || ReadsCancelled(module_)) return ReadEnd::Cancelled;
        if (!port_.IsOpen()) return ReadEnd::NoPort;  // nothing more can arrive
        if (const std::optional<ReadEnd> end = AwaitMore(round, direct, roundStart)) return *end;
    }
    // Nothing was asked for.
    return ReadEnd::NoPort;
}

ByteRead::Round ByteRead::ReadRound(bool direct, uint32_t roundStart) {
    Round round;
    bool firstRead = true;
    while (received_ < n_) {
        if (ReadsCancelled(module_)) {
            round.cancelled = true;
            break;
        }
        const uint32_t readStart = firstRead ? roundStart : clock_.TickCount();
        firstRead = false;
        const Take take = TakeBytes(direct);
        if (take.bytes > 0) {
            round.delivered = true;
            if (received_ < n_) deadline_.ByteAt(clock_.TickCount());
            failedAtOnce_ = 0;
            waited_ = false;
        } else if (!take.ok && clock_.TickCount() - readStart < kFailedReadRestMs) {
            ++failedAtOnce_;
        } else if (direct) {
            waited_ = true;
        }
        if (!take.ok) round.failed = true;
        if (!take.ok || take.bytes == 0) break;
    }
    return round;
}

ByteRead::Take ByteRead::TakeBytes(bool direct) {
    // A direct read completes only when its whole length is in; one that times out holding part
    // of it cannot tell when those bytes came. Asked for a byte at a time, each read completes as
    // its byte arrives, so the inactivity limit counts from the last byte; the bytes that came
    // with it are taken at once (ReadHeld), without a request each.
    const uint32_t want = direct ? 1 : n_ - received_;
    Take take;
    take.ok = port_.ReadPort(buffer_ + received_, want, take.bytes);
    // A direct read that timed out still hands over what had arrived before.
    take.bytes = std::min(take.bytes, want);
    received_ += take.bytes;
    if (take.bytes > 0 && direct && received_ < n_) {
        const uint32_t held = port_.ReadHeld(buffer_ + received_, n_ - received_);
        received_ += held;
        take.bytes += held;
    }
    return take;
}

std::optional<ReadEnd> ByteRead::AwaitMore(const Round& round, bool direct, uint32_t roundStart) {
    const uint32_t now = clock_.TickCount();
    deadline_.LineBusy(now, port_.LineBusyMs());
    const std::optional<uint32_t> left = deadline_.Left(now, module_.properties.Timeout.load());
    if (!left) return LineFailed(round, direct) ? ReadEnd::LineFailed : ReadEnd::TimedOut;

    if (WaitsOnDevice(direct)) {
        // A direct read waits on the device itself; only one that failed without waiting (a
        // broken device) needs a rest before the next try.
        if (round.failed && !round.delivered && now - roundStart < kFailedReadRestMs) {
            clock_.Sleep(std::min(*left, kFailedReadRestMs));
        }
    } else if (!round.delivered) {
        // Bounded so that a Timeout changed meanwhile, or a cancel, takes effect soon.
        port_.WaitForReceived(std::min(*left, kTimeoutRecheckMs));
    }
    return std::nullopt;
}

bool ByteRead::LineFailed(const Round& round, bool direct) const {
    // A threaded port's reader reports a read that failed at its start in the status.
    return WaitsOnDevice(direct) ? failedAtOnce_ > 0 && !waited_
                                 : !round.delivered && (port_.Status() & PS_IO_ERROR) != 0;
}

}  // namespace

uint16_t ReadBytes(Module& module, uint8_t* buffer, uint16_t n, ReadEnd* end) {
    CBPort* port = module.ActivePort.load();
    if (port == nullptr) {
        NoteReadEnd(module, ReadEnd::NoPort);
        if (end != nullptr) *end = ReadEnd::NoPort;
        return 0;
    }

    CLogFile& log = module.TheLogFile;
    log.WriteRecord(u"~~", false);
    ByteRead read(module, *port, buffer, n);
    const ReadEnd how = read.Run();
    log.WriteRecord(u"Read Data", true);
    LogDump(log, buffer, read.Received());
    NoteReadEnd(module, how);
    if (end != nullptr) *end = how;
    return static_cast<uint16_t>(read.Received());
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
