// prnctl log: a log file written by the control as a readable transcript.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "cli/calls.h"
#include "cli/commands.h"
#include "cli/log_transcript.h"
#include "cli/stop_signals.h"

namespace prnctrl::cli {

namespace {

// A count of --bytes or --gap: a number 0 to 4294967295, decimal or 0x hex.
uint32_t Count(const std::string& name, const std::string& text) {
    const Parsed<int64_t> n = ParseNumber(text, ArgKind::U32);
    // The option's name goes into the message, which then starts like "log --gap: ".
    if (!n.value) throw BadArgument("log " + name + ": " + n.error);
    return static_cast<uint32_t>(*n.value);
}

// Passes each line written to it on to out as one JSON object, {"line": TEXT}: the transcript
// as JSON lines, flushed as out is.
class JsonLines final : public std::streambuf {
public:
    // Sets up no put area, so every character written arrives through overflow. out is held by
    // reference and must outlive this object, because the destructor may still write to it.
    explicit JsonLines(std::ostream& out) : out_(out) {}
    // Hands on a last line that had no newline.
    ~JsonLines() override { EndLine(); }
    JsonLines(const JsonLines&) = delete;
    JsonLines& operator=(const JsonLines&) = delete;

protected:
    int_type overflow(int_type c) override {
        // A call with eof carries no character. It has to return something other than eof, or the
        // stream would take it for a failure.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (traits_type::to_char_type(c) == '\n') {
            EndLine();
        } else {
            line_.push_back(traits_type::to_char_type(c));
        }
        return c;
    }
    // Flushes what has been passed on but keeps an unfinished line in line_, since half a line
    // would come out as an object of its own.
    int sync() override {
        out_.flush();
        return out_.fail() ? -1 : 0;
    }

private:
    void EndLine() {
        // Blank lines produce no object.
        if (line_.empty()) return;
        // A log may hold bytes that are not UTF-8. With the default handler dump would throw on
        // them; replace puts a substitution character there instead.
        out_ << nlohmann::json{{"line", line_}}.dump(-1, ' ', false,
                                                     nlohmann::json::error_handler_t::replace)
             << "\n";
        line_.clear();
    }

    std::ostream& out_;
    std::string line_;
};

}  // namespace

CommandRun AddLogCommand(CLI::App& app) {
    struct Args {
        std::string path;
        bool follow = false;
        // Kept as text so that Count can take hexadecimal and word the error itself when the
        // command runs.
        std::string bytes = "64";
        std::string gap = "1000";
    };
    // The options write into these fields during parsing and the returned function reads them
    // later, both after this function has returned. The shared pointer, captured by copy, keeps
    // them alive until then.
    auto args = std::make_shared<Args>();
    app.add_option("FILE", args->path, "the log file (as --log or openLogFile wrote it)")
        ->required()
        ->type_name("");
    app.add_flag("-f,--follow", args->follow, "keep reading as records arrive (until interrupted)");
    app.add_option("--bytes", args->bytes, "bytes shown per transfer (default 64; 0 shows all)")
        ->type_name("N");
    app.add_option("--gap", args->gap,
                   "a pause of at least MS between records gets a line (default 1000)")
        ->type_name("MS");
    app.description(
        "Prints a log file written by the control as a transcript: each record with its\n"
        "time and the time since the one before; each transfer with its direction, byte\n"
        "count and duration, the command it carries (number and, for the fixed ones, a\n"
        "name), the echo check and the reply length, then its bytes. A line that is no\n"
        "record is reported as \"!! line N: ...\" and reading goes on. With --follow each\n"
        "record is passed on as it comes, until the first stop signal (Ctrl-C). Exits with\n"
        "1 when some line was malformed, 2 when the file cannot be read. With --json each\n"
        "line of the transcript is an object {\"line\": TEXT} on a line of its own, and the\n"
        "last is {\"records\": N, \"transfers\": N, \"malformed\": N}.");
    return [args](CommandContext& ctx) {
        // Both numbers are checked before the log is opened, so a bad one ends the command with no
        // transcript printed.
        const uint32_t bytes = Count("--bytes", args->bytes);
        const uint32_t gap = Count("--gap", args->gap);
        // The order of declaration matters: json writes into the buffer in lines, so lines must be
        // built first and destroyed last. Both are filled in place, which keeps the buffer's
        // address valid.
        std::optional<JsonLines> lines;
        std::optional<std::ostream> json;
        if (ctx.options.json) {
            lines.emplace(ctx.out);
            json.emplace(&*lines);
        }
        LogTranscript transcript(json ? *json : ctx.out, {bytes, gap, args->follow});
        const auto stop = [] { return StopRequested() != 0; };
        // Returns before the totals, so an unreadable file yields no summary in either form.
        if (!ReadLogFile(args->path, transcript, args->follow, stop, ctx.err)) return 2;
        if (json) {
            // The totals go straight to ctx.out. Written through json they would be wrapped as the
            // text of one more "line" object.
            json->flush();
            ctx.out << nlohmann::json{{"records", transcript.Records()},
                                      {"transfers", transcript.Exchanges()},
                                      {"malformed", transcript.Malformed()}}
                           .dump()
                    << "\n";
        } else {
            ctx.out << "-- " << transcript.Records() << " records, " << transcript.Exchanges()
                    << " transfers, " << transcript.Malformed() << " malformed lines\n";
        }
        return transcript.Malformed() == 0 ? 0 : 1;
    };
}

}  // namespace prnctrl::cli
