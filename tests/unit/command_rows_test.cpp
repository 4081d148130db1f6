#include "host/command_rows.h"

#include <gtest/gtest.h>

#include "settings/reset_table.h"

namespace prnctrl::host {
namespace {

// A row changes the printer when a member that changes it sends the row by its number, or when
// it belongs to the settings group (1D 02 ..); every other row may be sent as a test.
TEST(CommandRows, ChangingRowsAreTheSettingsGroupAndTheNamedOnes) {
    bool named[kCommandCount] = {};
    for (const uint8_t n : {kCmdSetEds, kCmdFirmwareDownload, kCmdRestart}) named[n] = true;
    for (const uint8_t n : kResetTable) named[n] = true;
    for (unsigned n = 0; n < kCommandCount; ++n) {
        const std::u16string_view row = CmdTable[n];
        const bool settingsGroup = row.size() >= 4 && row.substr(0, 4) == u"1D02";
        const CommandRow r = *CommandRowOf(n);
        EXPECT_EQ(r.number, n);
        EXPECT_EQ(r.effect == RowEffect::Changes, settingsGroup || named[n]) << "row " << n;
        EXPECT_EQ(IsSafeRow(n), !(settingsGroup || named[n])) << "row " << n;
        EXPECT_FALSE(r.does.empty()) << "row " << n;
    }
    EXPECT_FALSE(CommandRowOf(kCommandCount));
    EXPECT_FALSE(IsSafeRow(kCommandCount));
}

TEST(CommandRows, FirstByteIsWhatAnEchoStartsWith) {
    EXPECT_EQ(FirstByteOf(0), 0x1D);
    EXPECT_EQ(FirstByteOf(49), 0x43);
    EXPECT_EQ(FirstByteOf(50), 0x47);
    EXPECT_EQ(FirstByteOf(kCommandCount), 0);
}

}  // namespace
}  // namespace prnctrl::host
