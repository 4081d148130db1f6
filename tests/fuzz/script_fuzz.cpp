// Fuzzes prnctl's script language: any bytes parse into calls or errors that name a line of the
// input, and nothing crashes. The same bytes split at blanks go through the word form of call.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/calls.h"
#include "cli/script.h"

using namespace prnctrl::cli;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Script script = ParseScript(text);
    const int lines = static_cast<int>(size) + 1;
    for (const Call& call : script.calls) {
        Check(call.member != nullptr);
        Check(call.line >= 1 && call.line <= lines);
        Check(call.args.size() == call.member->params.size());
    }
    for (const ScriptError& e : script.errors) {
        Check(e.line >= 1 && e.line <= lines);
        Check(!e.message.empty());
        // An echo is cut: no message grows with the input beyond a few echoes.
        Check(e.message.size() < 8 * kEchoLength + 512);
    }

    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    words.push_back(word);
    const LineParse parsed = ParseWords(words);
    Check(parsed.call.has_value() || !parsed.error.empty());
    if (parsed.call) Check(parsed.call->member != nullptr);

    const std::string echo = Echo(text);
    Check(echo.size() <= kEchoLength + 32);
    if (IsUtf8(text)) Check(IsUtf8(echo));
    return 0;
}
