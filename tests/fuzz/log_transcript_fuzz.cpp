// Fuzzes the reader behind `prnctl log`: any bytes, fed whole and fed in pieces that the first
// bytes choose (as a file read while it is being written comes), give the same transcript and
// the same counts; every line it finds fault with is named by a line of the input; the
// transcript grows with the input, not beyond; a follower's early showing of a transfer that
// waits for more lines never crashes.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/log_transcript.h"

using prnctrl::cli::LogTranscript;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Outcome {
    std::string text;
    size_t records = 0;
    size_t exchanges = 0;
    size_t malformed = 0;
};

// Feeds the input cut where cuts say (offsets into it, in order); with pending, shows the
// transfer waiting for more lines after every piece, as a follower does when the file rests.
Outcome Transcribe(std::string_view input, const std::vector<size_t>& cuts,
                   LogTranscript::Options options, bool pending) {
    std::ostringstream out;
    LogTranscript transcript(out, options);
    size_t at = 0;
    for (size_t cut : cuts) {
        transcript.Feed(input.substr(at, cut - at));
        if (pending) transcript.ShowPending();
        at = cut;
    }
    transcript.Feed(input.substr(at));
    transcript.Finish();
    return {out.str(), transcript.Records(), transcript.Exchanges(), transcript.Malformed()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    LogTranscript::Options options;
    static const size_t kMaxBytes[] = {64, 0, 1, 16};
    options.maxBytes = kMaxBytes[data[0] & 3];
    options.gapMs = (data[0] & 4) ? 0 : 1000;
    const uint8_t cutSeed = data[1];
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

    // Pieces of 1 to 16 bytes in a pattern the second byte chooses.
    std::vector<size_t> cuts;
    for (size_t at = 0, k = 0; at < input.size(); ++k) {
        at += 1 + ((cutSeed >> (k % 8)) * 7 + k) % 16;
        if (at < input.size()) cuts.push_back(at);
    }

    const Outcome whole = Transcribe(input, {}, options, false);
    const Outcome pieces = Transcribe(input, cuts, options, false);
    Check(whole.text == pieces.text);
    Check(whole.records == pieces.records && whole.exchanges == pieces.exchanges &&
          whole.malformed == pieces.malformed);

    size_t lines = 1;
    for (char c : input) lines += c == '\n' ? 1 : 0;
    Check(whole.records <= lines && whole.exchanges <= whole.records);
    // Each fault found is one "!! line N: " naming a line of the input.
    size_t named = 0;
    for (size_t at = whole.text.find("!! line "); at != std::string::npos;
         at = whole.text.find("!! line ", at + 1)) {
        if (at != 0 && whole.text[at - 1] != '\n') continue;
        ++named;
        const size_t line = std::strtoul(whole.text.c_str() + at + 8, nullptr, 10);
        Check(line >= 1 && line <= lines);
    }
    Check(named == whole.malformed);
    // A few transcript lines of bounded length for each record of the input (an exchange's
    // opening record takes 18 bytes), an escape of four characters for each byte of a text
    // shown, three for each byte of a transfer.
    Check(whole.text.size() <= 8 * input.size() + 400 * lines);

    (void)Transcribe(input, cuts, options, true);
    return 0;
}
