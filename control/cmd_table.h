/*
 * Maps command numbers to the hex text of the printer's commands. A number is the row's position
 * in the table, so callers check a number with IsCommandNumber before indexing, while the named
 * constants pick fixed rows. Inserting or moving a row shifts the numbers after it and makes those
 * constants select other commands.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace prnctrl {

// The printer's fixed command set, as hex text. Rows 0 to 52; there is no row 53 or above.
inline constexpr std::array<std::u16string_view, 53> CmdTable = {
    u"1D0301",   u"1D0302",   u"1D0303",   u"1D0304",
    u"1D0305",   u"1D030701", u"1D0212",   u"1D0240",
    u"1D0241",   u"1D0242",   u"1D0250",   u"1D0122",
    u"1D0220",   u"1D0221",   u"1D0140",   u"1D1A1B1C1D4D4F444500",
    u"1D030700", u"1D026000", u"1D026001", u"1D026002",
    u"1D026100", u"1D026101", u"1D0101",   u"1D0110",
    u"1D0120",   u"1D0121",   u"1D0123",   u"1D0124",
    u"1D0125",   u"1D0126",   u"1D0127",   u"1D0128",
    u"1D0308",   u"1D0262",   u"1D0309",   u"1D0130",
    u"1D0264",   u"1D030B",   u"1D030C",   u"1D0160",
    u"1D0224",   u"1D012A",   u"1D0129",   u"1D0263",
    u"1D030D",   u"1D0233",   u"1D0321",   u"1D0322",
    u"1D0234",   u"43",       u"47",       u"1D016101",
    u"1D016102",
};

inline constexpr uint8_t kCommandCount = static_cast<uint8_t>(CmdTable.size());

// Rows that members and operations select by a fixed number.
inline constexpr uint8_t kCmdSetEds = 6;
// The row does not follow from the digit in a reset name: 0, 5 and 6 are rows 7 to 9, and 1 to 4
// are rows 18 to 21.
inline constexpr uint8_t kCmdResetEds0 = 7;
inline constexpr uint8_t kCmdResetEds5 = 8;
inline constexpr uint8_t kCmdResetEds6 = 9;
inline constexpr uint8_t kCmdFirmwareDownload = 10;
inline constexpr uint8_t kCmdDotCheck = 11;
inline constexpr uint8_t kCmdProbe = 15;
inline constexpr uint8_t kCmdResetEds1 = 18;
inline constexpr uint8_t kCmdResetEds2 = 19;
inline constexpr uint8_t kCmdResetEds3 = 20;
inline constexpr uint8_t kCmdResetEds4 = 21;
inline constexpr uint8_t kCmdRestart = 35;
inline constexpr uint8_t kCmdExchangeTableWrite = 43;
inline constexpr uint8_t kCmdExchangeTable = 44;

// Takes the full unsigned value, so check before narrowing: 262 is refused here, but cut to a
// uint8_t it would be 6, a valid row.
constexpr bool IsCommandNumber(unsigned number) {
    return number < kCommandCount;
}

}  // namespace prnctrl
