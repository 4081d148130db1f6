#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "control/hresult.h"

namespace prnctrl::members {

// What a member hands back: nothing (a write or a member without a result), a number, a string
// or no string, or a byte array.
struct NoResult {
    bool operator==(const NoResult&) const = default;
};
using Value = std::variant<NoResult, int64_t, std::optional<std::u16string>, std::vector<uint8_t>>;

struct CallResult {
    HResult status = kSOk;
    Value value;
};

// One output line of a call, without its line end: "ok", 42, "text", none, [1,255,0], with a
// status other than S_OK in front ("S_FALSE none").
std::string FormatResult(const CallResult& result);
// A string in double quotes, UTF-8, with backslash escapes for quotes, backslashes, control
// characters and unpaired surrogates, so that every UTF-16 string has one exact spelling.
std::string FormatString(std::u16string_view text);
// "S_FALSE", "E_OUTOFMEMORY" and kin, else 0x%08X.
std::string FormatStatus(HResult status);

// The kinds of argument a member takes.
enum class ArgKind : uint8_t { U8, U16, U32, I16, I32, String };
// "a number 0 to 255", "a string in double quotes or none", for messages.
std::string DescribeKind(ArgKind kind);
// "u8", "string", for member listings.
std::string_view KindName(ArgKind kind);

using Arg = std::variant<int64_t, std::optional<std::u16string>>;

// The outcome of reading a literal: the value, or what went wrong.
template <typename T>
struct Parsed {
    std::optional<T> value;
    std::string error;
};

// Whether text is well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool IsUtf8(std::string_view text);

// A piece of the input as a message shows it: cut short (UTF-8 sequences kept whole) when it is
// longer than kEchoLength, so that a huge token does not flood the terminal.
constexpr size_t kEchoLength = 80;
std::string Echo(std::string_view text);

// A number of kind (decimal, or hexadecimal with 0x); the error names the range expected.
Parsed<int64_t> ParseNumber(std::string_view text, ArgKind kind);
// A double-quoted literal with escapes (\" \\ \n \r \t \xHH \uXXXX); text starts at the opening
// quote. consumed tells how many bytes the literal took, quotes included.
Parsed<std::u16string> ParseStringLiteral(std::string_view text, size_t& consumed);

}  // namespace prnctrl::members
