// The reader and writer threads: the reply handshake, expected counts, notifications and the
// waits on the rings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>

#include "tests/support/port_harness.h"

namespace prnctrl::test {
namespace {

// Threaded, and threaded under the transfer lock.
class PortThreadTest : public ::testing::TestWithParam<OpenOptions> {
protected:
    void Open(IStatusReceiver* receiver = nullptr) {
        PortOpenParams p;
        p.receiver = receiver;
        // Options 0 on a fresh port: threaded; 2: threaded and locked.
        ASSERT_TRUE(h.port->OpenPort(&p, GetParam()));
        ASSERT_TRUE(h.port->ThreadsRunning());
    }
    // Queues a command and lets the writer send it, expecting reply bytes, as an exchange does.
    void SendExpecting(const std::vector<uint8_t>& command, uint16_t reply) {
        uint32_t count = 0;
        ASSERT_TRUE(
            h.port->WritePort(command.data(), static_cast<uint32_t>(command.size()), count));
        h.port->ExpectBytes(reply);
        h.port->SetModeBits(PM_REPLY_EXPECTED);
        h.port->ResumeWriter();
    }
    // Declared before the harness so that it outlives the port: a test that ends early (a failed
    // ASSERT) must not leave the writer posting into a receiver that is gone.
    RecordingReceiver receiver;
    PortHarness h;
};

INSTANTIATE_TEST_SUITE_P(Modes, PortThreadTest,
                         ::testing::Values(OpenOptions::kKeepMode, OpenOptions::kLocked));

TEST_P(PortThreadTest, ThreadsStartPausedAndAcknowledge) {
    Open();
    EXPECT_EQ(h.port->Status(), PS_READER_PAUSED | PS_WRITER_IDLE);
    h.port->ResumeWriter();
    h.port->ResumeReader();
    EXPECT_TRUE(
        Eventually([&] { return (h.port->Status() & (PS_READER_PAUSED | PS_WRITER_IDLE)) == 0; }));
    h.port->PauseReader();
    h.port->PauseWriter(false);
    EXPECT_TRUE(Eventually([&] {
        return (h.port->Status() & (PS_READER_PAUSED | PS_WRITER_IDLE)) ==
               (PS_READER_PAUSED | PS_WRITER_IDLE);
    }));
    EXPECT_TRUE(h.port->ClosePort());
    EXPECT_FALSE(h.port->ThreadsRunning());
}

TEST_P(PortThreadTest, WriterReleasesTheReaderWhichStopsAtTheExpectedCount) {
    Open();
    const std::vector<uint8_t> command = {0x1D, 0x03, 0x0D};
    // The writer thread sends the command, or, on a device that takes it at once, the release
    // itself does and gives the writer's first empty pass.
    for (const bool takesAtOnce : {false, true}) {
        SCOPED_TRACE(takesAtOnce ? "sent by the release" : "sent by the writer");
        h.remote->SetWriteHandler(
            [&](const uint8_t*, size_t) {
                // The echo and two bytes of the next reply, which must stay in the device.
                h.remote->Feed({0x1D, 0x03, 0x0D, 0x00, 0x02, 0xAA, 0xBB});
            },
            takesAtOnce);
        SendExpecting(command, 5);
        ASSERT_TRUE(Eventually([&] { return h.port->ReceiveRing().count == 5; }));
        // The reader paused itself and gave up the expectation.
        EXPECT_TRUE(Eventually([&] { return (h.port->Status() & PS_READER_PAUSED) != 0; }));
        EXPECT_FALSE(h.port->Mode() & PM_REPLY_EXPECTED);
        EXPECT_EQ(h.remote->PendingInput(), 2u);
        uint8_t buffer[8];
        uint32_t count = 0;
        ASSERT_TRUE(h.port->ReadPort(buffer, 8, count));
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count),
                  (std::vector<uint8_t>{0x1D, 0x03, 0x0D, 0x00, 0x02}));
        // The rest of the reply comes when it is asked for.
        h.port->ExpectBytes(2);
        h.port->ResumeReader();
        ASSERT_TRUE(h.port->WaitRing(RingWait::kReceiveData, 5000));
        EXPECT_TRUE(Eventually([&] { return h.port->ReceiveRing().count == 2; }));
        ASSERT_TRUE(h.port->ReadPort(buffer, 8, count));
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count), (std::vector<uint8_t>{0xAA, 0xBB}));
        h.port->PauseReader();
        h.port->PauseWriter(false);
    }
}

// A member that ends without pausing the writer (setDevVal, devTestEx) leaves it released: the
// next request goes out, and the writer makes its first empty pass, before the exchange has
// announced its reply. The release that pass did not make is made when the writer is resumed.
TEST_P(PortThreadTest, AReplyAnnouncedAfterAReleasedWriterSentTheRequestIsRead) {
    Open();
    h.port->ResumeWriter();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::vector<uint8_t> command = {0x1D, 0x01, static_cast<uint8_t>(round)};
        uint32_t count = 0;
        ASSERT_TRUE(h.port->WritePort(command.data(), 3, count));
        // Sent, and the empty pass after it made, with no reply expected yet.
        ASSERT_TRUE(h.remote->WaitWritten(3, 5000));
        ASSERT_TRUE(Eventually([&] {
            return h.port->TransmitRing().count == 0 && (h.port->Status() & PS_TX_EMPTY) != 0;
        }));
        EXPECT_EQ(h.remote->TakeWritten(), command);
        h.remote->Feed(command);  // the echo
        h.port->ExpectBytes(3);
        h.port->SetModeBits(PM_REPLY_EXPECTED);
        h.port->ResumeWriter();
        std::vector<uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < 3 && std::chrono::steady_clock::now() < deadline) {
            h.port->WaitForReceived(100);
            uint8_t buffer[8];
            ASSERT_TRUE(h.port->ReadPort(buffer, sizeof buffer, count));
            got.insert(got.end(), buffer, buffer + count);
        }
        EXPECT_EQ(got, command);
        // As the exchanges that leave the writer released end: the reader paused, the writer not.
        h.port->PauseReader();
    }
}

// A write request under way on a slow line shows what it has moved; an abort ends it there:
// nothing more goes out, the ring says what went, and a resume sends the rest once.
TEST_P(PortThreadTest, AnAbortedWriteStopsWhereTheDeviceStoodAndKeepsTheRest) {
    Open();
    // 3 s of line for the request, so that a busy machine's late look still finds it running.
    h.remote->SetLinePace(MemoryFarEnd::LinePace{1000, false, 1, 0, 0, 0});
    std::vector<uint8_t> data(3000);
    std::iota(data.begin(), data.end(), uint8_t{0});
    uint32_t count = 0;
    ASSERT_TRUE(h.port->WritePort(data.data(), 3000, count));
    h.port->ResumeWriter();
    ASSERT_TRUE(h.remote->WaitWritten(100, 5000));
    // One request of 3000 bytes: the ring still holds them all while it runs.
    ASSERT_TRUE(Eventually([&] { return h.port->WriteMovedInFlight() >= 100; }));
    EXPECT_EQ(h.port->TransmitRing().count, 3000);

    ASSERT_TRUE(h.port->AbortWrite(5000));
    EXPECT_EQ(h.port->WriteMovedInFlight(), 0u);
    std::vector<uint8_t> got = h.remote->TakeWritten();
    ASSERT_LT(got.size(), data.size());
    EXPECT_EQ(h.port->TransmitRing().count, static_cast<int32_t>(data.size() - got.size()));
    // The line would carry 100 more bytes in this time.
    EXPECT_FALSE(h.remote->WaitWritten(1, 100));

    h.port->ResumeWriter();
    ASSERT_TRUE(h.remote->WaitWritten(data.size() - got.size(), 10000));
    const std::vector<uint8_t> rest = h.remote->TakeWritten();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, data);
}

TEST_P(PortThreadTest, WithoutAReplyExpectedTheReaderStaysPaused) {
    Open();
    h.remote->SetWriteHandler([&](const uint8_t*, size_t) { h.remote->Feed({1, 2, 3}); });
    uint32_t count = 0;
    const uint8_t command[] = {0x10};
    ASSERT_TRUE(h.port->WritePort(command, 1, count));
    h.port->ExpectBytes(3);
    h.port->ResumeWriter();
    ASSERT_TRUE(h.port->WaitRing(RingWait::kTransmitEmpty, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(h.port->ReceiveRing().count, 0);
    EXPECT_TRUE(h.port->Status() & PS_READER_PAUSED);
}

TEST_P(PortThreadTest, ExpectBytesAddsToARunningCountAndReplacesAUsedUpOne) {
    Open();
    h.port->ExpectBytes(5);
    h.port->ExpectBytes(3);
    EXPECT_EQ(h.port->ExpectedReplyCount(), 8);
    h.remote->Feed(std::vector<uint8_t>(8, 0x55));
    h.port->ResumeReader();
    ASSERT_TRUE(Eventually([&] { return h.port->ReceiveRing().count == 8; }));
    EXPECT_EQ(h.port->ExpectedReplyCount(), 0);
    h.port->ExpectBytes(2);
    EXPECT_EQ(h.port->ExpectedReplyCount(), 2);
    h.port->ExpectBytes(0);
    EXPECT_EQ(h.port->ExpectedReplyCount(), 0);
}

TEST_P(PortThreadTest, WaitRingForDataEndsWhenBytesArriveOrOnItsTimeLimit) {
    Open();
    EXPECT_FALSE(h.port->WaitRing(RingWait::kReceiveData, 100));
    h.port->ExpectBytes(1);
    h.port->ResumeReader();
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        h.remote->Feed({0x42});
    });
    EXPECT_TRUE(h.port->WaitRing(RingWait::kReceiveData, 0));
    feeder.join();
    EXPECT_TRUE(h.port->WaitRing(static_cast<RingWait>(7), 1));  // any other selector succeeds
}

TEST_P(PortThreadTest, WaitRingForAnEmptyRingWaitsForTheWriter) {
    Open();
    h.remote->SetWriteCapacity(100);
    const std::vector<uint8_t> data(1000, 0x11);
    uint32_t count = 0;
    ASSERT_TRUE(h.port->WritePort(data.data(), 1000, count));
    h.port->ResumeWriter();
    EXPECT_FALSE(h.port->WaitRing(RingWait::kTransmitEmpty, 150));  // the far end takes nothing
    std::atomic<bool> done{false};
    std::thread taker([&] {
        while (!done) {
            h.remote->TakeWritten();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_TRUE(h.port->WaitRing(RingWait::kTransmitEmpty, 0));
    done = true;
    taker.join();
    EXPECT_EQ(h.port->TransmitRing().count, 0);
}

TEST_P(PortThreadTest, WaitRingEndsOnIoError) {
    Open();
    const uint8_t data[4] = {1, 2, 3, 4};
    uint32_t count = 0;
    h.remote->Vanish();  // every request now fails at its start
    ASSERT_TRUE(h.port->WritePort(data, 4, count));
    h.port->ResumeWriter();
    EXPECT_FALSE(h.port->WaitRing(RingWait::kTransmitEmpty, 0));
    EXPECT_TRUE(h.port->Status() & PS_IO_ERROR);
    EXPECT_EQ(h.port->TransmitRing().count, 4);  // rings are left as they are
}

TEST_P(PortThreadTest, SwapWhileIdleInstallsTheRingAndLeavesTheWriterPaused) {
    Open();
    std::vector<uint8_t> image(10000);
    std::iota(image.begin(), image.end(), 0);
    PortRing ring{image.data(), 10000, 10000, 0, 10000, 0};
    PortRing own;
    ASSERT_TRUE(h.port->SwapWriteRing(&ring, own));
    EXPECT_EQ(own.storage, h.shared.transmitStorage.data());
    EXPECT_EQ(h.port->TransmitRing().storage, image.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(h.port->Status() & PS_WRITER_IDLE);
    EXPECT_TRUE(h.remote->TakeWritten().empty());
    // Sent once the writer is resumed, in requests the ring allows.
    h.port->ResumeWriter();
    ASSERT_TRUE(h.port->WaitRing(RingWait::kTransmitEmpty, 5000));
    EXPECT_EQ(h.remote->TakeWritten(), image);
    PortRing back;
    ASSERT_TRUE(h.port->SwapWriteRing(&own, back));
    EXPECT_EQ(back.count, 0);
    EXPECT_EQ(h.port->TransmitRing().storage, h.shared.transmitStorage.data());
}

TEST_P(PortThreadTest, SwapWhileSendingReturnsOnlyAfterTheOldRingWasSent) {
    Open();
    h.remote->SetWriteCapacity(64);
    std::atomic<bool> done{false};
    std::atomic<size_t> taken{0};
    // Taking the bytes and counting them is one step under this lock, so that a check under it
    // never misses bytes the taker holds but has not counted yet.
    std::mutex counting;
    std::thread taker([&] {
        while (!done) {
            {
                std::lock_guard<std::mutex> guard(counting);
                taken += h.remote->TakeWritten().size();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::vector<uint8_t> data(2000, 0x33);
    uint32_t count = 0;
    ASSERT_TRUE(h.port->WritePort(data.data(), 2000, count));
    h.port->ResumeWriter();
    ASSERT_TRUE(Eventually([&] { return (h.port->Status() & PS_WRITER_IDLE) == 0; }));
    std::vector<uint8_t> image(10, 0x44);
    PortRing ring{image.data(), 10, 10, 0, 10, 0};
    PortRing own;
    ASSERT_TRUE(h.port->SwapWriteRing(&ring, own));
    // Everything the old ring held has gone to the device before the new ring went in.
    EXPECT_EQ(own.count, 0);
    {
        // At most the device's 64 bytes are not taken yet.
        std::lock_guard<std::mutex> guard(counting);
        EXPECT_GE(taken.load() + 64, 2000u);
    }
    // The writer was running before the call, so it runs again and sends the new ring.
    ASSERT_TRUE(h.port->WaitRing(RingWait::kTransmitEmpty, 5000));
    EXPECT_TRUE(Eventually([&] { return taken.load() == 2010; }));
    done = true;
    taker.join();
}

TEST_P(PortThreadTest, SwapGivesUpWhenTheDeviceTakesNothing) {
    Open();
    h.remote->SetWriteCapacity(1);  // one byte goes, then the device stalls
    const std::vector<uint8_t> data(100, 0x66);
    uint32_t count = 0;
    ASSERT_TRUE(h.port->WritePort(data.data(), 100, count));
    h.port->ResumeWriter();
    ASSERT_TRUE(h.remote->WaitWritten(1, 5000));
    ASSERT_TRUE(Eventually([&] { return (h.port->Status() & PS_WRITER_IDLE) == 0; }));
    std::vector<uint8_t> image(10, 0x44);
    PortRing ring{image.data(), 10, 10, 0, 10, 0};
    PortRing current;
    EXPECT_FALSE(h.port->SwapWriteRing(&ring, current));
    EXPECT_EQ(h.port->TransmitRing().storage, h.shared.transmitStorage.data());
    EXPECT_EQ(current.storage, h.shared.transmitStorage.data());
    EXPECT_FALSE(h.port->Mode() & PM_DRAIN);
    EXPECT_TRUE(h.port->ClosePort());  // the stalled write does not hold the close
}

TEST_P(PortThreadTest, NoReceiverNoPosts) {
    Open(nullptr);
    h.port->ResumeWriter();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Only the forced-report bits are ever taken out; no status is stored as posted.
    EXPECT_EQ(h.port->LastPostedStatus() | PS_TX_EMPTY | PS_RX_DATA, kNoPostedStatus);
}

TEST_P(PortThreadTest, FirstNotificationAfterEachOpenIsDelivered) {
    Open(&receiver);
    h.port->ResumeWriter();
    ASSERT_TRUE(receiver.WaitPosts(1, 5000));
    const auto first = receiver.Posts().front();
    EXPECT_EQ(first.first, kPortSerial);
    EXPECT_TRUE(first.second & PS_TX_EMPTY);
    ASSERT_TRUE(h.port->ClosePort());
    const size_t before = receiver.Posts().size();
    Open(&receiver);
    h.port->ResumeWriter();
    ASSERT_TRUE(receiver.WaitPosts(before + 1, 5000));
    EXPECT_EQ(receiver.Posts()[before].second, first.second);
}

TEST_P(PortThreadTest, RefusedNotificationIsTriedAgain) {
    receiver.RefuseNext(3);
    Open(&receiver);
    h.port->ResumeWriter();
    ASSERT_TRUE(receiver.WaitPosts(1, 5000));
    EXPECT_GE(receiver.Attempts(), 4);
    EXPECT_TRUE(Eventually([&] { return h.port->LastPostedStatus() == h.port->Status(); }));
}

TEST_P(PortThreadTest, ReceivedBytesAreNotified) {
    Open(&receiver);
    h.remote->Feed({1, 2, 3});
    h.port->ExpectBytes(3);
    h.port->ResumeReader();
    EXPECT_TRUE(Eventually([&] {
        for (const auto& post : receiver.Posts()) {
            if (post.second & PS_RX_DATA) return true;
        }
        return false;
    }));
}

TEST_P(PortThreadTest, ResumedWriterSendsWithoutWaitingOutItsPause) {
    Open();
    // Let the writer settle into its long paused wait first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint8_t data[2] = {9, 9};
    uint32_t count = 0;
    ASSERT_TRUE(h.port->WritePort(data, 2, count));
    const auto start = std::chrono::steady_clock::now();
    h.port->ResumeWriter();
    ASSERT_TRUE(h.remote->WaitWritten(2, 5000));
    // A resume is acted on at once, not after the paused writer's 500 ms wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
}

TEST_P(PortThreadTest, CloseWhileARequestIsOutstandingEndsBothThreads) {
    Open();
    h.port->ExpectBytes(10);
    h.port->ResumeReader();
    h.remote->SetWriteCapacity(1);
    const uint8_t data[5] = {};
    uint32_t count = 0;
    ASSERT_TRUE(h.port->WritePort(data, 5, count));
    h.port->ResumeWriter();
    ASSERT_TRUE(h.remote->WaitWritten(1, 5000));
    EXPECT_TRUE(h.port->ClosePort());
    EXPECT_FALSE(h.port->ThreadsRunning());
    EXPECT_FALSE(h.remote->IsOpen());
    EXPECT_EQ(h.shared.readLength.load(), 0u);
    EXPECT_EQ(h.shared.writeLength.load(), 0u);
}

TEST_P(PortThreadTest, ClosingAnotherPortThatIsNotOpenLeavesAReadInFlight) {
    Open();
    h.port->ExpectBytes(10);
    h.port->ResumeReader();
    ASSERT_TRUE(Eventually([&] { return h.shared.readLength.load() == 10; }));
    BasePort other(h.platform, h.shared, kPortParallel, u"LPT1:");
    EXPECT_TRUE(other.ClosePort());
    EXPECT_EQ(h.shared.readLength.load(), 10u);
    const std::vector<uint8_t> reply(10, 0x5A);
    h.remote->Feed(reply);
    EXPECT_TRUE(Eventually([&] { return h.port->ReceiveRing().count == 10; }));
}

TEST_P(PortThreadTest, APauseLeavesNoWakeBehindForTheNextRunsRequest) {
    Open();
    // The reader is paused and waits on no request: the pause's device wake finds no wait.
    h.port->PauseReader();
    h.port->ExpectBytes(5);
    h.port->ResumeReader();
    ASSERT_TRUE(Eventually([&] { return h.shared.readLength.load() == 5; }));
    // The reply comes once the reader waits on its request: nothing but the reply may end
    // that wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    h.remote->Feed({1, 2, 3, 4, 5});
    ASSERT_TRUE(Eventually([&] { return h.port->ReceiveRing().count == 5; }));
    EXPECT_EQ(h.remote->WokenWaits(), 0);
}

// A purge aborts the writer's request part way, as Windows reports it: what it sent is not sent
// again, the rest goes out with the next request, and bytes of a clear made meanwhile (as every
// command exchange clears, then purges) do not go out at all.
TEST_P(PortThreadTest, PurgedWriteSendsNothingTwiceAndOnlyWhatWasNotCleared) {
    struct Case {
        const char* name;
        bool clearFirst;
        std::vector<uint8_t> expected;  // after the 4 bytes sent before the purge
    };
    const std::vector<uint8_t> data = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49};
    const std::vector<uint8_t> next = {0x1D, 0x03, 0x0D};
    const Case cases[] = {
        {"PurgeOnly", false, {0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x1D, 0x03, 0x0D}},
        {"ClearedThenPurged", true, {0x1D, 0x03, 0x0D}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortHarness fresh;
        fresh.remote->SetReportAborted(true);
        PortOpenParams p;
        ASSERT_TRUE(fresh.port->OpenPort(&p, GetParam()));
        fresh.remote->SetWriteCapacity(4);
        uint32_t count = 0;
        ASSERT_TRUE(fresh.port->WritePort(data.data(), 10, count));
        fresh.port->ResumeWriter();
        ASSERT_TRUE(fresh.remote->WaitWritten(4, 5000));
        if (c.clearFirst) fresh.port->ClearBuffers(RingClear::kBoth);
        fresh.port->PurgePort();
        std::vector<uint8_t> sent = fresh.remote->TakeWritten();
        ASSERT_EQ(sent, std::vector<uint8_t>(data.begin(), data.begin() + 4));
        ASSERT_TRUE(fresh.port->WritePort(next.data(), 3, count));
        fresh.remote->SetWriteCapacity(0);
        std::vector<uint8_t> expected(data.begin(), data.begin() + 4);
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_TRUE(Eventually([&] {
            const std::vector<uint8_t> more = fresh.remote->TakeWritten();
            sent.insert(sent.end(), more.begin(), more.end());
            return sent.size() >= expected.size() && fresh.port->TransmitRing().count == 0;
        }));
        // Anything sent twice would still be on its way.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::vector<uint8_t> late = fresh.remote->TakeWritten();
        sent.insert(sent.end(), late.begin(), late.end());
        EXPECT_EQ(sent, expected);
        EXPECT_FALSE(fresh.port->Status() & PS_IO_ERROR);
    }
}

// A purge aborts the reader's request with part of a reply in it: that part came before the
// purge and goes with it; the reader asks again at once, without an error.
TEST_P(PortThreadTest, PurgedReadIsAskedAgainAtOnceWithoutTheBytesBeforeThePurge) {
    h.remote->SetReportAborted(true);
    Open();
    h.port->ExpectBytes(5);
    h.port->ResumeReader();
    h.remote->Feed({0xEE, 0xEE});
    ASSERT_TRUE(Eventually([&] { return h.remote->PendingInput() == 0; }));
    h.port->PurgePort();
    h.remote->Feed({0x1D, 0x03, 0x0D, 0x00, 0x00});
    ASSERT_TRUE(Eventually([&] { return h.port->ReceiveRing().count == 5; }));
    uint8_t buffer[8];
    uint32_t count = 0;
    ASSERT_TRUE(h.port->ReadPort(buffer, 8, count));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count),
              (std::vector<uint8_t>{0x1D, 0x03, 0x0D, 0x00, 0x00}));
    EXPECT_FALSE(h.port->Status() & PS_IO_ERROR);
}

TEST_P(PortThreadTest, IdleUnpausedWriterPostsInBurstsOfFourNotInAFlood) {
    Open(&receiver);
    h.port->ResumeWriter();
    ASSERT_TRUE(receiver.WaitPosts(1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const size_t posts = receiver.Posts().size();
    // Four passes per 300 ms wait: about 14 in a second. A writer that spun would post
    // thousands; one that never woke would post 4.
    EXPECT_GE(posts, 8u);
    EXPECT_LE(posts, 40u);
}

// Many exchanges back to back, as the control makes them: no byte is lost, duplicated or
// carried over into the next reply.
TEST_P(PortThreadTest, ExchangesBackToBackDeliverEachReplyWhole) {
    Open();
    h.remote->SetWriteHandler([&](const uint8_t* data, size_t length) {
        // Echo the command, then a reply of data[1] bytes counting up from data[0].
        std::vector<uint8_t> reply(data, data + length);
        for (uint8_t i = 0; i < data[1]; ++i) reply.push_back(static_cast<uint8_t>(data[0] + i));
        h.remote->Feed(reply);
    });
    for (int round = 0; round < 60; ++round) {
        const uint8_t first = static_cast<uint8_t>(round * 11);
        const uint8_t extra = static_cast<uint8_t>(1 + round % 40);
        const std::vector<uint8_t> command = {first, extra, 0x0D};
        h.port->ClearBuffers(RingClear::kBoth);
        SendExpecting(command, static_cast<uint16_t>(3 + extra));
        std::vector<uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < 3u + extra && std::chrono::steady_clock::now() < deadline) {
            h.port->WaitForReceived(100);
            uint8_t buffer[64];
            uint32_t count = 0;
            ASSERT_TRUE(h.port->ReadPort(buffer, sizeof buffer, count));
            got.insert(got.end(), buffer, buffer + count);
        }
        h.port->PauseReader();
        h.port->PauseWriter(false);
        std::vector<uint8_t> expected = command;
        for (uint8_t i = 0; i < extra; ++i) expected.push_back(static_cast<uint8_t>(first + i));
        ASSERT_EQ(got, expected) << "round " << round;
    }
    EXPECT_EQ(h.remote->PendingInput(), 0u);
}

}  // namespace
}  // namespace prnctrl::test
