#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "members/member_calls.h"

namespace prnctrl::web {

// A member call as a page sends it, checked against the member table: the member and its
// arguments, each within its kind's range.
struct CallRequest {
    const members::MemberCall* member = nullptr;
    std::vector<members::Arg> args;
};

// How deep a call's JSON may nest: a call needs two levels (the request and its "args").
constexpr int kMaxJsonDepth = 64;

// A call's body as JSON, or nullopt with the reason in `error`: not well-formed, or nested
// deeper than kMaxJsonDepth (judged before any value is built, so that no depth of input takes
// more than the parser's own bounded work).
std::optional<nlohmann::json> ParseCallJson(std::string_view text, std::string& error);

// {"member": "getEDS", "args": [0, 1]} or {"member": "Timeout", "set": 3000}; a string argument
// is a JSON string or null (no string). The error names what was wrong.
std::variant<CallRequest, std::string> ParseCallRequest(const nlohmann::json& body);

// {"status": "S_OK", "result": ...}: numbers, strings, null for no string or no result, byte
// arrays as arrays of numbers.
nlohmann::json CallResultToJson(const members::CallResult& result);

// The member table: name, kind, DISPID, parameters with their kinds, result kind; and its words:
// the type library's help string, what the member does, what each parameter and the result is,
// and their codes ({first, last, name, outcome, meaning}).
nlohmann::json MemberTableToJson();

// The lowest and highest value of an integer kind.
std::pair<int64_t, int64_t> KindRange(members::ArgKind kind);

}  // namespace prnctrl::web
