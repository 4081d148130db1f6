#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "control/prn_ctrl.h"
#include "members/member_table.h"
#include "members/member_values.h"

namespace prnctrl::members {

struct CallParam {
    std::string_view name;
    ArgKind kind;
};

// One row of the call table through which the front ends reach the control object by a member's
// name (prnctl's scripts and calls, the bridge): a row of the member table with the argument
// kinds and an invoker that converts the arguments (already checked against those kinds) and
// the result.
struct MemberCall {
    const Member* row = nullptr;
    std::string_view name;
    Kind kind;
    std::vector<CallParam> params;
    // The result's kind for listings ("u8", "string", "" for none).
    std::string_view result;
    std::function<CallResult(CPrnCtrl&, const std::vector<Arg>&)> invoke;
};

// Every member that can be called by name, in interface order.
const std::vector<MemberCall>& MemberCalls();

// The method or property half that a call of this kind reaches: a read finds a method or a
// property get, a write a property put. Null when there is none.
const MemberCall* FindMember(std::string_view name, bool write);
// Whether any member, of any kind, has this name.
bool IsMemberName(std::string_view name);
// A member whose name differs only in letter case, for "did you mean" hints; empty if none.
std::string_view SimilarMemberName(std::string_view name);
// "Connect portType:u32 -> u8", "Timeout = u32".
std::string Signature(const MemberCall& member);

}  // namespace prnctrl::members
