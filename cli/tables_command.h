#pragma once

#include <iosfwd>
#include <string>

#include "control/prn_ctrl.h"
#include "host/exchange_tables.h"

namespace prnctrl::cli {

// prnctl tables: the printer's exchange tables as the text of host/exchange_tables.h, so that a
// dump can be edited and loaded again.

// Lists the tables of the image getEDS(44) loaded from the printer, as text or (json) as one
// JSON object. 0 done, 1 when the printer did not answer or its image cannot be listed.
int TablesShow(CPrnCtrl& ctrl, bool raw, bool json, std::ostream& out, std::ostream& err);

// Begins a new image and runs every step; stops at the first the image refuses, saying on err
// which line and why. False then.
bool BuildTables(CPrnCtrl& ctrl, const host::TablesFile& file, const std::string& name,
                 std::ostream& err);

// Writes the image built to the printer, or (remove) tells it to delete its tables, and says
// the printer's verdict. 0 taken, 1 refused, not sent or not answered.
int WriteTables(CPrnCtrl& ctrl, const host::TablesFile& file, std::ostream& out, std::ostream& err);
int DeleteTables(CPrnCtrl& ctrl, std::ostream& out, std::ostream& err);

}  // namespace prnctrl::cli
