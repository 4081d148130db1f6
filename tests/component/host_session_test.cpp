// The session the front ends build on: the choice's settings through the members, its log, its
// device path, and what closing does.
#include <gtest/gtest.h>

#include <string>

#include "host/session.h"
#include "tests/support/fake_usb_printers.h"
#include "tests/support/memory_files.h"

namespace prnctrl::host {
namespace {

PrinterChoice SimOn(Transport t) {
    PrinterChoice choice;
    choice.sim = true;
    choice.transport = t;
    return choice;
}

// The settings of the choice reach the control through the members, and so the log, which
// opened first, records those that make a record.
TEST(HostSession, TheChoicesSettingsGoThroughTheMembersAfterTheLogOpens) {
    test::MemoryFileSystem files;
    PrinterChoice choice = SimOn(Transport::Usb);
    choice.log = "session.log";
    choice.timeout = 1500;
    choice.baud = 19200;
    choice.threaded = true;
    choice.vid = 0x1A2B;
    choice.pid = 0x0C3D;
    {
        Session session(choice, SessionParts{&files, nullptr});
        ASSERT_EQ(session.Prepare(), PrepareFault::None);
        CPrnCtrl& c = session.ctrl();
        EXPECT_TRUE(c.LogFileOpen());
        uint32_t u32 = 0;
        uint16_t u16 = 0;
        uint8_t u8 = 1;
        c.get_Timeout(u32);
        EXPECT_EQ(u32, 1500u);
        c.get_baud(u32);
        EXPECT_EQ(u32, 19200u);
        c.get_ioMode(u8);
        EXPECT_EQ(u8, 0);
        c.get_VID(u16);
        EXPECT_EQ(u16, 0x1A2B);
        c.get_PID(u16);
        EXPECT_EQ(u16, 0x0C3D);
        c.Connect(3, u8);
        EXPECT_EQ(u8, 1);
        session.Close();
        EXPECT_TRUE(session.closed());
        c.get_isConnected(u8);
        EXPECT_EQ(u8, 0) << "the close left the port open";
        EXPECT_FALSE(c.LogFileOpen());
    }
    const std::string log = files.Contents(u"session.log");
    const size_t timeout = log.find("Set Timeout1500");
    const size_t vid = log.find("VID : 6699");
    const size_t pid = log.find("PID : 3133");
    ASSERT_NE(timeout, std::string::npos) << log;
    ASSERT_NE(vid, std::string::npos) << log;
    ASSERT_NE(pid, std::string::npos) << log;
    EXPECT_LT(timeout, vid);
    EXPECT_LT(vid, pid);
    EXPECT_NE(log.find("open usb"), std::string::npos) << "the close wrote out the log";
}

TEST(HostSession, ALogThatCannotBeCreatedIsTold) {
    test::MemoryFileSystem files;
    files.RefuseCreate(u"locked.log");
    PrinterChoice choice = SimOn(Transport::Any);
    choice.log = "locked.log";
    Session session(choice, SessionParts{&files, nullptr});
    EXPECT_EQ(session.Prepare(), PrepareFault::LogNotCreated);
}

#ifndef _WIN32
// The device path is given to the port the port index names, on the transport chosen alone;
// the simulated printers take none.
TEST(HostSession, TheDevicePathLeadsFromThePortOfTheIndex) {
    struct Case {
        const char* what;
        bool sim;
        Transport transport;
        bool mapped;
    };
    for (const Case& c : {Case{"serial", false, Transport::Serial, true},
                          Case{"parallel", false, Transport::Parallel, true},
                          Case{"USB", false, Transport::Usb, false},
                          Case{"simulated serial", true, Transport::Serial, false}}) {
        SCOPED_TRACE(c.what);
        PrinterChoice choice;
        choice.sim = c.sim;
        choice.transport = c.transport;
        choice.devicePath = "/dev/does-not-exist";
        Session session(choice);
        ASSERT_EQ(session.Prepare(), PrepareFault::None);
        const Transport other =
            c.transport == Transport::Serial ? Transport::Parallel : Transport::Serial;
        const std::string* path = session.MappedPath(c.transport, 1);
        EXPECT_EQ(path != nullptr, c.mapped);
        if (path) {
            EXPECT_EQ(*path, "/dev/does-not-exist");
        }
        EXPECT_EQ(session.MappedPath(c.transport, 2), nullptr);
        EXPECT_EQ(session.MappedPath(other, 1), nullptr);
        EXPECT_FALSE(session.DeviceIsPortName());
    }
}
#endif

}  // namespace
}  // namespace prnctrl::host

namespace prnctrl::host {
namespace {

// Among identical printers the serial number picks one; a serial that none has leaves none.
TEST(UsbSerialFilterTest, KeepsThePrintersOfThatSerialNumber) {
    test::FakeUsbPrinters all;
    for (const char16_t* serial : {u"A1", u"B2", u"", u"B2x"}) {
        UsbPrinterEntry e;
        e.vid = 0x1A2B;
        e.pid = 0x0C3D;
        e.serial = serial;
        e.path = std::u16string(u"usb:") + serial;
        all.Add(e);
    }
    const std::vector<UsbPrinterEntry> b2 = UsbSerialFilter(all, u"B2").List();
    ASSERT_EQ(b2.size(), 1u);
    EXPECT_EQ(b2[0].path, u"usb:B2");
    EXPECT_TRUE(UsbSerialFilter(all, u"C3").List().empty());
    EXPECT_EQ(all.List().size(), 4u);
}

}  // namespace
}  // namespace prnctrl::host
