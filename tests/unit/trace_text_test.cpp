/*
 * Calls the two trace formatters directly and compares their text as a whole, so a change in
 * spacing, order or wording of a trace line shows here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/trace.h"

namespace prnctrl {
namespace {

TEST(TraceText, BytesStopAtSixtyFour) {
    std::vector<uint8_t> bytes(100);
    // The cast wraps: index 16 gives 0xF0 + 16 = 0x100, which is stored as 0x00.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 0xF0);
    const std::string all = TraceBytes(bytes.data(), 64);
    // Two digits a byte and one space between bytes: 64 * 3 - 1 = 191 characters, with no space at
    // the end.
    EXPECT_EQ(all.size(), 64u * 3 - 1);
    EXPECT_EQ(all.substr(0, 12), "F0 F1 F2 F3 ");
    EXPECT_EQ(TraceBytes(bytes.data(), 100), all + " ...");
    EXPECT_EQ(TraceBytes(bytes.data(), 0), "");
}

TEST(TraceText, SerialSettingsInShort) {
    struct Case {
        SerialConfig config;
        const char* text;
    };
    SerialConfig plain;
    plain.baudRate = 38400;
    SerialConfig xon = plain;
    xon.flow = SerialFlow::XonXoff;
    SerialConfig odd;
    // The baud rate is left unset here, so the 9600 expected below is the default of SerialConfig.
    odd.dataBits = 7;
    odd.parity = Parity::Odd;
    odd.stopBits = StopBits::Two;
    odd.parityCheck = true;
    odd.flow = SerialFlow::DsrDtr;
    SerialConfig space = plain;
    space.parity = Parity::Space;
    space.stopBits = StopBits::OneAndHalf;
    for (const Case& c :
         {Case{plain, "38400 8N1"}, Case{xon, "38400 8N1 xon/xoff"},
          Case{odd, "9600 7O2 dtr-hold dsr-flow parity-check"}, Case{space, "38400 8S1.5"}}) {
        EXPECT_EQ(TraceSerialConfig(c.config), c.text);
    }
}

}  // namespace
}  // namespace prnctrl
