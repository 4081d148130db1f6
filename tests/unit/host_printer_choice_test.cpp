// The printer choice the front ends share: its parsing from text and its rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/printer_choice.h"

namespace prnctrl::host {
namespace {

TEST(PrinterChoice, UsbIdsAreTwoHexNumbersOfUpToFourDigits) {
    struct Case {
        const char* text;
        std::optional<UsbIds> ids;
    };
    const Case cases[] = {
        {"1a2b:0c3d", UsbIds{0x1A2B, 0x0C3D}},
        {"1A2B:0C3D", UsbIds{0x1A2B, 0x0C3D}},
        {"0:ffff", UsbIds{0, 0xFFFF}},
        {"f:1", UsbIds{0xF, 1}},
        {"", std::nullopt},
        {"1a2b", std::nullopt},
        {":0c3d", std::nullopt},
        {"1a2b:", std::nullopt},
        {"12345:1", std::nullopt},
        {"1:12345", std::nullopt},
        {"1a2b:0c3d:1", std::nullopt},
        {"0x1a:2", std::nullopt},
        {"1g:2", std::nullopt},
        {" 1:2", std::nullopt},
        {"-1:2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<UsbIds> ids = ParseUsbIds(c.text);
        ASSERT_EQ(ids.has_value(), c.ids.has_value());
        if (ids) {
            EXPECT_EQ(ids->vid, c.ids->vid);
            EXPECT_EQ(ids->pid, c.ids->pid);
        }
    }
}

TEST(PrinterChoice, TransportsTheirPortTypesAndTheSimulatorsKinds) {
    struct Case {
        Transport transport;
        std::optional<uint32_t> portType;
    };
    for (const Case& c :
         {Case{Transport::None, std::nullopt}, Case{Transport::Any, 0}, Case{Transport::Serial, 1},
          Case{Transport::Parallel, 2}, Case{Transport::Usb, 3}}) {
        PrinterChoice choice;
        choice.transport = c.transport;
        EXPECT_EQ(choice.PortType(), c.portType) << static_cast<int>(c.transport);
    }
    EXPECT_EQ(ParseSimKind("serial"), Transport::Serial);
    EXPECT_EQ(ParseSimKind("parallel"), Transport::Parallel);
    EXPECT_EQ(ParseSimKind("usb"), Transport::Usb);
    for (const char* other : {"", "true", "any", "Serial", "USB", "serial "}) {
        EXPECT_EQ(ParseSimKind(other), Transport::None) << other;
    }
}

// A transport may be chosen first, again, or over the simulated printers' Any, which it narrows;
// never over another.
TEST(PrinterChoice, OneTransportAtATimeAndAnyNarrows) {
    const Transport all[] = {Transport::None, Transport::Any, Transport::Serial,
                             Transport::Parallel, Transport::Usb};
    for (Transport chosen : all) {
        for (Transport next : all) {
            const bool may =
                chosen == Transport::None || chosen == Transport::Any || chosen == next;
            EXPECT_EQ(CanChoose(chosen, next), may)
                << static_cast<int>(chosen) << " then " << static_cast<int>(next);
        }
    }
}

TEST(PrinterChoice, TheSimulatedPrintersTakeNoDeviceOfTheSystem) {
    struct Case {
        const char* what;
        bool sim;
        const char* path;
        bool ids;
        ChoiceFault fault;
    };
    const Case cases[] = {
        {"sim alone", true, "", false, ChoiceFault::None},
        {"a device path", false, "/dev/ttyS0", false, ChoiceFault::None},
        {"identifiers", false, "", true, ChoiceFault::None},
        {"sim and a path", true, "/dev/ttyS0", false, ChoiceFault::SimWithDevicePath},
        {"sim and identifiers", true, "", true, ChoiceFault::SimWithUsbIds},
        {"sim, a path and identifiers", true, "x", true, ChoiceFault::SimWithDevicePath},
    };
    for (const Case& c : cases) {
        PrinterChoice choice;
        choice.sim = c.sim;
        choice.devicePath = c.path;
        if (c.ids) choice.vid = 1;
        EXPECT_EQ(CheckChoice(choice), c.fault) << c.what;
    }
}

// Windows names its ports itself; the name gives the port index.
TEST(PrinterChoice, APortNameGivesItsNumber) {
    struct Case {
        const char* name;
        Transport transport;
        std::optional<uint8_t> number;
    };
    const Case cases[] = {
        {"COM3", Transport::Serial, 3},
        {"com12", Transport::Serial, 12},
        {"\\\\.\\COM12", Transport::Serial, 12},
        {"COM4:", Transport::Serial, 4},
        {"LPT2", Transport::Parallel, 2},
        {"lpt1:", Transport::Parallel, 1},
        {"COM255", Transport::Serial, 255},
        {"COM256", Transport::Serial, std::nullopt},
        {"COM0", Transport::Serial, std::nullopt},
        {"COM", Transport::Serial, std::nullopt},
        {"COMx", Transport::Serial, std::nullopt},
        {"LPT1", Transport::Serial, std::nullopt},
        {"COM1", Transport::Parallel, std::nullopt},
        {"COM1", Transport::Usb, std::nullopt},
        {"/dev/ttyS0", Transport::Serial, std::nullopt},
        {"\\\\.\\", Transport::Serial, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortNumberOf(c.name, c.transport), c.number) << c.name;
    }
    EXPECT_EQ(DeviceName(Transport::Serial, 1), "COM1");
    EXPECT_EQ(DeviceName(Transport::Parallel, 12), "LPT12");
}

}  // namespace
}  // namespace prnctrl::host
