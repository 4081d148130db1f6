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
    void Cancel() override {
        ++cancels_;
        inner_->Cancel();
    }
    void CancelRequest(IoDir d, uint32_t& t) override { inner_->CancelRequest(d, t); }
    bool Flush() override { return inner_->Flush(); }
    bool Purge() override { return inner_->Purge(); }
    bool Control(DeviceRequest r, const uint8_t* in, uint32_t inSize, uint8_t* out,
                 uint32_t& outSize, DeviceError& e) override {
        return inner_->Control(r, in, inSize, out, outSize, e);
    }

private:
    std::unique_ptr<IDevice> inner_;
    std::atomic<int>& cancels_;
};

class CountingProvider final : public IDeviceProvider {
public:
    std::unique_ptr<IDevice> Open(const std::u16string& path, DeviceKind kind,
                                  DeviceError& error) override {
        auto device = memory.Open(path, kind, error);
        if (!device) return nullptr;
        return std::make_unique<CountingDevice>(std::move(device), cancels);
    }
    // Cancels while a device was open, closing included.
    std::atomic<int> cancels{0};
    MemoryDeviceProvider memory;  // the devices counted
};

struct Call {
    DeviceRequest request;
    std::vector<uint8_t> in;
    uint32_t tick;
};

// A parallel port whose driver a test scripts: what it grants, how requests fail, the status
// byte it reports.
class EcpPortTest : public ::testing::Test, protected PlatformParts<FakeClock, CountingProvider> {
protected:
    EcpPortTest() {
        clock.SetManualTicks(0);
        far = Attach(u"LPT1:");
    }

    std::shared_ptr<MemoryFarEnd> Attach(const std::u16string& name) {
        auto end = memory.Add(name, DeviceKind::Parallel);
        end->SetControlHandler([this](DeviceRequest request, const uint8_t* in, uint32_t inSize,
                                      uint8_t* out, uint32_t& outSize, DeviceError& error) {
            std::lock_guard<std::mutex> guard(lock);
            calls.push_back({request, std::vector<uint8_t>(in, in + inSize), clock.TickCount()});
            DeviceError fail = DeviceError::None;
            if (!failures.empty()) {
                fail = failures.front();
                failures.erase(failures.begin());
            }
            if (fail != DeviceError::None) {
                // A driver may leave its output half written when it fails.
                for (uint32_t i = 0; i < outSize; ++i) out[i] = 0xFF;
                outSize = 0;
                error = fail;
                return false;
            }
            std::vector<uint8_t> reply;
            switch (request) {
                case DeviceRequest::Ieee1284Negotiate:
                    reply = {static_cast<uint8_t>(grantRead), static_cast<uint8_t>(grantRead >> 8),
                             static_cast<uint8_t>(grantWrite),
                             static_cast<uint8_t>(grantWrite >> 8)};
                    break;
                case DeviceRequest::ParQueryInformation:
                    reply = {status};
                    break;
                case DeviceRequest::ParQueryDeviceId:
                    reply = {0, 9, 'M', 'F', 'G', ':', 'X', ';', 'L'};
                    break;
                case DeviceRequest::ParSetReadAddress:
                case DeviceRequest::ParSetWriteAddress:
                    reply = {0};
                    break;
                default:
                    break;
            }
            if (reply.size() > outSize) reply.resize(outSize);
            std::copy(reply.begin(), reply.end(), out);
            outSize = static_cast<uint32_t>(reply.size());
            return true;
        });
        return end;
    }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    std::vector<DeviceRequest> Requests() {
        std::vector<DeviceRequest> r;
        for (const Call& c : Calls()) r.push_back(c.request);
        return r;
    }
    void FailNext(std::vector<DeviceError> errors) {
        std::lock_guard<std::mutex> guard(lock);
        failures = std::move(errors);
    }

    bool Open(uint8_t index = 1, OpenOptions options = OpenOptions::kDirect) {
        PortOpenParams p;
        p.portIndex = index;
        return port.OpenPort(&p, options);
    }
    // Opens LPT1 and negotiates ECP.
    void OpenInEcp() {
        ASSERT_TRUE(Open());
        grantRead = kIeeeEcpAny;
        grantWrite = kIeeeEcpAny;
        ASSERT_TRUE(port.Negotiate(kEcpModeEcp));
        std::lock_guard<std::mutex> guard(lock);
        calls.clear();
    }

    MemoryDeviceProvider& memory = devices.memory;
    PortShared shared;
    CECP port{platform, shared};
    std::shared_ptr<MemoryFarEnd> far;

    std::mutex lock;
    std::vector<Call> calls;
    std::vector<DeviceError> failures;
    uint16_t grantRead = 0;
    uint16_t grantWrite = 0;
    uint8_t status = kParallelSelected;
};

// ---- naming and opening ----

TEST_F(EcpPortTest, PortIndexNamesTheDeviceWithItsColon) {
    auto lpt2 = Attach(u"LPT2:");
    ASSERT_TRUE(Open(2));
    EXPECT_EQ(memory.OpenAttempts(), std::vector<std::u16string>{u"LPT2:"});
    EXPECT_TRUE(lpt2->IsOpen());
    EXPECT_EQ(port.PortType(), kPortParallel);
    EXPECT_EQ(CECP::DeviceName(12), u"LPT12:");
}

TEST_F(EcpPortTest, OpenOnAnOpenPortFails) {
    ASSERT_TRUE(Open());
    EXPECT_FALSE(Open());
    EXPECT_EQ(memory.OpenAttempts().size(), 1u);
}

TEST_F(EcpPortTest, PrintQueuesOnThePortAreDetachedForTheOpen) {
    spooler.Add(u"Receipts", u"LPT1:");
    ASSERT_TRUE(Open());
    EXPECT_EQ(spooler.PortOf(u"Receipts"), u"LPT1:");
    EXPECT_EQ(spooler.Writes().size(), 2u);  // to "FILE:" and back
}

// ---- Negotiate ----

struct NegotiateCase {
    const char* what;
    uint8_t mode;
    uint16_t grantRead;
    uint16_t grantWrite;
    bool granted;
};

class EcpNegotiateTest : public EcpPortTest, public ::testing::WithParamInterface<NegotiateCase> {};

TEST_P(EcpNegotiateTest, GrantedWhenAGrantedMaskSharesABitWithTheRequest) {
    const NegotiateCase& c = GetParam();
    ASSERT_TRUE(Open());
    grantRead = c.grantRead;
    grantWrite = c.grantWrite;
    EXPECT_EQ(port.Negotiate(c.mode), c.granted) << c.what;
    EXPECT_EQ(port.NegotiatedMode(), c.granted ? c.mode : kEcpModeCompatibility);

    const auto sent = Calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, DeviceRequest::Ieee1284Negotiate);
    const Ieee1284Masks m = kEcpModeMasks[c.mode];
    EXPECT_EQ(sent[0].in, (std::vector<uint8_t>{
                              static_cast<uint8_t>(m.read), static_cast<uint8_t>(m.read >> 8),
                              static_cast<uint8_t>(m.write), static_cast<uint8_t>(m.write >> 8)}));
}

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
    EXPECT_TRUE(port.Negotiate(kEcpModeCompatibility));
    EXPECT_FALSE(port.Negotiate(kEcpModeEcp));  // any other mode needs the device
    EXPECT_TRUE(Calls().empty());
}

TEST_F(EcpPortTest, ModesOutsideTheTableFailWithoutARequest) {
    ASSERT_TRUE(Open());
    grantRead = 0xFFFF;
    grantWrite = 0xFFFF;
    EXPECT_FALSE(port.Negotiate(0));
    EXPECT_FALSE(port.Negotiate(6));
    EXPECT_FALSE(port.Negotiate(255));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(EcpPortTest, RefusedNegotiationLeavesTheModeUnchanged) {
    OpenInEcp();
    FailNext({DeviceError::Other});
    EXPECT_FALSE(port.Negotiate(kEcpModeNibble));
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeEcp);
}

TEST_F(EcpPortTest, NotConnectedAnswerCountsAsSentButGrantsNothing) {
    ASSERT_TRUE(Open());
    FailNext({DeviceError::NotConnected});  // and leaves 0xFF in the output
    EXPECT_FALSE(port.Negotiate(kEcpModeEcp));
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
    EXPECT_EQ(Calls().size(), 1u);
}

// ---- ResetDevice ----

TEST_F(EcpPortTest, ResetInEcpNegotiatesModeOneThenInitialisesTwice) {
    OpenInEcp();
    grantRead = kIeeeCompatibility;
    grantWrite = kIeeeCompatibility;
    const int cancels = devices.cancels;
    const uint32_t start = clock.TickCount();
    EXPECT_TRUE(port.ResetDevice());
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
    EXPECT_EQ(devices.cancels, cancels);

    const auto c = Calls();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].request, DeviceRequest::Ieee1284Negotiate);
    EXPECT_EQ(c[0].in, (std::vector<uint8_t>{0x02, 0, 0x02, 0}));
    for (int i : {1, 2}) {
        EXPECT_EQ(c[i].request, DeviceRequest::ParSetInformation);
        EXPECT_EQ(c[i].in, std::vector<uint8_t>{kParallelInit});
    }
    EXPECT_EQ(c[0].tick, start);
    EXPECT_EQ(c[1].tick - c[0].tick, 2 * kEcpResetPauseMs);
    EXPECT_EQ(c[2].tick - c[1].tick, kEcpResetPauseMs);
}

TEST_F(EcpPortTest, ResetInModeOneCancelsOutstandingIoInsteadOfNegotiating) {
    ASSERT_TRUE(Open());
    const int cancels = devices.cancels;
    const uint32_t start = clock.TickCount();
    EXPECT_TRUE(port.ResetDevice());
    EXPECT_EQ(devices.cancels, cancels + 1);
    EXPECT_EQ(Requests(), (std::vector<DeviceRequest>{DeviceRequest::ParSetInformation,
                                                      DeviceRequest::ParSetInformation}));
    EXPECT_EQ(Calls()[0].tick - start, kEcpResetPauseMs);
    EXPECT_EQ(Calls()[1].tick - Calls()[0].tick, kEcpResetPauseMs);
}

TEST_F(EcpPortTest, ThreadedResetLeavesTheThreadsRequestsAloneAndSendsNothingTwice) {
    ASSERT_TRUE(Open(1, OpenOptions::kLocked));
    ASSERT_TRUE(port.ThreadsRunning());
    // The writer's request stays part way through: the device takes 4 of its 10 bytes.
    far->SetWriteCapacity(4);
    std::vector<uint8_t> data(10);
    std::iota(data.begin(), data.end(), uint8_t{0x30});
    uint32_t count = 0;
    ASSERT_TRUE(port.WritePort(data.data(), 10, count));
    port.ResumeWriter();
    ASSERT_TRUE(far->WaitWritten(4, 5000));
    // And the reader waits for a reply.
    port.ExpectBytes(3);
    port.ResumeReader();
    ASSERT_TRUE(Eventually([&] { return shared.readLength.load() == 3; }));

    const int cancels = devices.cancels;
    EXPECT_TRUE(port.ResetDevice());
    EXPECT_EQ(devices.cancels, cancels);

    std::vector<uint8_t> sent = far->TakeWritten();
    far->SetWriteCapacity(0);
    ASSERT_TRUE(Eventually([&] {
        const std::vector<uint8_t> more = far->TakeWritten();
        sent.insert(sent.end(), more.begin(), more.end());
        return sent.size() >= data.size() && port.TransmitRing().count == 0;
    }));
    EXPECT_EQ(sent, data);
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
    EXPECT_EQ(Calls().size(), 2u);
}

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
    EXPECT_EQ(clock.TickCount(), 0u);
    EXPECT_TRUE(memory.OpenAttempts().empty());
}

TEST_F(EcpPortTest, ReopenWhenThePortIsGoneFails) {
    OpenInEcp();
    memory.Remove(u"LPT1:");
    EXPECT_FALSE(port.ReopenPort(false));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
}

TEST_F(EcpPortTest, ThreadedPortClosesAndResetsTheMode) {
    ASSERT_TRUE(Open(1, OpenOptions::kLocked));
    EXPECT_TRUE(port.ThreadsRunning());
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
        ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(5), [&] { return held; }));
    }
    EXPECT_FALSE(port.ClosePort());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(Open(1, OpenOptions::kLocked));
    {
        std::lock_guard<std::mutex> guard(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(Eventually([&] { return Open(1, OpenOptions::kLocked); }));
    EXPECT_EQ(port.NegotiatedMode(), kEcpModeCompatibility);
    EXPECT_TRUE(port.ClosePort());
}

// ---- SetLine, CheckConnected, GetDeviceId ----

TEST_F(EcpPortTest, SetLineTwiceSendsBothAddressRequestsOnce) {
    ASSERT_TRUE(Open());
    EXPECT_TRUE(port.SetLine(5));
    EXPECT_TRUE(port.SetLine(5));
    EXPECT_EQ(port.LineValue(), 5);
    const auto c = Calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].request, DeviceRequest::ParSetReadAddress);
    EXPECT_EQ(c[1].request, DeviceRequest::ParSetWriteAddress);
    EXPECT_EQ(c[0].in, std::vector<uint8_t>{5});
    EXPECT_EQ(c[1].in, std::vector<uint8_t>{5});
}

TEST_F(EcpPortTest, SetLineStopsAtTheFirstRefusalAndHasNoOffLineException) {
    ASSERT_TRUE(Open());
    FailNext({DeviceError::NotConnected});
    EXPECT_FALSE(port.SetLine(3));
    EXPECT_EQ(Requests(), std::vector<DeviceRequest>{DeviceRequest::ParSetReadAddress});
    EXPECT_EQ(port.LineValue(), 0);
    FailNext({DeviceError::None, DeviceError::Other});
    EXPECT_FALSE(port.SetLine(3));
    EXPECT_EQ(port.LineValue(), 0);
}

TEST_F(EcpPortTest, SetLineOnAClosedPortFails) {
    EXPECT_FALSE(port.SetLine(2));
    EXPECT_TRUE(Calls().empty());
}

struct StatusCase {
    const char* what;
    uint8_t status;
    DeviceError failure;
    bool connected;
};

class EcpConnectedTest : public EcpPortTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(EcpConnectedTest, OpenAndPowered) {
    const StatusCase& c = GetParam();
    ASSERT_TRUE(Open());
    status = c.status;
    FailNext({c.failure});
    EXPECT_EQ(port.CheckConnected(), c.connected) << c.what;
    EXPECT_EQ(Requests(), std::vector<DeviceRequest>{DeviceRequest::ParQueryInformation});
}

INSTANTIATE_TEST_SUITE_P(
    Status, EcpConnectedTest,
    ::testing::Values(StatusCase{"selected", kParallelSelected, DeviceError::None, true},
                      StatusCase{"paper empty but powered", kParallelPaperEmpty, DeviceError::None,
                                 true},
                      StatusCase{"power off", kParallelPowerOff, DeviceError::None, false},
                      StatusCase{"power off among others", kParallelPowerOff | kParallelSelected,
                                 DeviceError::None, false},
                      StatusCase{"request fails", kParallelSelected, DeviceError::Other, false},
                      StatusCase{"not connected is a failure here", kParallelSelected,
                                 DeviceError::NotConnected, false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(EcpPortTest, CheckConnectedOnAClosedPortIsFalse) {
    EXPECT_FALSE(port.CheckConnected());
    EXPECT_TRUE(Calls().empty());
}

TEST_F(EcpPortTest, DeviceIdAsTheDriverDeliversIt) {
    uint8_t buffer[32] = {};
    uint32_t size = sizeof buffer;
    EXPECT_FALSE(port.GetDeviceId(buffer, size));  // closed
    ASSERT_TRUE(Open());
    size = sizeof buffer;
    ASSERT_TRUE(port.GetDeviceId(buffer, size));
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 2, 7), "MFG:X;L");
    FailNext({DeviceError::NotConnected});
    size = sizeof buffer;
    EXPECT_FALSE(port.GetDeviceId(buffer, size));
}

TEST_F(EcpPortTest, GetPortStatusIsNotAParallelOperation) {
    ASSERT_TRUE(Open());
    uint8_t b = 0;
    uint32_t size = 1;
    EXPECT_FALSE(port.GetPortStatus(&b, size));
}

}  // namespace
}  // namespace prnctrl::test
