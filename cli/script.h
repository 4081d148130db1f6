#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/calls.h"
#include "control/prn_ctrl.h"

namespace prnctrl::cli {

// One checked call: the member it reaches and its arguments, converted to the member's kinds.
struct Call {
    int line = 0;  // 1-based line of a script; 0 for a call from the command line
    const MemberCall* member = nullptr;
    std::vector<Arg> args;
};

// A line gives a call, nothing (blank or comment), or an error saying what was expected.
struct LineParse {
    std::optional<Call> call;
    std::string error;
};

// The script language, one call per line:
//   Member arg ...     a method, or the read of a property (no arguments)
//   Member = value     the write of a property
// Numbers are decimal or 0x hexadecimal, strings are in double quotes (none for no string), and
// # starts a comment outside a string. A string for an argument named path must be able to name
// a file: no NUL, no lone surrogate.
LineParse ParseLine(std::string_view line);

// A call given as separate words, as prnctl call takes it: each word is one argument, and a word
// for a string argument stands for itself unless it is quoted or is none.
LineParse ParseWords(const std::vector<std::string>& words);

struct ScriptError {
    int line = 0;
    std::string message;
};

struct Script {
    std::vector<Call> calls;
    std::vector<ScriptError> errors;
};

// Checks every line; a script with errors runs none of its calls.
Script ParseScript(std::string_view text);

// Runs a call on the control object. Never throws.
CallResult Execute(CPrnCtrl& ctrl, const Call& call);

// Checks the script and, when it is free of errors, runs its calls in order, one output line
// each. Errors go to err as "source:line: message". Returns the exit code: 2 for a script with
// errors (nothing ran), 1 when a call returned a failure status, 0 otherwise.
// before and after (optional) are told of each call just before it runs and once its line is
// out: for progress on long calls, and to keep a log file current. When stop (optional) says so
// before a call, the calls left are not run.
int RunScript(CPrnCtrl& ctrl, std::string_view text, std::string_view source, std::ostream& out,
              std::ostream& err, const std::function<void(const Call&)>& before = {},
              const std::function<void(const Call&)>& after = {},
              const std::function<bool()>& stop = {});

}  // namespace prnctrl::cli
