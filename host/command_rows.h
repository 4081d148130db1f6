#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "control/cmd_table.h"

namespace prnctrl::host {

// What a row of the printer's command table does to the printer, for the front ends that let a
// person send any row as a test (prnctl test, the page): a row that only tests or reads may be
// sent freely; one that changes the printer (its settings, its firmware, a restart) is sent only
// when asked for in so many words.
enum class RowEffect : uint8_t {
    Reads,    // a read: answers with data (its echo first), changes nothing
    Tests,    // a test or a probe: answers with a verdict, changes nothing
    Changes,  // changes the printer: settings, identity, tables, firmware or a restart
};

struct CommandRow {
    uint8_t number;
    RowEffect effect;
    std::string_view does;  // what sending it does, in words
};

// Every row 0 to 52, in order.
const std::array<CommandRow, kCommandCount>& CommandRows();

// The row of that number; none past the table.
std::optional<CommandRow> CommandRowOf(unsigned number);

// Whether the row may be sent without asking: it only tests or reads.
bool IsSafeRow(unsigned number);

// "reads", "tests", "changes".
std::string_view EffectName(RowEffect effect);

// The first byte of the row: the byte a printer that echoes the row sends first.
uint8_t FirstByteOf(unsigned number);

}  // namespace prnctrl::host
