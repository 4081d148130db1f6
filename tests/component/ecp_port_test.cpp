/*
 * Drives CECP over an in-memory device and checks which requests reach the parallel driver, in
 * what order, at which tick, and how each failure is judged. The fixture is itself the driver: a
 * request passes from the port through CountingDevice and the memory device to the fixture's
 * IParallelLine methods, and Take stamps it, records it and may fail it. Tests script the grants,
 * the status and the failures first, then call the port and read back the record. With kLocked the
 * port runs a reader and a writer thread, so the record and the failures are guarded by a mutex.
 * The port has to be closed before the fixture withdraws itself as the line.
 */
#include "ports/ecp_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <vector>

#include "platform/memory/memory_device.h"
#include "platform/null_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_spooler.h"
#include "tests/support/memory_files.h"
#include "tests/support/platform_parts.h"
#include "tests/support/port_harness.h"

namespace prnctrl::test {
namespace {

// Passes everything to an in-memory device and counts the cancels of outstanding I/O.
class CountingDevice final : public IDevice {
public:
    // Takes over the device but holds only a reference to the counter, so the provider that owns
    // the counter has to outlive each device it opened.
    CountingDevice(std::unique_ptr<IDevice> inner, std::atomic<int>& cancels)
        : inner_(std::move(inner)), cancels_(cancels) {}
    IoState StartRead(uint8_t* b, uint32_t n, uint32_t& t) override {
        return inner_->StartRead(b, n, t);
    }
    IoState StartWrite(const uint8_t* b, uint32_t n, uint32_t& t) override {
        return inner_->StartWrite(b, n, t);
    }
    IoState Query(IoDir d, uint32_t& t) override { return inner_->Query(d, t); }
    IoState Wait(IoDir d, uint32_t ms, uint32_t& t) override { return inner_->Wait(d, ms, t); }
    void Wake(IoDir d) override { inner_->Wake(d); }
    void ClearWake(IoDir d) override { inner_->ClearWake(d); }
    // Counts the cancel that covers the whole device. CancelRequest, for one direction, is passed
    // on uncounted, so tests that compare the counter say nothing about it.
    void Cancel() override {
        ++cancels_;
        inner_->Cancel();
    }
    void CancelRequest(IoDir d, uint32_t& t) override { inner_->CancelRequest(d, t); }
    bool Flush() override { return inner_->Flush(); }
    bool Purge() override { return inner_->Purge(); }
    IParallelLine* Parallel() override { return inner_->Parallel(); }

private:
    std::unique_ptr<IDevice> inner_;
    std::atomic<int>& cancels_;
};

class CountingProvider final : public IDeviceProvider {
public:
    std::unique_ptr<IDevice> Open(const std::u16string& path, DeviceKind kind,
                                  DeviceError& error) override {
        auto device = memory.Open(path, kind, error);
        // A failed open has to stay null with the error already set. A wrapper around nothing
        // would pass for an open device and crash at its first use.
        if (!device) return nullptr;
        return std::make_unique<CountingDevice>(std::move(device), cancels);
    }
    // Cancels while a device was open, closing included.
    std::atomic<int> cancels{0};
    MemoryDeviceProvider memory;  // the devices counted
};

enum class Op { Negotiate, Status, DeviceId, Channel, Initialise };

struct Call {
    Op op;
    Ieee1284Masks masks;  // Negotiate
    IoDir dir;            // Channel
    uint8_t value;        // Channel
    // Filled in by Take, which is why the methods below pass 0.
    uint32_t tick;
};

// A parallel port whose driver a test scripts: what it grants, how requests fail, the status
// it reports.
class EcpPortTest : public ::testing::Test,
                    protected PlatformParts<FakeClock, CountingProvider>,
                    private IParallelLine {
protected:
    EcpPortTest() {
        // With the ticks under the fake clock's control, tests can compare the length of a pause
        // exactly instead of within a tolerance.
        clock.SetManualTicks(0);
        far = Attach(u"LPT1:");
    }
    ~EcpPortTest() override {
        // Closing comes first, while the line can still answer. The memory provider sits in a base
        // class and lives on after this body, and it shares the far ends, so their pointer to the
        // fixture has to be cleared before the fixture is gone.
        port.ClosePort();
        for (auto& end : attached) end->SetParallelLine(nullptr);
    }

    // All attached ports get the fixture as their line, so their requests end up in one common
    // record.
    std::shared_ptr<MemoryFarEnd> Attach(const std::u16string& name) {
        auto end = memory.Add(name, DeviceKind::Parallel);
        end->SetParallelLine(this);
        attached.push_back(end);
        return end;
    }

    // Records the call; false (with error set) when a failure was scripted for it.
    bool Take(Call call, DeviceError& error) {
        std::lock_guard<std::mutex> guard(lock);
        // Stamped and recorded before the failure is looked up, so a failed request is in the
        // record too.
        call.tick = clock.TickCount();
        calls.push_back(call);
        DeviceError fail = DeviceError::None;
        // Each request uses up one entry, whatever its kind, and an entry of None lets it through.
        // {None, Other} thus fails the second request alone, and once the list is empty all
        // succeed.
        if (!failures.empty()) {
            fail = failures.front();
            failures.erase(failures.begin());
        }
        error = fail;
        return fail == DeviceError::None;
    }

    bool QueryStatus(ParallelStatus& reported, DeviceError& error) override {
        if (!Take({Op::Status, {}, IoDir::Read, 0, 0}, error)) return false;
        reported = status;
        return true;
    }
    bool Initialise(DeviceError& error) override {
        return Take({Op::Initialise, {}, IoDir::Read, 0, 0}, error);
    }
    bool Negotiate(const Ieee1284Masks& wanted, Ieee1284Masks& granted,
                   DeviceError& error) override {
        if (!Take({Op::Negotiate, wanted, IoDir::Read, 0, 0}, error)) {
            // A driver may leave its output half written when it fails.
            granted = Ieee1284Masks{kAllModes, kAllModes};
            return false;
        }
        // The grants are returned whatever was asked for, so that a test can have the driver grant
        // modes outside the request.
        granted = Ieee1284Masks{grantRead, grantWrite};
        return true;
    }
    bool SetChannel(IoDir dir, uint8_t address, DeviceError& error) override {
        return Take({Op::Channel, {}, dir, address, 0}, error);
    }
    bool GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) override {
        // The first two bytes are the length, high byte first and counting themselves: 0 and 9 for
        // 2 + 7 characters.
        const std::vector<uint8_t> id = {0, 9, 'M', 'F', 'G', ':', 'X', ';', 'L'};
        // Take stands first in the condition, so the request is recorded even when the buffer is
        // too small.
        if (!Take({Op::DeviceId, {}, IoDir::Read, 0, 0}, error) || size < id.size()) {
            size = 0;
            return false;
        }
        std::copy(id.begin(), id.end(), buffer);
        size = static_cast<uint32_t>(id.size());
        return true;
    }

    // Returns a copy made under the lock, so a test can go through it while the port's threads may
    // still add calls.
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    std::vector<Op> Ops() {
        std::vector<Op> r;
        for (const Call& c : Calls()) r.push_back(c.op);
        return r;
    }
    // Replaces whatever is left of an earlier script instead of adding to it.
    void FailNext(std::vector<DeviceError> errors) {
        std::lock_guard<std::mutex> guard(lock);
        failures = std::move(errors);
    }

    // Opens for direct use unless told otherwise; the tests about the reader and writer threads
    // pass kLocked.
    bool Open(uint8_t index = 1, OpenOptions options = OpenOptions::kDirect) {
        PortOpenParams p;
        p.portIndex = index;
        return port.OpenPort(&p, options);
    }
    // Opens LPT1 and negotiates ECP.
    void OpenInEcp() {
        ASSERT_TRUE(Open());
        // These grants stay in force after the helper returns, so a test that goes on to another
        // mode has to set its own.
        grantRead = kIeeeEcpAny;
        grantWrite = kIeeeEcpAny;
        ASSERT_TRUE(port.Negotiate(kEcpModeEcp));
        // Drops the negotiation from the record, so tests see just the requests they cause
        // themselves. The cancel counter is not reset.
        std::lock_guard<std::mutex> guard(lock);
        calls.clear();
    }

    MemoryDeviceProvider& memory = devices.memory;
    // Declared before the port that is built with it, so it exists first and is destroyed last.
    PortShared shared;
    CECP port{platform, shared};
    std::shared_ptr<MemoryFarEnd> far;
    std::vector<std::shared_ptr<MemoryFarEnd>> attached;

    static constexpr Ieee1284Modes kAllModes = Ieee1284Modes::FromBits(0xFFFF);
    static constexpr ParallelStatus Selected() {
        ParallelStatus s;
        s.selected = true;
        return s;
    }

    std::mutex lock;
    std::vector<Call> calls;
    std::vector<DeviceError> failures;
    Ieee1284Modes grantRead;
    Ieee1284Modes grantWrite;
    // Selected and nothing else counts as connected but gives no verdict, so a test of either has
    // to set the status it needs.
    ParallelStatus status = Selected();
};

// ---- naming and opening ----

TEST_F(EcpPortTest, PortIndexNamesTheDeviceWithItsColon) {
    auto lpt2 = Attach(u"LPT2:");
    ASSERT_TRUE(Open(2));
    // LPT1 is attached too, so a single attempt shows that the index was turned into the name
    // directly and no other port was tried.
    EXPECT_EQ(memory.OpenAttempts(), std::vector<std::u16string>{u"LPT2:"});
    EXPECT_TRUE(lpt2->IsOpen());
    EXPECT_EQ(port.PortType(), kPortParallel);
    EXPECT_EQ(CECP::DeviceName(12), u"LPT12:");
}

TEST_F(EcpPortTest, OpenOnAnOpenPortFails) {
    ASSERT_TRUE(Open());
    EXPECT_FALSE(Open());
    // The second open is refused before it reaches the device: the number of attempts stays at 1.
    EXPECT_EQ(memory.OpenAttempts().size(), 1u);
}

TEST_F(EcpPortTest, PrintQueuesOnThePortAreDetachedForTheOpen) {
    spooler.Add(u"Receipts", u"LPT1:");
    ASSERT_TRUE(Open());
    EXPECT_EQ(spooler.PortOf(u"Receipts"), u"LPT1:");
    // The queue ends where it began, so its port alone could not show that it was ever moved; the
    // number of writes does.
    EXPECT_EQ(spooler.Writes().size(), 2u);  // to "FILE:" and back
}

// ---- Negotiate ----

struct NegotiateCase {
    const char* what;
    uint8_t mode;
    uint16_t grantRead;  // the modes granted, one bit a mode by its number
    uint16_t grantWrite;
    bool granted;
};

class EcpNegotiateTest : public EcpPortTest, public ::testing::WithParamInterface<NegotiateCase> {};

TEST_P(EcpNegotiateTest, GrantedWhenAGrantedMaskSharesABitWithTheRequest) {
    const NegotiateCase& c = GetParam();
    ASSERT_TRUE(Open());
    grantRead = Ieee1284Modes::FromBits(c.grantRead);
    grantWrite = Ieee1284Modes::FromBits(c.grantWrite);
    EXPECT_EQ(port.Negotiate(c.mode), c.granted) << c.what;
    // A refusal leaves the port in the mode it had after opening, which is compatibility.
    EXPECT_EQ(port.NegotiatedMode(), c.granted ? c.mode : kEcpModeCompatibility);

    const auto sent = Calls();
    // One request whatever the answer: a refusal is neither repeated nor followed by a fallback to
    // another mode.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].op, Op::Negotiate);
    EXPECT_TRUE(sent[0].masks == kEcpModeMasks[c.mode]);
}

// The modes each mode number asks for, as the parallel class driver's masks number them.
TEST(EcpModeTable, EachModeAsksForItsDriverMasks) {
    // Written as plain numbers, so that a wrong bit in the named constants would show. Bit n
    // stands for mode n: 0x000C is bits 2 and 3, 0x0780 is bits 7 to 10. Nibble and byte mode, at
    // 2 and 3, have no write bits because they carry data from the printer alone.
    const std::pair<uint16_t, uint16_t> expected[] = {
        {0, 0}, {0x0002, 0x0002}, {0x000C, 0}, {0x0010, 0}, {0x0780, 0x0780}, {0x0060, 0x0060},
    };
    for (uint8_t mode = 0; mode <= kEcpModeEpp; ++mode) {
        EXPECT_EQ(kEcpModeMasks[mode].read.Bits(), expected[mode].first) << int{mode};
        EXPECT_EQ(kEcpModeMasks[mode].write.Bits(), expected[mode].second) << int{mode};
    }
}

// Read and write are compared separately, and a match on one side is enough. For mode 4, a write
// grant of 0x0100 lies within 0x0780 and passes, while 0x0002 shares no bit with it. For mode 2, a
// write grant of 0x0004 fails although the read mask has that bit, because the write mask is 0.
INSTANTIATE_TEST_SUITE_P(
    Masks, EcpNegotiateTest,
    ::testing::Values(NegotiateCase{"ecp both ways", 4, 0x0780, 0x0780, true},
                      NegotiateCase{"ecp hardware write only", 4, 0, 0x0100, true},
                      NegotiateCase{"nibble for nibble or channel nibble", 2, 0x0004, 0, true},
                      NegotiateCase{"byte mode", 3, 0x0010, 0, true},
                      NegotiateCase{"epp read", 5, 0x0020, 0, true},
                      NegotiateCase{"nothing granted", 2, 0, 0, false},
                      NegotiateCase{"only bits not asked for", 4, 0x0002, 0x0002, false},
                      NegotiateCase{"read bit granted on the write side", 2, 0, 0x0004, false}),
    [](const auto& info) { return "Mode" + std::to_string(info.index); });

TEST_F(EcpPortTest, NegotiatingTheModeAlreadyNegotiatedMakesNoRequest) {
    OpenInEcp();
    EXPECT_TRUE(port.Negotiate(kEcpModeEcp));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(EcpPortTest, NegotiateOneAfterCloseSucceedsOnTheClosedPort) {
    OpenInEcp();
    ASSERT_TRUE(port.ClosePort());
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
    // Closing has put the mode back to 1, so this asks for the mode already in force and needs no
    // device.
    EXPECT_TRUE(port.Negotiate(kEcpModeCompatibility));
    EXPECT_FALSE(port.Negotiate(kEcpModeEcp));  // any other mode needs the device
    EXPECT_TRUE(Calls().empty());
}

TEST_F(EcpPortTest, ModesOutsideTheTableFailWithoutARequest) {
    ASSERT_TRUE(Open());
    // With a driver that would grant anything, the refusals can only come from the check of the
    // range. Mode 0 is refused although the mask table has an entry for it.
    grantRead = kAllModes;
    grantWrite = kAllModes;
    EXPECT_FALSE(port.Negotiate(0));
    EXPECT_FALSE(port.Negotiate(6));
    EXPECT_FALSE(port.Negotiate(255));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(EcpPortTest, RefusedNegotiationLeavesTheModeUnchanged) {
    OpenInEcp();
    FailNext({DeviceError::Other});
    EXPECT_FALSE(port.Negotiate(kEcpModeNibble));
    // The port stays in ECP after the failed request and does not drop back to compatibility.
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeEcp);
}

TEST_F(EcpPortTest, NotConnectedAnswerCountsAsSentButGrantsNothing) {
    ASSERT_TRUE(Open());
    FailNext({DeviceError::NotConnected});  // and leaves every mode in the output
    // If the port read the output in spite of the error, the leftover kAllModes would match the
    // ECP masks and this would succeed.
    EXPECT_FALSE(port.Negotiate(kEcpModeEcp));
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
    EXPECT_EQ(Calls().size(), 1u);
}

// ---- ResetDevice ----

TEST_F(EcpPortTest, ResetInEcpNegotiatesModeOneThenInitialisesTwice) {
    OpenInEcp();
    // OpenInEcp left the ECP grants in place; the driver has to grant mode 1 now for the reset to
    // get out of ECP.
    grantRead = {Ieee1284Mode::Compatibility};
    grantWrite = {Ieee1284Mode::Compatibility};
    // The counter has been running since the port was opened, so the test compares with its value
    // just before the reset.
    const int cancels = devices.cancels;
    const uint32_t start = clock.TickCount();
    EXPECT_TRUE(port.ResetDevice());
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
    EXPECT_EQ(devices.cancels, cancels);

    const auto c = Calls();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].op, Op::Negotiate);
    EXPECT_TRUE(c[0].masks == kEcpModeMasks[kEcpModeCompatibility]);
    EXPECT_EQ(c[1].op, Op::Initialise);
    EXPECT_EQ(c[2].op, Op::Initialise);
    EXPECT_EQ(c[0].tick, start);
    // Leaving ECP takes one pause more than a reset in mode 1. With p for kEcpResetPauseMs, the
    // three requests fall at start, start + 2p and start + 3p.
    EXPECT_EQ(c[1].tick - c[0].tick, 2 * kEcpResetPauseMs);
    EXPECT_EQ(c[2].tick - c[1].tick, kEcpResetPauseMs);
}

TEST_F(EcpPortTest, ResetInModeOneCancelsOutstandingIoInsteadOfNegotiating) {
    ASSERT_TRUE(Open());
    const int cancels = devices.cancels;
    const uint32_t start = clock.TickCount();
    EXPECT_TRUE(port.ResetDevice());
    // A single cancel takes the place of the negotiation. The two initialise requests then follow
    // at start + p and start + 2p.
    EXPECT_EQ(devices.cancels, cancels + 1);
    EXPECT_EQ(Ops(), (std::vector<Op>{Op::Initialise, Op::Initialise}));
    EXPECT_EQ(Calls()[0].tick - start, kEcpResetPauseMs);
    EXPECT_EQ(Calls()[1].tick - Calls()[0].tick, kEcpResetPauseMs);
}

TEST_F(EcpPortTest, ThreadedResetLeavesTheThreadsRequestsAloneAndSendsNothingTwice) {
    ASSERT_TRUE(Open(1, OpenOptions::kLocked));
    ASSERT_TRUE(port.ThreadsRunning());
    // The writer's request stays part way through: the device takes 4 of its 10 bytes.
    far->SetWriteCapacity(4);
    // Ten different values, 0x30 to 0x39, so a stretch lost, repeated or out of order shows up in
    // the comparison at the end.
    std::vector<uint8_t> data(10);
    std::iota(data.begin(), data.end(), uint8_t{0x30});
    uint32_t count = 0;
    ASSERT_TRUE(port.WritePort(data.data(), 10, count));
    // WritePort leaves the bytes in the transmit ring; they go out once the writer is resumed.
    port.ResumeWriter();
    ASSERT_TRUE(far->WaitWritten(4, 5000));
    // And the reader waits for a reply.
    port.ExpectBytes(3);
    port.ResumeReader();
    // The reader posts its request on its own thread. Without this wait the reset could run before
    // any read was outstanding, and the test would prove nothing about it.
    ASSERT_TRUE(Eventually([&] { return shared.readLength.load() == 3; }));

    const int cancels = devices.cancels;
    EXPECT_TRUE(port.ResetDevice());
    // The port is in mode 1, where a direct port cancels once. Here the outstanding requests
    // belong to the threads, so the count must not move.
    EXPECT_EQ(devices.cancels, cancels);

    // Collects the 4 bytes already taken. Lifting the limit then lets the pending request finish
    // with the other 6.
    std::vector<uint8_t> sent = far->TakeWritten();
    far->SetWriteCapacity(0);
    ASSERT_TRUE(Eventually([&] {
        const std::vector<uint8_t> more = far->TakeWritten();
        sent.insert(sent.end(), more.begin(), more.end());
        // The size may exceed 10 on purpose: had the writer started its request over, the 4 early
        // bytes would come twice and the comparison below would fail on 14. Waiting for the empty
        // ring makes sure the writer is done.
        return sent.size() >= data.size() && port.TransmitRing().count == 0;
    }));
    EXPECT_EQ(sent, data);
    // The read posted before the reset has to be alive still, so these three bytes complete it.
    far->Feed({0x1D, 0x03, 0x0D});
    EXPECT_TRUE(Eventually([&] { return port.ReceiveRing().count == 3; }));
}

struct ResetCase {
    const char* what;
    std::vector<DeviceError> failures;
    bool result;
};

class EcpResetResultTest : public EcpPortTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(EcpResetResultTest, TheSecondInitialiseDecides) {
    ASSERT_TRUE(Open());
    FailNext(GetParam().failures);
    EXPECT_EQ(port.ResetDevice(), GetParam().result) << GetParam().what;
    // The second request is sent even if the first one failed.
    EXPECT_EQ(Calls().size(), 2u);
}

// The port is in mode 1, where the reset sends no negotiation, so the first failure in a list
// meets the first initialise and the second meets the second. {Other} therefore leaves the
// deciding request to succeed. NotConnected passes as sent, while Gone does not.
INSTANTIATE_TEST_SUITE_P(
    Results, EcpResetResultTest,
    ::testing::Values(
        ResetCase{"both go through", {}, true},
        ResetCase{"first fails", {DeviceError::Other}, true},
        ResetCase{"second fails", {DeviceError::None, DeviceError::Other}, false},
        ResetCase{"printer off line counts as sent",
                  {DeviceError::NotConnected, DeviceError::NotConnected},
                  true},
        ResetCase{"a port that vanished does not", {DeviceError::Gone, DeviceError::Gone}, false}));

TEST_F(EcpPortTest, ResetOfAClosedPortFails) {
    EXPECT_FALSE(port.ResetDevice());
    EXPECT_TRUE(Calls().empty());
}

// ---- ReopenPort and ClosePort ----

TEST_F(EcpPortTest, ReopenLeavesModeOneAndOpensTheSamePortASecondLater) {
    OpenInEcp();
    // Sets up a reply that is still awaited when the port is reopened; the count has to be 0
    // afterwards, or the port would go on waiting for an answer to the old connection.
    port.ExpectBytes(4);
    const uint32_t start = clock.TickCount();
    ASSERT_TRUE(port.ReopenPort(true));
    EXPECT_EQ(clock.TickCount() - start, kEcpReopenPauseMs);
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
    EXPECT_TRUE(Calls().empty());  // nothing negotiated again
    EXPECT_EQ(memory.OpenAttempts(), (std::vector<std::u16string>{u"LPT1:", u"LPT1:"}));
    EXPECT_EQ(port.ExpectedReplyCount(), 0);
    EXPECT_TRUE(port.Mode() & PM_DIRECT);
}

TEST_F(EcpPortTest, ReopenOfAClosedPortFailsWithoutPause) {
    EXPECT_FALSE(port.ReopenPort(false));
    // The clock started at 0, so this shows that the call gave up before its pause.
    EXPECT_EQ(clock.TickCount(), 0u);
    EXPECT_TRUE(memory.OpenAttempts().empty());
}

TEST_F(EcpPortTest, ReopenWhenThePortIsGoneFails) {
    OpenInEcp();
    memory.Remove(u"LPT1:");
    // The old connection is closed before the new one is tried, so a failure leaves the port
    // closed and in mode 1, not as it was before.
    EXPECT_FALSE(port.ReopenPort(false));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
}

TEST_F(EcpPortTest, ThreadedPortClosesAndResetsTheMode) {
    ASSERT_TRUE(Open(1, OpenOptions::kLocked));
    EXPECT_TRUE(port.ThreadsRunning());
    // The write grant stays empty; the read side alone is enough for ECP.
    grantRead = kIeeeEcpAny;
    ASSERT_TRUE(port.Negotiate(kEcpModeEcp));
    EXPECT_TRUE(port.ClosePort());
    EXPECT_FALSE(port.ThreadsRunning());
    EXPECT_FALSE(far->IsOpen());
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
}

TEST_F(EcpPortTest, PortClosedWhileAThreadWasStuckOpensAgainInModeOne) {
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    // Keeps the writer inside the device's write until the test sets release, as a driver would
    // that does not return. held tells the test that the writer has arrived.
    far->SetWriteHandler([&](const uint8_t*, size_t) {
        std::unique_lock<std::mutex> guard(m);
        held = true;
        cv.notify_all();
        cv.wait(guard, [&] { return release; });
    });
    ASSERT_TRUE(Open(1, OpenOptions::kLocked));
    grantRead = kIeeeEcpAny;
    ASSERT_TRUE(port.Negotiate(kEcpModeEcp));
    const uint8_t data[2] = {1, 2};
    uint32_t count = 0;
    ASSERT_TRUE(port.WritePort(data, 2, count));
    port.ResumeWriter();
    {
        std::unique_lock<std::mutex> guard(m);
        // Closing before the writer is stuck could end it in the ordinary way, and the failure
        // expected next would not occur.
        ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(5), [&] { return held; }));
    }
    // The result is false because the writer could not be ended, yet the port counts as closed. As
    // long as that thread is still inside the write, a new open is refused.
    EXPECT_FALSE(port.ClosePort());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(Open(1, OpenOptions::kLocked));
    {
        std::lock_guard<std::mutex> guard(m);
        release = true;
    }
    cv.notify_all();
    // The writer needs a moment to leave the handler after the release, so the open is tried until
    // it succeeds. release stays true, so the handler no longer blocks anyone.
    ASSERT_TRUE(Eventually([&] { return Open(1, OpenOptions::kLocked); }));
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
    // The handler refers to locals of this test, so the port has to be closed properly before they
    // go out of scope.
    EXPECT_TRUE(port.ClosePort());
}

// ---- SetLine, CheckConnected, GetDeviceId ----

TEST_F(EcpPortTest, SetLineTwiceSendsBothAddressRequestsOnce) {
    ASSERT_TRUE(Open());
    EXPECT_TRUE(port.SetLine(5));
    EXPECT_TRUE(port.SetLine(5));
    EXPECT_EQ(port.LineValue(), 5);
    const auto c = Calls();
    // Two requests and not four: the second call finds the line at 5 already and sends nothing.
    // The read address goes out before the write address.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].op, Op::Channel);
    EXPECT_EQ(c[1].op, Op::Channel);
    EXPECT_EQ(c[0].dir, IoDir::Read);
    EXPECT_EQ(c[1].dir, IoDir::Write);
    EXPECT_EQ(c[0].value, 5);
    EXPECT_EQ(c[1].value, 5);
}

TEST_F(EcpPortTest, SetLineStopsAtTheFirstRefusalAndHasNoOffLineException) {
    ASSERT_TRUE(Open());
    FailNext({DeviceError::NotConnected});
    EXPECT_FALSE(port.SetLine(3));
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].dir, IoDir::Read);
    // The value is stored after both requests have gone through, so a refusal leaves it at 0.
    // Negotiate and ResetDevice take NotConnected as sent; here it is a plain failure.
    EXPECT_EQ(port.LineValue(), 0);
    // Now the read address is accepted and the write address refused. The value still has to stay
    // at 0, or a later SetLine(3) would be taken for a repeat and send nothing.
    FailNext({DeviceError::None, DeviceError::Other});
    EXPECT_FALSE(port.SetLine(3));
    EXPECT_EQ(port.LineValue(), 0);
}

TEST_F(EcpPortTest, SetLineOnAClosedPortFails) {
    EXPECT_FALSE(port.SetLine(2));
    EXPECT_TRUE(Calls().empty());
}

// A status with the flags given.
ParallelStatus Status(bool selected, bool paperEmpty, bool powerOff) {
    ParallelStatus s;
    s.selected = selected;
    s.paperEmpty = paperEmpty;
    s.powerOff = powerOff;
    return s;
}

struct StatusCase {
    const char* what;
    ParallelStatus status;
    DeviceError failure;
    bool connected;
};

class EcpConnectedTest : public EcpPortTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(EcpConnectedTest, OpenAndPowered) {
    const StatusCase& c = GetParam();
    ASSERT_TRUE(Open());
    status = c.status;
    // Cases without a failure pass None, which lets the one status request through.
    FailNext({c.failure});
    EXPECT_EQ(port.CheckConnected(), c.connected) << c.what;
    EXPECT_EQ(Ops(), std::vector<Op>{Op::Status});
}

// Of the flags, power off alone decides: an empty printer that is not selected is still connected,
// and a selected one with the power off is not.
INSTANTIATE_TEST_SUITE_P(
    Status, EcpConnectedTest,
    ::testing::Values(
        StatusCase{"selected", Status(true, false, false), DeviceError::None, true},
        StatusCase{"paper empty but powered", Status(false, true, false), DeviceError::None, true},
        StatusCase{"power off", Status(false, false, true), DeviceError::None, false},
        StatusCase{"power off among others", Status(true, false, true), DeviceError::None, false},
        StatusCase{"request fails", Status(true, false, false), DeviceError::Other, false},
        StatusCase{"not connected is a failure here", Status(true, false, false),
                   DeviceError::NotConnected, false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct VerdictCase {
    const char* what;
    ParallelStatus status;
    DeviceError failure;
    LineVerdict verdict;
};

class EcpVerdictTest : public EcpPortTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(EcpVerdictTest, SelectAndPaperEmptyCarryTheVerdict) {
    const VerdictCase& c = GetParam();
    ASSERT_TRUE(Open());
    status = c.status;
    FailNext({c.failure});
    EXPECT_EQ(port.ReadVerdictLine(), c.verdict) << c.what;
    EXPECT_EQ(Ops(), std::vector<Op>{Op::Status});
}

// Select clear means accepted, whatever the paper flag says. With select set, paper empty makes it
// refused, and select alone decides nothing. The failure cases use a status that would otherwise
// read as accepted, so their Undecided comes from the failed request.
INSTANTIATE_TEST_SUITE_P(
    Lines, EcpVerdictTest,
    ::testing::Values(VerdictCase{"select clear", Status(false, false, false), DeviceError::None,
                                  LineVerdict::Accepted},
                      VerdictCase{"select clear, paper empty", Status(false, true, false),
                                  DeviceError::None, LineVerdict::Accepted},
                      VerdictCase{"select and paper empty", Status(true, true, false),
                                  DeviceError::None, LineVerdict::Refused},
                      VerdictCase{"select alone", Status(true, false, false), DeviceError::None,
                                  LineVerdict::Undecided},
                      VerdictCase{"request fails", Status(false, false, false), DeviceError::Other,
                                  LineVerdict::Undecided},
                      VerdictCase{"not connected decides nothing here", Status(false, false, false),
                                  DeviceError::NotConnected, LineVerdict::Undecided}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(EcpPortTest, VerdictOfAClosedPortIsUndecided) {
    EXPECT_EQ(port.ReadVerdictLine(), LineVerdict::Undecided);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(EcpPortTest, CheckConnectedOnAClosedPortIsFalse) {
    EXPECT_FALSE(port.CheckConnected());
    EXPECT_TRUE(Calls().empty());
}

TEST_F(EcpPortTest, DeviceIdAsTheDriverDeliversIt) {
    uint8_t buffer[32] = {};
    uint32_t size = sizeof buffer;
    EXPECT_FALSE(port.GetDeviceId(buffer, size));  // closed
    ASSERT_TRUE(Open());
    // size carries the room in the buffer on the way in and the length of the id on the way out,
    // so it is set again before each call.
    size = sizeof buffer;
    ASSERT_TRUE(port.GetDeviceId(buffer, size));
    EXPECT_EQ(size, 9u);
    // The two length bytes are delivered along with the text, so the text starts at offset 2.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 2, 7), "MFG:X;L");
    FailNext({DeviceError::NotConnected});
    size = sizeof buffer;
    EXPECT_FALSE(port.GetDeviceId(buffer, size));
}

TEST_F(EcpPortTest, GetPortStatusIsNotAParallelOperation) {
    ASSERT_TRUE(Open());
    uint8_t b = 0;
    uint32_t size = 1;
    // The port is open here, so the refusal comes from the operation itself and not from a missing
    // device.
    EXPECT_FALSE(port.GetPortStatus(&b, size));
}

}  // namespace
}  // namespace prnctrl::test
