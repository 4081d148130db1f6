/*
 * Checks a port opened in direct mode, where a read or write is a transfer on the device itself
 * and the rings stay empty. A test opens the port through the fixture, plays the device through
 * the harness's far end by feeding bytes, limiting writes or vanishing, and then judges the
 * result, the byte count and the status bits together. Timed tests measure with the steady clock
 * and leave slack between the port's timeout and the bound they check. Where a read has to be
 * waiting first, a second thread acts on it and is joined before the test ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

#include "tests/support/port_harness.h"

namespace prnctrl::test {
namespace {

class PortDirectTest : public ::testing::Test {
protected:
    // Timeouts are in milliseconds. The assertion returns only from this helper, so a failed open
    // is reported but does not by itself end the calling test.
    void Open(uint32_t readTimeout = 300, uint32_t writeTimeout = 300) {
        PortOpenParams p;
        p.readTimeout = readTimeout;
        p.writeTimeout = writeTimeout;
        ASSERT_TRUE(h.port->OpenPort(&p, OpenOptions::kDirect));
    }
    PortHarness h;
};

TEST_F(PortDirectTest, ReadAndWriteAreDeviceTransfers) {
    Open();
    const std::vector<uint8_t> reply = {1, 2, 3, 4, 5};
    h.remote->Feed(reply);
    uint8_t buffer[5] = {};
    // The count starts at a value no transfer here gives, so a call that left it untouched would
    // show.
    uint32_t count = 99;
    ASSERT_TRUE(h.port->ReadPort(buffer, 5, count));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), reply);

    const uint8_t command[] = {0x1D, 0x03, 0x0D};
    ASSERT_TRUE(h.port->WritePort(command, 3, count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(h.remote->TakeWritten(), std::vector<uint8_t>(command, command + 3));
    EXPECT_EQ(h.port->ReceiveRing().count, 0);  // the rings are not used
    EXPECT_EQ(h.port->TransmitRing().count, 0);
}

TEST_F(PortDirectTest, ReadThatArrivesLaterIsSeenWithoutWaitingOutTheTimeout) {
    // The timeout lies far above the 3000 ms bound below: bytes come after about 50 ms, so a read
    // that slept until its timeout would fail the check.
    Open(5000);
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        h.remote->Feed({7, 8});
    });
    uint8_t buffer[2];
    uint32_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(h.port->ReadPort(buffer, 2, count));
    const auto took = std::chrono::steady_clock::now() - start;
    feeder.join();
    EXPECT_EQ(count, 2u);
    EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST_F(PortDirectTest, SilentDeviceTimesOutWithIoErrorAndTheNextTransferClearsIt) {
    Open(200);
    uint8_t buffer[4];
    uint32_t count = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(h.port->ReadPort(buffer, 4, count));
    // The bound is 10 ms under the 200 ms timeout, to allow for coarse timers while still proving
    // that the read waited.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(h.port->Status() & PS_IO_ERROR);

    // The cancelled read no longer takes bytes meant for the next one.
    h.remote->Feed({9});
    EXPECT_TRUE(h.port->ReadPort(buffer, 1, count));
    EXPECT_EQ(buffer[0], 9);
    EXPECT_FALSE(h.port->Status() & PS_IO_ERROR);
}

// Three of the five bytes are there, so the read waits out its 150 ms and fails, yet the count is
// 3 and the bytes are in the buffer. A caller must look at the count even after a failure.
TEST_F(PortDirectTest, TimedOutReadReportsTheBytesThatDidArrive) {
    Open(150);
    h.remote->Feed({0xA1, 0xA2, 0xA3});
    uint8_t buffer[5] = {};
    uint32_t count = 0;
    EXPECT_FALSE(h.port->ReadPort(buffer, 5, count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(buffer[0], 0xA1);
    EXPECT_EQ(buffer[2], 0xA3);
    EXPECT_TRUE(h.port->Status() & PS_IO_ERROR);
}

TEST_F(PortDirectTest, WriteThatIsNotTakenTimesOut) {
    Open(300, 150);
    h.remote->SetWriteCapacity(2);
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    uint32_t count = 0;
    EXPECT_FALSE(h.port->WritePort(data, 6, count));
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(h.port->Status() & PS_IO_ERROR);
    // A capacity of 0 lifts the limit: the same six bytes, of which two were taken before, now go
    // through whole, and that success clears the error bit.
    h.remote->SetWriteCapacity(0);
    h.remote->TakeWritten();
    EXPECT_TRUE(h.port->WritePort(data, 6, count));
    EXPECT_FALSE(h.port->Status() & PS_IO_ERROR);
}

TEST_F(PortDirectTest, FailureAtTheStartSetsIoError) {
    Open();
    h.remote->Vanish();
    uint8_t buffer[1];
    uint32_t count = 0;
    EXPECT_FALSE(h.port->ReadPort(buffer, 1, count));
    EXPECT_TRUE(h.port->Status() & PS_IO_ERROR);
}

TEST_F(PortDirectTest, ZeroLengthSucceedsAndClosedPortFails) {
    Open();
    uint32_t count = 5;
    // A null buffer is fine for a length of zero, but only on an open port; after the close the
    // same call fails.
    EXPECT_TRUE(h.port->ReadPort(nullptr, 0, count));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(h.port->ClosePort());
    EXPECT_FALSE(h.port->ReadPort(nullptr, 0, count));
    EXPECT_FALSE(h.port->WritePort(nullptr, 0, count));
}

TEST_F(PortDirectTest, PauseAndResumeOnlyMoveTheStatusBitsAndWaitRingSucceeds) {
    Open();
    h.port->ResumeReader();
    h.port->ResumeWriter();
    EXPECT_EQ(h.port->Status() & (PS_READER_PAUSED | PS_WRITER_IDLE), 0);
    // The argument asks for draining, which shows as a mode bit until the writer is resumed.
    h.port->PauseWriter(true);
    EXPECT_TRUE(h.port->Mode() & PM_DRAIN);
    h.port->PauseReader();
    EXPECT_EQ(h.port->Status() & (PS_READER_PAUSED | PS_WRITER_IDLE),
              PS_READER_PAUSED | PS_WRITER_IDLE);
    h.port->ResumeWriter();
    EXPECT_FALSE(h.port->Mode() & PM_DRAIN);
    // With a timeout of 0 these waits succeed though nothing has been received, as no ring fills
    // or empties in this mode.
    EXPECT_TRUE(h.port->WaitRing(RingWait::kReceiveData, 0));
    EXPECT_TRUE(h.port->WaitRing(RingWait::kTransmitEmpty, 0));
    EXPECT_TRUE(h.port->WaitForReceived(0));
}

TEST_F(PortDirectTest, NothingIsPostedInDirectMode) {
    RecordingReceiver receiver;
    PortOpenParams p;
    p.receiver = &receiver;
    ASSERT_TRUE(h.port->OpenPort(&p, OpenOptions::kDirect));
    h.remote->Feed({1, 2});
    uint8_t buffer[2];
    uint32_t count = 0;
    ASSERT_TRUE(h.port->ReadPort(buffer, 2, count));
    ASSERT_TRUE(h.port->WritePort(buffer, 2, count));
    h.port->ResumeWriter();
    h.port->ResumeReader();
    EXPECT_EQ(receiver.Attempts(), 0);
}

// What a direct write leaves owed on the line: a line that took its bytes at the port's pace
// has carried them by the time the write completes; a driver that took them at once still has
// them to send.
TEST_F(PortDirectTest, AWriteLeavesOwedOnlyTheLineTimeItHasNotHadYet) {
    struct Case {
        const char* what;
        MemoryFarEnd::LinePace pace;
        uint32_t minBusyMs;
        uint32_t maxBusyMs;
    };
    // 192 bytes: 200 ms at the serial floor of 960 bytes a second.
    const Case cases[] = {
        {"taken at the line's pace", MemoryFarEnd::LinePace{kSerialFloorBytesPerSecond}, 0, 60},
        {"taken at once", MemoryFarEnd::LinePace{}, 150, 200},
    };
    const std::vector<uint8_t> data(192, 0x55);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The paced write needs about 200 ms for its 192 bytes, so the write timeout is raised to
        // 1000 ms to keep it out of the result.
        Open(300, 1000);
        h.remote->SetLinePace(c.pace);
        uint32_t count = 0;
        ASSERT_TRUE(h.port->WritePort(data.data(), 192, count));
        EXPECT_EQ(count, 192u);
        const uint32_t busy = h.port->LineBusyMs();
        EXPECT_GE(busy, c.minBusyMs);
        EXPECT_LE(busy, c.maxBusyMs);
        h.remote->TakeWritten();
        ASSERT_TRUE(h.port->ClosePort());
        // The next case starts from a quiet line.
        ASSERT_TRUE(Eventually([&] { return h.port->LineBusyMs() == 0; }, 1000));
    }
}

// A stop ends a read that waits on its device, whenever it comes: the read fails at once with
// the bytes it had taken, the line is not counted at fault, and the next read finds its bytes.
TEST_F(PortDirectTest, AStopEndsAWaitingReadAtOnceWithWhatItHadTaken) {
    struct Case {
        const char* what;
        bool before;      // asked before the read begins; otherwise 100 ms into its wait
        uint32_t fed;     // bytes there before the read
        uint32_t length;  // bytes it asks for
    };
    const Case cases[] = {
        {"asked before the read", true, 0, 1},
        {"asked while it waits", false, 0, 1},
        {"with part of the read in", false, 2, 3},
    };
    std::atomic<bool> stop{false};
    // Set once, before the port opens, this question serves every case; the cases only change the
    // flag it reads.
    h.port->SetReadStop([&] { return stop.load(); });
    Open(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stop = c.before;
        h.remote->Feed(std::vector<uint8_t>(c.fed, 0xA5));
        std::thread stopper;
        if (!c.before) {
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // The flag goes up before the wake, because the wake only makes the read ask
                // again. The other way round, the read could hear no and wait on towards its 5000
                // ms.
                stop = true;
                h.port->WakeRead();
            });
        }
        uint8_t buffer[3] = {};
        uint32_t count = 99;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(h.port->ReadPort(buffer, c.length, count));
        const auto took = std::chrono::steady_clock::now() - start;
        if (stopper.joinable()) stopper.join();
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        // In the last case two of three bytes were in, so the read fails with a count of 2.
        EXPECT_EQ(count, c.fed);
        EXPECT_FALSE(h.port->Status() & PS_IO_ERROR);

        // The stop must be taken back first, or it would end the next read as well. The byte 0x42
        // differs from the 0xA5 fed before, so a leftover would be noticed.
        stop = false;
        h.remote->Feed({0x42});
        EXPECT_TRUE(h.port->ReadPort(buffer, 1, count));
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(buffer[0], 0x42);
    }
}

// A wake is only a prompt to ask the stop: without one the read waits on for its bytes.
TEST_F(PortDirectTest, AWakeWithoutAStopLeavesTheReadWaiting) {
    h.port->SetReadStop([] { return false; });
    Open(5000);
    uint8_t buffer[1] = {};
    uint32_t count = 0;
    h.remote->Feed({0x01});
    ASSERT_TRUE(h.port->ReadPort(buffer, 1, count));
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        h.port->WakeRead();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        h.remote->Feed({0x07});
    });
    // The wake comes at about 50 ms and the byte at about 150 ms; a read ended by the wake would
    // fail with a count of 0.
    EXPECT_TRUE(h.port->ReadPort(buffer, 1, count));
    waker.join();
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buffer[0], 0x07);
}

TEST_F(PortDirectTest, SwapWriteRingWithoutAWriterInstallsAndRestores) {
    Open();
    std::vector<uint8_t> image(300);
    std::iota(image.begin(), image.end(), 0);
    PortRing ring{image.data(), 300, 300, 0, 300, 0};
    PortRing previous;
    // Resuming clears the idle bit, so the check after the swap can tell whether the swap left it
    // as it was.
    h.port->ResumeWriter();
    ASSERT_TRUE(h.port->SwapWriteRing(&ring, previous));
    EXPECT_EQ(previous.size, kDefaultTransmitSize);
    EXPECT_EQ(h.port->TransmitRing().storage, image.data());
    EXPECT_FALSE(h.port->Status() & PS_WRITER_IDLE);  // not idle before, not idle after
    PortRing mine;
    // Swapping back also takes the port off the storage of the local image before that vector is
    // destroyed.
    ASSERT_TRUE(h.port->SwapWriteRing(&previous, mine));
    EXPECT_EQ(mine.storage, image.data());
    EXPECT_EQ(h.port->TransmitRing().size, kDefaultTransmitSize);
}

}  // namespace
}  // namespace prnctrl::test
