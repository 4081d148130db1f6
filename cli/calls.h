#pragma once

// prnctl reaches the control object through the call table of members/; these are the names of
// it that prnctl uses as its own.
#include "members/member_calls.h"
#include "members/member_values.h"

namespace prnctrl::cli {

using MemberKind = members::Kind;
using members::Arg;
using members::ArgKind;
using members::CallParam;
using members::CallResult;
using members::DescribeKind;
using members::Echo;
using members::FindMember;
using members::FormatResult;
using members::FormatStatus;
using members::FormatString;
using members::IsMemberName;
using members::IsUtf8;
using members::kEchoLength;
using members::KindName;
using members::MemberCall;
using members::MemberCalls;
using members::NoResult;
using members::Parsed;
using members::ParseNumber;
using members::ParseStringLiteral;
using members::Signature;
using members::SimilarMemberName;
using members::Value;

}  // namespace prnctrl::cli
