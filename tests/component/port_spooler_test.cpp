// Print queues are moved off the port to FILE: while the port opens, and put back after.
#include <gtest/gtest.h>

#include "tests/support/port_harness.h"

namespace prnctrl::test {
namespace {

using Writes = std::vector<std::pair<std::u16string, std::u16string>>;

TEST(PortSpoolerTest, QueueOnThePortIsDetachedDuringTheOpenAndPutBackInUpperCase) {
    PortHarness h(kPortParallel);
    h.spooler.Add(u"Receipts", u"lpt1:");
    // Left alone: the queue's whole port text has to equal the port name, apart from case, so a
    // list containing LPT1: does not match.
    h.spooler.Add(u"Two ports", u"LPT1:,LPT2:");
    h.spooler.Add(u"Serial", u"COM1:");
    h.spooler.Add(u"Other", u"LPT2:");
    ASSERT_TRUE(h.port->OpenPort(nullptr, OpenOptions::kDirect));
    // Both steps of one open appear in order. The name put back is the port's own spelling, so
    // lpt1: returns as LPT1:.
    EXPECT_EQ(h.spooler.Writes(), (Writes{{u"Receipts", u"FILE:"}, {u"Receipts", u"LPT1:"}}));
    EXPECT_EQ(h.spooler.PortOf(u"Receipts"), u"LPT1:");
    EXPECT_EQ(h.spooler.PortOf(u"Two ports"), u"LPT1:,LPT2:");
    EXPECT_EQ(h.port->SavedQueueCount(), 0u);
    EXPECT_EQ(h.spooler.OpenHandles(), 0);  // every printer handle is closed again
}

TEST(PortSpoolerTest, SerialPortNameHasTheIndexAndAColon) {
    PortHarness h(kPortSerial);
    h.spooler.Add(u"A", u"COM3:");
    // With index 3 the name looked for is COM3: including the colon, so this queue does not match.
    h.spooler.Add(u"B", u"COM3");
    h.spooler.Add(u"C", u"COM1:");
    PortOpenParams p;
    p.portIndex = 3;
    ASSERT_TRUE(h.port->OpenPort(&p, OpenOptions::kDirect));
    EXPECT_EQ(h.spooler.Writes(), (Writes{{u"A", u"FILE:"}, {u"A", u"COM3:"}}));
}

TEST(PortSpoolerTest, QueuesArePutBackWhenTheDeviceDoesNotOpen) {
    PortHarness h(kPortParallel);
    h.devices.Remove(u"DEV");
    h.spooler.Add(u"Receipts", u"LPT1:");
    EXPECT_FALSE(h.port->OpenPort(nullptr, OpenOptions::kDirect));
    EXPECT_EQ(h.spooler.PortOf(u"Receipts"), u"LPT1:");
    // The two writes show that the queue had been moved before the device failed to open and was
    // then returned, not merely left untouched.
    EXPECT_EQ(h.spooler.Writes().size(), 2u);
}

TEST(PortSpoolerTest, WithTooManyQueuesNothingIsDetachedAndTheOpenGoesAhead) {
    PortHarness h(kPortParallel);
    // One more than the 255 that can be handled, so no queue is even opened, let alone moved.
    h.spooler.AddMany(256, u"LPT1:");
    EXPECT_TRUE(h.port->OpenPort(nullptr, OpenOptions::kDirect));
    EXPECT_TRUE(h.spooler.Writes().empty());
    EXPECT_TRUE(h.spooler.Opened().empty());
}

TEST(PortSpoolerTest, With255QueuesAllAreExamined) {
    PortHarness h(kPortParallel);
    h.spooler.AddMany(255, u"LPT1:");
    EXPECT_TRUE(h.port->OpenPort(nullptr, OpenOptions::kDirect));
    // Each of the 255 queues is written twice, once to FILE: and once back, which makes 510
    // writes.
    EXPECT_EQ(h.spooler.Writes().size(), 2u * 255u);
    EXPECT_EQ(h.spooler.OpenHandles(), 0);
}

TEST(PortSpoolerTest, AQueueThatCannotBeOpenedEndsTheSearch) {
    PortHarness h(kPortParallel);
    // The false makes this queue refuse to open. It has to be added first: the search ends at it,
    // so Receipts behind it is neither opened nor moved.
    h.spooler.Add(u"Locked", u"LPT1:", false);
    h.spooler.Add(u"Receipts", u"LPT1:");
    EXPECT_TRUE(h.port->OpenPort(nullptr, OpenOptions::kDirect));
    EXPECT_TRUE(h.spooler.Writes().empty());
    EXPECT_EQ(h.spooler.Opened(), std::vector<std::u16string>{u"Locked"});
}

TEST(PortSpoolerTest, UnlistableQueuesDoNotStopTheOpen) {
    PortHarness h(kPortSerial);
    h.spooler.FailListing(true);
    EXPECT_TRUE(h.port->OpenPort(nullptr, OpenOptions::kDirect));
}

TEST(PortSpoolerTest, QueueMovedElsewhereMeanwhileIsLeftThere) {
    PortHarness h(kPortParallel);
    h.spooler.Add(u"Receipts", u"LPT1:");
    ASSERT_TRUE(h.port->DetachPrintQueues());
    EXPECT_EQ(h.port->SavedQueueCount(), 1u);
    EXPECT_FALSE(h.port->DetachPrintQueues());  // still detached
    h.spooler.SetPort(u"Receipts", u"USB001");
    // A queue goes back only if it is still where the detach left it. This one is now on USB001,
    // so it is skipped, but its saved entry is dropped and its handle closed.
    h.port->ReattachPrintQueues();
    EXPECT_EQ(h.spooler.PortOf(u"Receipts"), u"USB001");
    EXPECT_EQ(h.port->SavedQueueCount(), 0u);
    EXPECT_EQ(h.spooler.OpenHandles(), 0);
}

TEST(PortSpoolerTest, UsbPortsLeaveTheSpoolerAlone) {
    PortHarness h(kPortUsb);
    h.spooler.Add(u"Receipts", u"COM1:");
    // A USB port refuses the detach without opening any printer, and the open below succeeds all
    // the same.
    EXPECT_FALSE(h.port->DetachPrintQueues());
    EXPECT_TRUE(h.port->OpenPort(nullptr, OpenOptions::kDirect));
    EXPECT_TRUE(h.spooler.Opened().empty());
}

}  // namespace
}  // namespace prnctrl::test
