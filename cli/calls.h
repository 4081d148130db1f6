#pragma once

// prnctl reaches the control object through the call table of members/, whose names (Member, Arg,
// CallResult, FindMember, the value parsers and formatters) it uses as its own.
#include "members/member_calls.h"
#include "members/member_values.h"

namespace prnctrl::cli {

using namespace prnctrl::calls;

}  // namespace prnctrl::cli
