// Ring arithmetic of ReadPort and WritePort in threaded mode, and how the reader thread fills
// the receive ring.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "tests/support/port_harness.h"

namespace prnctrl::test {
namespace {

// Byte i is from + 7i + i/251, cut to 8 bits. Without the last term the series would repeat every
// 256 bytes; with it, byte 256 is 1 where byte 0 is 0. Data displaced by a multiple of 256, such
// as the 4096 bytes of the transmit ring, therefore shows up as a mismatch.
std::vector<uint8_t> Pattern(size_t n, uint8_t from = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i * 7 + i / 251);
    return v;
}

class PortRingTest : public ::testing::Test {
protected:
    // kLocked leaves PM_DIRECT off, so the reader and writer threads run. Both start paused, which
    // lets a test decide when bytes begin to move.
    void OpenThreaded(PortOpenParams* p = nullptr) {
        ASSERT_TRUE(h.port->OpenPort(p, OpenOptions::kLocked));
    }
    // Lets the reader take n bytes from the far end into the receive ring.
    void Receive(const std::vector<uint8_t>& bytes) {
        const int32_t before = h.port->ReceiveRing().count;
        h.remote->Feed(bytes);
        // The reader requests only bytes that were announced, so without this the fed bytes would
        // stay in the device. The count is 16 bits wide, which limits one call to 65535 bytes.
        h.port->ExpectBytes(static_cast<uint16_t>(bytes.size()));
        h.port->ResumeReader();
        // The reader fills the ring on its own thread, so the count is polled. It must grow by
        // exactly the number fed, which needs enough free space and nobody reading from the ring
        // meanwhile.
        ASSERT_TRUE(Eventually([&] {
            return h.port->ReceiveRing().count == before + static_cast<int32_t>(bytes.size());
        }));
    }
    PortHarness h;
};

TEST_F(PortRingTest, ReadFromAnEmptyRingSucceedsWithNothing) {
    OpenThreaded();
    uint8_t buffer[4];
    // In threaded mode an empty ring is a success with a count of 0, whereas a silent device in
    // direct mode is a failure. Callers have to look at count here.
    uint32_t count = 9;
    EXPECT_TRUE(h.port->ReadPort(buffer, 4, count));
    EXPECT_EQ(count, 0u);
}

TEST_F(PortRingTest, ReadTakesWhatWasAskedAndLeavesTheRest) {
    OpenThreaded();
    const auto bytes = Pattern(10);
    Receive(bytes);
    uint8_t buffer[10];
    uint32_t count = 0;
    ASSERT_TRUE(h.port->ReadPort(buffer, 4, count));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(h.port->ReceiveRing().count, 6);
    // Asking for 10 with 6 held is no failure: the read returns the 6.
    ASSERT_TRUE(h.port->ReadPort(buffer + 4, 10, count));
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), bytes);
}

// (bytes already queued, bytes offered, bytes queued by the call)
class PortRingWriteTest
    : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t, uint32_t>> {};

TEST_P(PortRingWriteTest, WriteQueuesWhatFits) {
    const auto [held, offered, queued] = GetParam();
    PortHarness h;
    ASSERT_TRUE(h.port->OpenPort(nullptr, OpenOptions::kLocked));  // the writer stays paused
    const auto data = Pattern(std::max(held, offered));
    uint32_t count = 0;
    // The writer has not been resumed, so nothing leaves the ring between the two writes and the
    // free space is exactly 4096 less the bytes held.
    ASSERT_TRUE(h.port->WritePort(data.data(), held, count));
    ASSERT_EQ(count, held);
    EXPECT_TRUE(h.port->WritePort(data.data(), offered, count));
    EXPECT_EQ(count, queued);
    EXPECT_EQ(h.port->TransmitRing().count, static_cast<int32_t>(held + queued));
}

// With 4000 of 4096 bytes held, 96 of the 200 offered fit. A full ring takes 0 and the call still
// returns true, so a caller learns of a short write from count alone.
INSTANTIATE_TEST_SUITE_P(Fill, PortRingWriteTest,
                         ::testing::Values(std::make_tuple(0u, 10u, 10u),
                                           std::make_tuple(4096u, 1u, 0u),
                                           std::make_tuple(4000u, 200u, 96u),
                                           std::make_tuple(0u, 5000u, 4096u)));

TEST_F(PortRingTest, TransmitRingWrapsAroundAndKeepsTheOrder) {
    OpenThreaded();
    const auto data = Pattern(4000 + 300);
    uint32_t count = 0;
    ASSERT_TRUE(h.port->WritePort(data.data(), 4000, count));
    h.port->ResumeWriter();
    // The ring has to be empty first: with 4000 bytes still held only 96 of the next 300 would
    // fit, and the check on count would fail.
    ASSERT_TRUE(h.port->WaitRing(RingWait::kTransmitEmpty, 5000));
    // The next bytes start at 4000 and wrap to the start of the storage.
    ASSERT_TRUE(h.port->WritePort(data.data() + 4000, 300, count));
    ASSERT_EQ(count, 300u);
    ASSERT_TRUE(h.remote->WaitWritten(data.size(), 5000));
    EXPECT_EQ(h.remote->TakeWritten(), data);
    const PortRing ring = h.port->TransmitRing();
    // Of the 300 bytes, 96 go in up to index 4095 and the other 204 from index 0, so fill ends at
    // 4300 mod 4096 = 204.
    EXPECT_EQ(ring.fill, (4000u + 300u) % kDefaultTransmitSize);
}

TEST_F(PortRingTest, WriterSendsEverythingAndReportsWriteDone) {
    OpenThreaded();
    const auto data = Pattern(3000);
    uint32_t count = 0;
    ASSERT_TRUE(h.port->WritePort(data.data(), 3000, count));
    h.port->ResumeWriter();
    ASSERT_TRUE(h.port->WaitRing(RingWait::kTransmitEmpty, 0));
    // An empty ring does not promise that the writer has already set PS_WRITE_DONE, so the bit is
    // polled.
    EXPECT_TRUE(Eventually([&] { return (h.port->Status() & PS_WRITE_DONE) != 0; }));
    EXPECT_EQ(h.remote->TakeWritten(), data);
}

// The reader never overwrites unread bytes, also when they wrap around the storage, and every
// byte comes out once and in order.
TEST_F(PortRingTest, StreamThroughASmallRingArrivesWholeAndInOrder) {
    // The 6000 bytes are 40 times this storage. Feeding in pieces of 97 and reading up to 37 at a
    // time makes the wrap fall at changing places within a piece.
    std::vector<uint8_t> rx(150);
    PortOpenParams p;
    p.receiveStorage = rx.data();
    p.receiveSize = static_cast<uint16_t>(rx.size());
    OpenThreaded(&p);
    const auto data = Pattern(6000, 3);
    h.port->ExpectBytes(static_cast<uint16_t>(data.size()));
    h.port->ResumeReader();
    std::thread feeder([&] {
        for (size_t at = 0; at < data.size(); at += 97) {
            h.remote->Feed(data.data() + at, std::min<size_t>(97, data.size() - at));
            std::this_thread::yield();
        }
    });
    std::vector<uint8_t> got;
    uint8_t buffer[37];
    // A lost byte would keep the loop waiting for ever; the deadline ends it, and the comparison
    // after the loop then shows what is missing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < data.size() && std::chrono::steady_clock::now() < deadline) {
        // The result is not needed: after a timeout the read just returns a count of 0 and the
        // loop goes round again.
        h.port->WaitForReceived(100);
        uint32_t count = 0;
        ASSERT_TRUE(h.port->ReadPort(buffer, sizeof buffer, count));
        got.insert(got.end(), buffer, buffer + count);
        // Checked on each round while the reader is running. A count above 150 would mean that
        // unread bytes had been overwritten.
        const PortRing ring = h.port->ReceiveRing();
        ASSERT_GE(ring.count, 0);
        ASSERT_LE(ring.count, 150);
    }
    feeder.join();
    EXPECT_EQ(got, data);
}

TEST_F(PortRingTest, NearlyFullRingStopsTheReaderAndKeepsReportingData) {
    OpenThreaded();
    Receive(Pattern(1000));
    // 1000 of 1024 held: more is expected and waiting, but the reader makes no request.
    h.remote->Feed(Pattern(50));
    h.port->ExpectBytes(50);
    // There is no event to wait for when nothing should happen, so the reader gets 250 ms in which
    // a wrong request would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(h.port->ReceiveRing().count, 1000);
    EXPECT_EQ(h.remote->PendingInput(), 50u);
    EXPECT_TRUE(h.port->Status() & PS_RX_DATA);
    uint8_t buffer[100];
    uint32_t count = 0;
    ASSERT_TRUE(h.port->ReadPort(buffer, 100, count));
    // Reading 100 leaves 900 held and 124 free. That sets the reader going again, and the 50
    // waiting bytes bring the count to 950.
    ASSERT_EQ(count, 100u);
    EXPECT_TRUE(Eventually([&] { return h.port->ReceiveRing().count == 950; }));
    EXPECT_EQ(h.remote->PendingInput(), 0u);
}

TEST_F(PortRingTest, ReaderClearsRxDataWhenTheRingIsEmptied) {
    OpenThreaded();
    Receive(Pattern(5));
    EXPECT_TRUE(Eventually([&] { return (h.port->Status() & PS_RX_DATA) != 0; }));
    uint8_t buffer[5];
    uint32_t count = 0;
    // ReadPort empties the ring, but the bit is cleared by the reader on a later pass, so it is
    // polled below.
    ASSERT_TRUE(h.port->ReadPort(buffer, 5, count));
    h.port->ExpectBytes(1);  // keeps the reader passing
    EXPECT_TRUE(Eventually([&] { return (h.port->Status() & PS_RX_DATA) == 0; }));
}

TEST_F(PortRingTest, ReaderNeverReadsPastTheExpectedCount) {
    OpenThreaded();
    h.remote->Feed(Pattern(20));
    // Only 8 of the 20 bytes are announced, so 12 must stay in the device. The expected count
    // falls as bytes come in and ends at 0.
    h.port->ExpectBytes(8);
    h.port->ResumeReader();
    ASSERT_TRUE(Eventually([&] { return h.port->ReceiveRing().count == 8; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(h.port->ReceiveRing().count, 8);
    EXPECT_EQ(h.remote->PendingInput(), 12u);
    EXPECT_EQ(h.port->ExpectedReplyCount(), 0);
}

TEST_F(PortRingTest, WriteUnderWayWhenTheRingIsClearedDoesNotEatNewBytes) {
    OpenThreaded();
    // The far end takes 10 bytes and stalls, which keeps the write of 100 outstanding while the
    // ring is cleared under it.
    h.remote->SetWriteCapacity(10);
    const auto old = Pattern(100);
    uint32_t count = 0;
    ASSERT_TRUE(h.port->WritePort(old.data(), 100, count));
    h.port->ResumeWriter();
    ASSERT_TRUE(h.remote->WaitWritten(10, 5000));  // the write of 100 is under way
    // Paused without a drain, as the queued bytes cannot leave while the far end is stalled.
    h.port->PauseWriter(false);
    h.port->ClearBuffers(RingClear::kTransmit);
    h.remote->SetWriteCapacity(0);  // the outstanding write can complete now
    const auto fresh = Pattern(50, 200);
    ASSERT_TRUE(h.port->WritePort(fresh.data(), 50, count));
    h.port->ResumeWriter();
    // 100 old and 50 fresh bytes: a write already handed to the device still goes out whole,
    // although its ring was cleared.
    ASSERT_TRUE(h.remote->WaitWritten(150, 5000));
    ASSERT_TRUE(h.port->WaitRing(RingWait::kTransmitEmpty, 5000));
    auto expected = old;
    expected.insert(expected.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(h.remote->TakeWritten(), expected);
    // The old write completes after the clear, and its 100 bytes must not be taken off the count
    // of the 50 new ones. A wrong count would show here or in what the next write can queue.
    EXPECT_EQ(h.port->TransmitRing().count, 0);
    ASSERT_TRUE(h.port->WritePort(old.data(), 100, count));
    EXPECT_EQ(count, 100u);
}

TEST_F(PortRingTest, BytesOfAReadUnderWayWhenTheRingIsClearedAreTakenInOrder) {
    OpenThreaded();
    Receive(Pattern(10));
    h.port->ExpectBytes(5);  // a read of 5 starts at index 10
    ASSERT_TRUE(Eventually([&] { return h.port->ExpectedReplyCount() == 5; }));
    // The expected count does not show that the read has started, so the reader gets 50 ms to
    // issue it before the clear.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The outstanding read was aimed at index 10 of a ring that is now empty. Its five bytes must
    // still come out as the ring's first content.
    h.port->ClearBuffers(RingClear::kReceive);
    h.port->ExpectBytes(5);  // as the next exchange announces its reply
    const std::vector<uint8_t> late = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5};
    h.remote->Feed(late);
    ASSERT_TRUE(Eventually([&] { return h.port->ReceiveRing().count == 5; }));
    uint8_t buffer[5];
    uint32_t count = 0;
    ASSERT_TRUE(h.port->ReadPort(buffer, 5, count));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count), late);
}

}  // namespace
}  // namespace prnctrl::test
