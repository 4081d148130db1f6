// Thousands of threaded exchanges back to back: the reply handshake between the caller, the
// writer and the reader, with replies of every length (past the receive ring too), read in
// pieces of every size, and between and inside the exchanges the pauses, resumes, cleared rings
// and swapped transmit rings that the control and the firmware update use. Each reply is
// checked byte for byte, and carries its exchange's number, so that bytes read by the wrong
// exchange are caught. Each exchange waits at most kExchangeLimitMs: one that waits that long
// waited for a wake-up that never came.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control/cmd_table.h"
#include "control/exchange.h"
#include "control/module.h"
#include "sim/command_rows.h"
#include "sim/replies.h"
#include "sim/sim_platform.h"
#include "tests/support/port_harness.h"

#if defined(__SANITIZE_THREAD__)
#define PRNCTRL_STRESS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PRNCTRL_STRESS_TSAN 1
#endif
#endif

namespace prnctrl::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Steady = std::chrono::steady_clock;

// Under ThreadSanitizer every exchange costs several times as much; fewer still cover each
// variation many times over.
#ifdef PRNCTRL_STRESS_TSAN
constexpr uint32_t kExchanges = 2000;
#else
constexpr uint32_t kExchanges = 4000;
#endif
// A healthy exchange takes a few milliseconds at most, also under a sanitizer. Every wait of
// the caller is bounded by what is left of this.
constexpr uint32_t kExchangeLimitMs = 2000;

// Reply lengths at the edges: the smallest, around the reader's 64 free bytes, up to and past
// the 1024-byte receive ring (a reply past it is read while the reader waits for room, and its
// bytes wrap the ring's end).
constexpr uint16_t kEdgeLengths[] = {1,    2,    63,   64,   65,   959,  960,  961,  1000,
                                     1023, 1024, 1025, 1100, 1500, 2047, 2048, 2049, 3000};
// How much the caller asks ReadPort for at a time.
constexpr uint32_t kReadPieces[] = {1, 7, 64, 333, 4096};

// Byte i of exchange seq's reply: a mix of both, so that a reply of another exchange, or one
// shifted by a byte, differs.
uint8_t ReplyByte(uint32_t seq, uint32_t i) {
    uint32_t x = (seq + 1) * 0x9E3779B1u ^ (i + 1) * 0x85EBCA77u;
    x ^= x >> 15;
    x *= 0xC2B2AE35u;
    x ^= x >> 13;
    return static_cast<uint8_t>(x);
}

Bytes ReplyData(uint32_t seq, uint16_t length) {
    Bytes data(length);
    for (uint32_t i = 0; i < length; ++i) data[i] = ReplyByte(seq, i);
    return data;
}

// What each exchange does, drawn from a fixed seed so that a failure can be run again.
struct Plan {
    enum class Send : uint8_t {
        Own,      // WritePort into the port's own transmit ring
        Image,    // a ring that holds the command installed by SwapWriteRing, as an image is
        Wrapped,  // a small ring installed empty with its indices at its end, then WritePort
    };
    uint16_t length = 0;
    uint32_t piece = 0;
    Send send = Send::Own;
    bool clear = true;         // ClearBuffers(RingClear::kBoth) first, as SendCommand does
    bool pauseInside = false;  // PauseReader and ResumeReader half way through the reply
    int between = 0;           // what happens after the exchange, if anything
    // The far end takes what it is given at once, so that the caller's release sends it
    // itself; otherwise it holds the writing thread, and the writer sends.
    bool atOnce = false;
};

Plan Draw(std::mt19937& rng) {
    Plan p;
    // Three in four of any length up to 1000, the rest at the edges.
    if (rng() % 4 != 0) {
        p.length = static_cast<uint16_t>(1 + rng() % 1000);
    } else {
        p.length = kEdgeLengths[rng() % std::size(kEdgeLengths)];
    }
    p.piece = kReadPieces[rng() % std::size(kReadPieces)];
    // Single bytes only for short replies, so that the run stays short under a sanitizer.
    if (p.piece == 1 && p.length > 100) p.piece = 7;
    const uint32_t send = rng() % 8;
    p.send = send == 0 ? Plan::Send::Image : send == 1 ? Plan::Send::Wrapped : Plan::Send::Own;
    // Without a clear the transmit ring's indices run on, and commands straddle its end.
    p.clear = rng() % 3 != 0;
    p.pauseInside = rng() % 6 == 0;
    p.between = static_cast<int>(rng() % 12);
    // The pauses are acknowledged at the end of the threads' waits (up to 300 ms): waited for
    // now and then only, so that the run stays short.
    if (p.between == 4 && rng() % 32 != 0) p.between = 5;
    p.atOnce = rng() % 2 != 0;
    return p;
}

std::string Describe(uint32_t seq, const Plan& p, const std::string& what) {
    static const char* const kSends[] = {"own ring", "image ring", "wrapped ring"};
    return "exchange " + std::to_string(seq) + " (" + std::to_string(p.length) +
           "-byte reply, pieces of " + std::to_string(p.piece) + ", " +
           kSends[static_cast<int>(p.send)] + (p.clear ? ", cleared" : "") +
           (p.pauseInside ? ", paused inside" : "") + (p.atOnce ? ", taken at once" : "") +
           "): " + what;
}

// A swap leaves an idle writer paused, and pauses, drains and resumes one that has not yet
// acknowledged its pause (an idle writer acknowledges at the end of its wait). Holding it again
// keeps it from sending what is queued next before the reply is announced.
bool SwapHeld(CBPort& port, const PortRing& ring, PortRing& previous) {
    const bool ok = port.SwapWriteRing(&ring, previous);
    port.PauseWriter(false);
    return ok;
}

uint32_t MsSince(Steady::time_point start) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

// The printer at the far end of the bare port: takes 6-byte commands C5 seq seq len len 0D
// (in pieces too, as a command that straddles a ring's end comes) and answers each with its
// echo and len bytes of the exchange's reply, all at once: the reader must not take more than
// it was asked for.
class Responder {
public:
    static constexpr size_t kCommandSize = 6;

    explicit Responder(std::shared_ptr<MemoryFarEnd> far) : far_(std::move(far)) {
        TakeAtOnce(false);
    }
    void TakeAtOnce(bool atOnce) {
        far_->SetWriteHandler([this](const uint8_t* data, size_t length) { OnWrite(data, length); },
                              atOnce);
    }
    ~Responder() { far_->SetWriteHandler(nullptr); }

    static Bytes Command(uint32_t seq, uint16_t length) {
        return {0xC5,
                static_cast<uint8_t>(seq),
                static_cast<uint8_t>(seq >> 8),
                static_cast<uint8_t>(length),
                static_cast<uint8_t>(length >> 8),
                0x0D};
    }
    // Bytes that formed no command.
    size_t Garbage() const {
        std::lock_guard<std::mutex> guard(lock_);
        return garbage_;
    }

private:
    void OnWrite(const uint8_t* data, size_t length) {
        std::lock_guard<std::mutex> guard(lock_);
        pending_.insert(pending_.end(), data, data + length);
        while (pending_.size() >= kCommandSize) {
            if (pending_[0] != 0xC5 || pending_[5] != 0x0D) {
                ++garbage_;
                pending_.erase(pending_.begin());
                continue;
            }
            const uint32_t seq = pending_[1] | pending_[2] << 8;
            const uint16_t n = static_cast<uint16_t>(pending_[3] | pending_[4] << 8);
            Bytes reply(pending_.begin(), pending_.begin() + kCommandSize);
            const Bytes data = ReplyData(seq, n);
            reply.insert(reply.end(), data.begin(), data.end());
            pending_.erase(pending_.begin(), pending_.begin() + kCommandSize);
            far_->Feed(reply);
        }
    }

    std::shared_ptr<MemoryFarEnd> far_;
    mutable std::mutex lock_;
    Bytes pending_;
    size_t garbage_ = 0;
};

// Threaded, and threaded under the transfer lock.
class PortThreadStressTest : public ::testing::TestWithParam<OpenOptions> {
protected:
    void SetUp() override {
        PortOpenParams p;
        ASSERT_TRUE(h.port->OpenPort(&p, GetParam()));
        ASSERT_TRUE(h.port->ThreadsRunning());
    }
    // The writer calls into the responder: it stops first.
    void TearDown() override { EXPECT_TRUE(h.port->ClosePort()); }

    // Takes exactly want bytes in pieces of at most piece, waiting for them until deadline.
    // halfway runs once when half of them are in. False when the deadline came first.
    bool Read(Bytes& out, size_t want, uint32_t piece, Steady::time_point deadline,
              const std::function<void()>& halfway = nullptr) {
        out.clear();
        Bytes buffer(piece);
        bool halfwayDone = !halfway;
        while (out.size() < want) {
            uint32_t n = 0;
            const uint32_t ask = static_cast<uint32_t>(std::min<size_t>(piece, want - out.size()));
            if (!h.port->ReadPort(buffer.data(), ask, n)) return false;
            out.insert(out.end(), buffer.begin(), buffer.begin() + n);
            if (!halfwayDone && out.size() * 2 >= want) {
                halfwayDone = true;
                halfway();
            }
            if (n != 0) continue;
            const auto now = Steady::now();
            if (now >= deadline) return false;
            // One wait for the whole of what is left: only the reader's wake ends it early.
            h.port->WaitForReceived(static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
        }
        return true;
    }

    // Until both threads acknowledge their pause, or deadline.
    bool Acknowledged(Steady::time_point deadline) {
        const uint16_t both = PS_READER_PAUSED | PS_WRITER_IDLE;
        while ((h.port->Status() & both) != both) {
            if (Steady::now() >= deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // One exchange; an empty result when it went right, else what went wrong.
    std::string Exchange(uint32_t seq, const Plan& plan) {
        const auto start = Steady::now();
        const auto deadline = start + std::chrono::milliseconds(kExchangeLimitMs);
        CBPort& port = *h.port;
        const Bytes command = Responder::Command(seq, plan.length);
        printer.TakeAtOnce(plan.atOnce);
        if (plan.clear) port.ClearBuffers(RingClear::kBoth);

        PortRing own;
        bool swapped = false;
        if (plan.send == Plan::Send::Image) {
            // The command is the whole ring, its fill index at the size, as the firmware
            // update installs an image; the writer may still be on its way to idle.
            image_ = command;
            const PortRing ring{image_.data(),
                                static_cast<uint32_t>(image_.size()),
                                static_cast<uint32_t>(image_.size()),
                                0,
                                static_cast<int32_t>(image_.size()),
                                0};
            port.ExpectBytes(static_cast<uint16_t>(command.size()));
            port.SetModeBits(PM_REPLY_EXPECTED);
            if (!port.SwapWriteRing(&ring, own)) return Describe(seq, plan, "swap in failed");
            swapped = true;
            port.ResumeWriter();
        } else {
            if (plan.send == Plan::Send::Wrapped) {
                // 11 bytes with both indices at 8: the command goes out as 3 bytes and 3. The
                // writer must stay paused until the command is queued and the reply announced.
                small_.assign(11, 0xEE);
                const PortRing ring{small_.data(), 11, 8, 8, 0, 0};
                if (!SwapHeld(port, ring, own)) return Describe(seq, plan, "swap in failed");
                swapped = true;
            }
            uint32_t queued = 0;
            if (!port.WritePort(command.data(), static_cast<uint32_t>(command.size()), queued) ||
                queued != command.size()) {
                return Describe(seq, plan, "the command did not fit the transmit ring");
            }
            port.ExpectBytes(static_cast<uint16_t>(command.size()));
            port.SetModeBits(PM_REPLY_EXPECTED);
            port.ResumeWriter();
        }

        Bytes echo;
        if (!Read(echo, command.size(), plan.piece, deadline)) {
            return Describe(seq, plan, "the echo waited out the time limit");
        }
        if (echo != command) return Describe(seq, plan, "wrong echo");
        // The reader took the echo and nothing of the reply, which is in the device already.
        if (port.ReceiveRing().count != 0 || h.remote->PendingInput() != plan.length) {
            return Describe(seq, plan, "the reader read past the echo");
        }

        port.ExpectBytes(plan.length);
        port.ResumeReader();
        Bytes data;
        const auto halfway = [&] {
            port.PauseReader();
            port.ResumeReader();
        };
        if (!Read(data, plan.length, plan.piece, deadline,
                  plan.pauseInside ? std::function<void()>(halfway) : nullptr)) {
            return Describe(seq, plan,
                            "the reply waited out the time limit with " +
                                std::to_string(data.size()) + " bytes");
        }
        port.PauseReader();
        port.PauseWriter(false);
        if (data != ReplyData(seq, plan.length)) {
            size_t at = 0;
            const Bytes expected = ReplyData(seq, plan.length);
            while (data[at] == expected[at]) ++at;
            return Describe(seq, plan, "reply differs at byte " + std::to_string(at));
        }

        if (swapped) {
            // Put back with the writer held for the next exchange.
            PortRing back;
            if (!SwapHeld(port, own, back)) return Describe(seq, plan, "swap back failed");
            if (back.count != 0 || (back.storage != image_.data() && back.storage != small_.data()))
                return Describe(seq, plan, "the swapped-in ring came back unsent");
        }
        if (port.ReceiveRing().count != 0) return Describe(seq, plan, "bytes left in the ring");

        switch (plan.between) {
            case 0:  // the reader runs with nothing expected, and is held again
                port.ResumeReader();
                port.PauseReader();
                break;
            case 1:  // the writer runs with an empty ring, and is held again
                port.ResumeWriter();
                port.PauseWriter(false);
                break;
            case 2:  // the same, draining
                port.ResumeWriter();
                port.PauseWriter(true);
                break;
            case 3:  // each ring on its own
                port.ClearBuffers(RingClear::kReceive);
                port.ClearBuffers(RingClear::kTransmit);
                break;
            case 4:  // both threads acknowledge their pause
                if (!Acknowledged(deadline)) {
                    return Describe(seq, plan, "the pauses were not acknowledged in time");
                }
                break;
            default:
                break;
        }
        const uint32_t took = MsSince(start);
        if (took >= kExchangeLimitMs) return Describe(seq, plan, "reached the time limit");
        return {};
    }

    PortHarness h;
    Responder printer{h.remote};
    Bytes image_;
    Bytes small_;
};

INSTANTIATE_TEST_SUITE_P(Modes, PortThreadStressTest,
                         ::testing::Values(OpenOptions::kKeepMode, OpenOptions::kLocked));

TEST_P(PortThreadStressTest, BackToBackExchangesKeepEveryReplyWholeAndInOrder) {
    std::mt19937 rng(20261218u + static_cast<uint16_t>(GetParam()));
    for (uint32_t seq = 0; seq < kExchanges; ++seq) {
        const Plan plan = Draw(rng);
        const std::string failure = Exchange(seq, plan);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    EXPECT_EQ(h.remote->PendingInput(), 0u);
    EXPECT_EQ(printer.Garbage(), 0u);
    EXPECT_FALSE(h.port->Status() & PS_IO_ERROR);
}

// The same through the module's SendCommand, to the simulated printer, whose reply to the
// exchange-table read is set for each exchange.
class ModuleExchangeStressTest : public ::testing::TestWithParam<OpenOptions> {
protected:
    void SetUp() override {
        module.properties.Timeout = kExchangeLimitMs;
        PortOpenParams p;
        p.portIndex = 1;
        p.readTimeout = kExchangeLimitMs;
        p.writeTimeout = kExchangeLimitMs;
        p.line = PortLineSettings{9600, 8, 0, 0, 0};
        ASSERT_TRUE(module.serialPort.OpenPort(&p, GetParam()));
        ASSERT_TRUE(module.serialPort.ThreadsRunning());
        module.ActivePort = &module.serialPort;
    }
    void TearDown() override { module.CloseActivePort(); }

    prnsim::SimPlatform sim;
    prnsim::SimPrinter& com1 = sim.AttachSerialPrinter(1, 9600);
    Module module{sim};
    prnsim::ReplyTable replies = prnsim::ReplyTable::Defaults();
};

INSTANTIATE_TEST_SUITE_P(Modes, ModuleExchangeStressTest,
                         ::testing::Values(OpenOptions::kKeepMode, OpenOptions::kLocked));

TEST_P(ModuleExchangeStressTest, SendCommandBackToBackReturnsEachExchangesOwnReply) {
    std::mt19937 rng(20261219u + static_cast<uint16_t>(GetParam()));
    CBPort& port = module.serialPort;
    Bytes small;
    for (uint32_t seq = 0; seq < kExchanges / 2; ++seq) {
        const Plan plan = Draw(rng);
        const Bytes data = ReplyData(seq, plan.length);
        replies.rows[prnsim::kCmdExchangeRead] = prnsim::RowReply{prnsim::RowKind::Data, data, {}};
        com1.Model().SetReplies(replies);

        const auto start = Steady::now();
        PortRing own;
        const bool swap = plan.send != Plan::Send::Own;
        if (swap) {
            // Installed with the writer held, so that it stays held until SendCommand releases
            // it.
            small.assign(13, 0xEE);
            const PortRing ring{small.data(), 13, 0, 0, 0, 0};
            ASSERT_TRUE(SwapHeld(port, ring, own)) << Describe(seq, plan, "swap in failed");
        }
        Bytes reply;
        const bool ok = SendCommand(module, kCmdExchangeTable, &reply);
        ASSERT_TRUE(ok) << Describe(seq, plan, "SendCommand failed");
        ASSERT_EQ(reply, data) << Describe(seq, plan, "wrong reply");
        if (swap) {
            PortRing back;
            ASSERT_TRUE(SwapHeld(port, own, back)) << Describe(seq, plan, "swap back failed");
            ASSERT_EQ(back.storage, small.data());
            ASSERT_EQ(back.count, 0) << Describe(seq, plan, "the small ring came back unsent");
        }
        if (plan.between == 0) {
            port.ResumeReader();
            port.PauseReader();
        } else if (plan.between == 1) {
            port.ResumeWriter();
            port.PauseWriter(false);
        }
        const uint32_t took = MsSince(start);
        ASSERT_LT(took, kExchangeLimitMs) << Describe(seq, plan, "reached the time limit");
    }
    EXPECT_EQ(com1.FarEnd().PendingInput(), 0u);
}

}  // namespace
}  // namespace prnctrl::test
