#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "control/prn_ctrl.h"

namespace prnctrl::cli {

// prnctl tables: the printer's exchange tables as a text that `tables load` reads back, so that
// a dump can be edited and loaded again. One line each:
//   table 1                      a table for emulation type 1 to 4
//   data 0102                    the data of the table above, in hex (omitted when it has none)
//   item key=41 attr2=01 value=4243 attr4=00 word5=0000 word6=0000 attr7=00 attr8=00
//        word9=0000 attr10=00    an item of the table above, every field named (on one line)
//   item 41;01;4243;00;0000;0000;00;00;0000;00
//                                the same item as the item text of getExchgTblInfo (--raw)
//   # comment                    also at the end of a line

// The named form of an item text ("41;01;4243;..." -> "key=41 attr2=01 value=4243 ...").
std::string NamedItem(std::u16string_view itemText);

// Lists the tables of the image getEDS(44) loaded from the printer. 0 done, 1 when the printer
// did not answer or its image cannot be listed.
int TablesShow(CPrnCtrl& ctrl, bool raw, std::ostream& out, std::ostream& err);

// One build step of a tables file: setExchgTblInfo's arguments and the line they came from.
struct TablesStep {
    size_t line = 0;
    int16_t emulType = 0;
    int16_t itemIdx = 0;
    std::u16string text;
};

// A tables file checked before anything is built: its steps, or the first error with the file's
// name and line.
struct TablesFile {
    std::vector<TablesStep> steps;
    size_t tables = 0;
    size_t items = 0;
    std::string error;
};
TablesFile ParseTablesFile(const std::string& contents, const std::string& name);

// Begins a new image and runs every step; stops at the first the image refuses, saying on err
// which line and why. False then.
bool BuildTables(CPrnCtrl& ctrl, const TablesFile& file, const std::string& name,
                 std::ostream& err);

// Writes the image built to the printer, or (remove) tells it to delete its tables, and says
// the printer's verdict. 0 taken, 1 refused, not sent or not answered.
int WriteTables(CPrnCtrl& ctrl, const TablesFile& file, std::ostream& out, std::ostream& err);
int DeleteTables(CPrnCtrl& ctrl, std::ostream& out, std::ostream& err);

}  // namespace prnctrl::cli
