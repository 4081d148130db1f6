#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/prn_ctrl.h"

namespace prnctrl::host {

// The printer's exchange tables as every front end shows and edits them: prnctl's tables
// command, the bridge's page and the Python module name an item's fields alike and read and
// write the same text.
//
// The text, one line each (what prnctl tables prints and tables load reads):
//   table 1                      a table for emulation type 1 to 4
//   data 0102                    the data of the table above, in hex (omitted when it has none)
//   item key=41 attr0_3=01 value=4243 attr4_6=00 word20=0000 word22=0000 attr7_9=00
//        attr12_15=00 word18=0000 attr10_11=00   an item of the table above (on one line)
//   item 41;01;4243;00;0000;0000;00;00;0000;00   the same item as getExchgTblInfo's item text
//   # comment                    also at the end of a line

// One field of an item text, in the item text's order. The names say where the image keeps the
// field: the attribute fields by the bits of the item's attribute word they fill, the two-byte
// fields by their offset in the item.
struct ItemField {
    const char* name;
    // The name the tables text used before the fields had these names (attr2, word5, ...): still
    // read, never written.
    const char* formerName;
    size_t minBytes;
    size_t maxBytes;
    unsigned maxValue;  // 0: any bytes
    const char* hint;   // what the field holds, for labels and help texts
};
inline constexpr size_t kItemFieldCount = 10;
extern const std::array<ItemField, kItemFieldCount> kItemFields;

// An item as its ten fields, each as upper-case hex digits, two per byte.
using ItemFields = std::array<std::string, kItemFieldCount>;

// One table of an image: its emulation type, its data (hex, empty when it has none) and its
// items in image order.
struct ExchangeTable {
    int16_t id = 0;
    std::string data;
    std::vector<ItemFields> items;
};

// getExchgTblInfo's item text ("41;01;4243;...") as its fields; fields the text lacks are empty.
ItemFields SplitItemText(std::string_view itemText);
// The fields as setExchgTblInfo's item text.
std::string ItemText(const ItemFields& fields);
// The named form of an item text ("41;01;4243;..." -> "key=41 attr0_3=01 value=4243 ..."); an
// empty fixed-width field is left out (it reads back as zero).
std::string NamedItem(std::string_view itemText);
// "key=41 attr0_3=01 ..." (any order, left-out fields zero) as an item text in text; returns
// the reason when the fields cannot make one, empty otherwise.
std::string ItemTextOfFields(std::string_view namedFields, std::string& text);
// The reason the fields cannot make an item (a key missing, a field not hex or too wide or
// above its largest value), or empty.
std::string ItemProblem(const ItemFields& fields);

// What the text says of the format, for help texts.
extern const char* const kTablesTextHelp;

// The tables the printer sent, read through getEDS(44) and getExchgTblInfo.
struct TablesReading {
    enum class Outcome : uint8_t {
        Read,        // tables holds the printer's tables (perhaps none)
        NoImage,     // no answer to command 44, or an image that fails its check
        NotListed,   // an image whose tables cannot be listed (malformed, an id outside 1 to 4)
        ItemMissing  // an item the image runs out before; its table holds the items before it
    };
    Outcome outcome = Outcome::NoImage;
    std::vector<ExchangeTable> tables;
    size_t imageTables = 0;    // NotListed: the tables the image's header counts
    size_t listedItems = 0;    // the items the table list counts
    int16_t missingTable = 0;  // ItemMissing: the first table and item that cannot be read
    size_t missingItem = 0;
};
TablesReading ReadTables(CPrnCtrl& ctrl);

// The tables as the text (raw: items as item texts).
std::string TablesText(const std::vector<ExchangeTable>& tables, bool raw);

// One build step: setExchgTblInfo's arguments and the line of the text they came from (0 for
// steps made from tables).
struct TablesStep {
    size_t line = 0;
    int16_t emulType = 0;
    int16_t itemIdx = 0;
    std::u16string text;
};

// A tables text checked before anything is built: its steps, or the first error with the
// text's name and line. A text without tables is an error: it would write an empty image.
struct TablesFile {
    std::vector<TablesStep> steps;
    size_t tables = 0;
    size_t items = 0;
    std::string error;
};
TablesFile ParseTablesText(const std::string& contents, const std::string& name);
// The steps that build these tables, checked as the text is (every item well-formed, at least
// one table).
TablesFile StepsOfTables(const std::vector<ExchangeTable>& tables);

// Begins a new image and runs every step; stops at the first the image refuses. The reason
// then, with the step's line, else empty.
struct BuildRefusal {
    size_t step = 0;  // index into the steps
    std::string reason;
};
BuildRefusal BuildTables(CPrnCtrl& ctrl, const std::vector<TablesStep>& steps);

// Writes the image built to the printer, or tells it to delete its tables: setExchgTblInfo's
// result (members::kTablesDone taken, kTablesNoVerdict no answer, else refused or not sent).
uint8_t WriteBuiltTables(CPrnCtrl& ctrl);
uint8_t DeleteTables(CPrnCtrl& ctrl);

}  // namespace prnctrl::host
