// prnctl log: a log file written by the control as a readable transcript.
#include <memory>
#include <ostream>

#include "cli/calls.h"
#include "cli/commands.h"
#include "cli/log_transcript.h"
#include "cli/stop_signals.h"

namespace prnctrl::cli {

namespace {

// A count of --bytes or --gap: a number 0 to 4294967295, decimal or 0x hex.
uint32_t Count(const std::string& name, const std::string& text) {
    const Parsed<int64_t> n = ParseNumber(text, ArgKind::U32);
    if (!n.value) throw BadArgument("log " + name + ": " + n.error);
    return static_cast<uint32_t>(*n.value);
}

}  // namespace

CommandRun AddLogCommand(CLI::App& app) {
    struct Args {
        std::string path;
        bool follow = false;
        std::string bytes = "64";
        std::string gap = "1000";
    };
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
        "1 when some line was malformed, 2 when the file cannot be read.");
    return [args](CommandContext& ctx) {
        const uint32_t bytes = Count("--bytes", args->bytes);
        const uint32_t gap = Count("--gap", args->gap);
        LogTranscript transcript(ctx.out, {bytes, gap, args->follow});
        const auto stop = [] { return StopRequested() != 0; };
        if (!ReadLogFile(args->path, transcript, args->follow, stop, ctx.err)) return 2;
        ctx.out << "-- " << transcript.Records() << " records, " << transcript.Exchanges()
                << " transfers, " << transcript.Malformed() << " malformed lines\n";
        return transcript.Malformed() == 0 ? 0 : 1;
    };
}

}  // namespace prnctrl::cli
