#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "members/member_table.h"

namespace prnctrl::members {

// The member table's words as a person reads them: the text of prnctl's help, the Python
// docstrings and the reference page docs/members.md are all made here, so they say the same.

// "Connect portType:u32 -> u8", "Timeout -> u32", "Timeout = u32", "saveLogFile".
std::string RowSignature(const Member& row);

// A code's values: "3", "2 to 255".
std::string CodeValues(const Code& code);

// text in lines of at most width characters (a longer word stands alone), each after indent.
std::vector<std::string> Wrap(std::string_view text, size_t width, std::string_view indent = "");

// What the row's flags tell a caller, one sentence each ("Refused while a firmware update
// runs."); a property's half says so of setting it.
std::vector<std::string> FlagSentences(const Member& row);

// How a front end names a type in the text ("u32", "unsigned 32-bit int (0 to 4294967295)").
using TypeNamer = std::function<std::string(Type)>;

// One row explained in plain text, lines of at most width characters, without a last line end:
// what it does; each parameter ("portType: u32"), its meaning and its codes, one a line; the
// result ("Returns: u8") likewise; the flags. A code of a result says whether it tells of
// success or failure.
std::string ExplainRow(const Member& row, const TypeNamer& typeName, size_t width = 78);

// docs/members.md: every member with its words, in interface order, as Markdown.
std::string MembersMarkdown();

}  // namespace prnctrl::members
