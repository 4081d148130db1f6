/*
 * Classifies the rows of the printer's command table by what sending them does, and answers
 * lookups by row number. A constant table holds one entry per row, and a compile-time check ties
 * an entry's position to its number, so the lookups can index it directly once IsCommandNumber has
 * accepted the number. The effects and words are written by hand and are not compared with the
 * bytes in CmdTable; FirstByteOf is the one function here that reads those bytes. Nothing here
 * sends a command or keeps state that changes.
 */
#include "host/command_rows.h"

#include "platform/hex_digit.h"

namespace prnctrl::host {

namespace {

constexpr RowEffect R = RowEffect::Reads;
constexpr RowEffect T = RowEffect::Tests;
constexpr RowEffect C = RowEffect::Changes;

// The members that send a row by its fixed number say what it does; every other row is known by
// its group (the byte after 0x1D): 0x01 tests, 0x02 changes the settings, 0x03 reads.
constexpr std::array<CommandRow, kCommandCount> kRows = {{
    {0, R, "reads data (group 0x03, 01); the simulator answers with its settings block"},
    {1, R, "reads data (group 0x03, 02)"},
    {2, R, "reads data (group 0x03, 03)"},
    {3, R, "reads data (group 0x03, 04)"},
    {4, R, "reads data (group 0x03, 05)"},
    {5, R, "reads data (group 0x03, 07 01)"},
    {6, C, "writes the settings block (setEDS)"},
    {7, C, "resets the settings (resetEDS 0)"},
    {8, C, "resets the settings (resetEDS 5)"},
    {9, C, "resets the settings (resetEDS 6)"},
    {10, C,
     "starts a firmware download (updateVersion): the printer then waits for an image and "
     "answers nothing until it restarts"},
    {11, T, "the dot check (dotCheck)"},
    {12, C, "a settings command (group 0x02, 20)"},
    {13, C, "a settings command (group 0x02, 21)"},
    {14, T, "a test (group 0x01, 40)"},
    {15, T, "the probe Connect sends; the printer echoes it"},
    {16, R, "reads data (group 0x03, 07 00)"},
    {17, C, "a settings command (group 0x02, 60 00)"},
    {18, C, "resets the settings (resetEDS 1)"},
    {19, C, "resets the settings (resetEDS 2)"},
    {20, C, "resets the settings (resetEDS 3)"},
    {21, C, "resets the settings (resetEDS 4)"},
    {22, T, "a test (group 0x01, 01)"},
    {23, T, "a test (group 0x01, 10)"},
    {24, T, "a test (group 0x01, 20)"},
    {25, T, "a test (group 0x01, 21)"},
    {26, T, "a test (group 0x01, 23)"},
    {27, T, "a test (group 0x01, 24)"},
    {28, T, "a test (group 0x01, 25)"},
    {29, T, "a test (group 0x01, 26)"},
    {30, T, "a test (group 0x01, 27)"},
    {31, T, "a test (group 0x01, 28)"},
    {32, R, "reads data (group 0x03, 08)"},
    {33, C, "takes identity records (setMAC sends its frame under 1D 02 62)"},
    {34, R, "reads data (group 0x03, 09)"},
    {35, C, "restarts the printer (restartDev): the connection ends"},
    {36, C, "a settings command (group 0x02, 64)"},
    {37, R, "reads data (group 0x03, 0B)"},
    {38, R, "reads data (group 0x03, 0C)"},
    {39, T, "a test (group 0x01, 60)"},
    {40, C, "a settings command (group 0x02, 24)"},
    {41, T, "a test (group 0x01, 2A)"},
    {42, T, "a test (group 0x01, 29)"},
    {43, C, "writes or deletes the exchange tables (setExchgTblInfo)"},
    {44, R, "reads the exchange-table image (getEDS 44)"},
    {45, C, "a settings command (group 0x02, 33)"},
    {46, R, "reads data (group 0x03, 21)"},
    {47, R, "reads data (group 0x03, 22)"},
    {48, C, "a settings command (group 0x02, 34)"},
    {49, T, "the one-byte command 0x43"},
    {50, T, "the one-byte command 0x47"},
    {51, T, "a test (group 0x01, 61 01)"},
    {52, T, "a test (group 0x01, 61 02)"},
}};

// The table is complete and in order: row k at index k.
constexpr bool InOrder() {
    // An entry left out in the middle shifts the later ones, so the first shifted number differs
    // from its index. One left out at the end leaves a zero-filled entry, whose number 0 does not
    // match index 52.
    for (size_t k = 0; k < kRows.size(); ++k) {
        if (kRows[k].number != k) return false;
    }
    return true;
}
static_assert(InOrder());

}  // namespace

const std::array<CommandRow, kCommandCount>& CommandRows() {
    return kRows;
}

std::optional<CommandRow> CommandRowOf(unsigned number) {
    // The check has to come first, as kRows[number] does no range check of its own. The caller
    // gets a copy of the entry.
    if (!IsCommandNumber(number)) return std::nullopt;
    return kRows[number];
}

bool IsSafeRow(unsigned number) {
    // A number outside the table gives false, so it counts as a row to ask about, and && keeps it
    // from being used as an index.
    return IsCommandNumber(number) && kRows[number].effect != RowEffect::Changes;
}

std::string_view EffectName(RowEffect effect) {
    switch (effect) {
        case RowEffect::Reads:
            return "reads";
        case RowEffect::Tests:
            return "tests";
        case RowEffect::Changes:
            return "changes";
    }
    // Reached only with a value that is none of the enumerators.
    return "";
}

uint8_t FirstByteOf(unsigned number) {
    if (!IsCommandNumber(number)) return 0;
    const std::u16string_view row = CmdTable[number];
    // The row is text in hex digits, so its first two characters make one byte: "43" gives 4 * 16
    // + 3 = 67, which is 0x43.
    return static_cast<uint8_t>(HexValue(row[0]) * 16 + HexValue(row[1]));
}

}  // namespace prnctrl::host
