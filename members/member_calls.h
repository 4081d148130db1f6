#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "members/member_values.h"
#include "control/prn_ctrl.h"
#include "members/member_table.h"

namespace prnctrl::calls {

using MemberKind = members::Kind;

struct Param {
    std::string_view name;
    ArgKind kind;
};

// One row of the table through which prnctl reaches the control object: a row of the member
// table (members/member_table.h) with the argument kinds and an invoker that converts the
// arguments (already checked against those kinds) and the result.
struct Member {
    const members::Member* row = nullptr;
    std::string_view name;
    MemberKind kind;
    std::vector<Param> params;
    // The result's kind for listings ("u8", "string", "" for none).
    std::string_view result;
    std::function<CallResult(CPrnCtrl&, const std::vector<Arg>&)> invoke;
};

// Every member prnctl can call, in interface order.
const std::vector<Member>& MemberTable();

// The method or property half that a call of this kind reaches: a read finds a method or a
// property get, a write a property put. Null when there is none.
const Member* FindMember(std::string_view name, bool write);
// Whether any member, of any kind, has this name.
bool IsMemberName(std::string_view name);
// A member whose name differs only in letter case, for "did you mean" hints; empty if none.
std::string_view SimilarMemberName(std::string_view name);
// "Connect portType:u32 -> u8", "Timeout = u32".
std::string Signature(const Member& member);

}  // namespace prnctrl::calls
