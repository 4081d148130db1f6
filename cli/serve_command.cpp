// prnctl serve: the control for browser pages on this machine, until a stop signal.
#include <ostream>

#include "cli/commands.h"
#include "web/serve.h"

namespace prnctrl::cli {

CommandRun AddServeCommand(CLI::App& app) {
    // The parser keeps references to these variables and fills them after this function has
    // returned. They are therefore shared, and the callback returned below holds them until the
    // command runs.
    auto options = std::make_shared<web::ServeOptions>();
    auto files = std::make_shared<std::string>();
    app.add_option("--port", options->port, "the port on 127.0.0.1 and ::1 (default 8411; 0: any free port)")
        ->type_name("N");
    app.add_option("--allow-origin", options->allowOrigins,
                   "a page from ORIGIN (https://tools.example.com) may use the bridge too; repeatable")
        ->type_name("ORIGIN")
        ->take_all();
    app.add_option("--files", *files, "the folder whose files pages may name (default: the per-user data folder)")
        ->type_name("DIR");
    app.description(
        "Serves the control to browser pages on this machine over HTTP on the loopback\n"
        "interface: the member table at /api/members, calls at /api/call, events at\n"
        "/api/events, the client library at /prnctrl.js. Only pages from the bridge's\n"
        "own origin and from each --allow-origin may use it. Stops on Ctrl-C (SIGINT),\n"
        "SIGTERM or SIGHUP, closing the port and the log.");
    return [options, files](CommandContext& ctx) {
        // Left alone when --files was not given, so the default in ServeOptions stands.
        if (!files->empty()) options->files = *files;
        std::string error;
        // Checked before the session is asked for, so bad options are reported without opening a
        // log or touching a device.
        if (!web::CheckServeOptions(*options, error)) throw BadArgument(error);
        Session* session = ctx.session();
        // Without a session there is nothing to serve, and the command ends with exit code 2.
        if (session == nullptr) return 2;
        return web::Serve(session->ctrl(), *options, ctx.out, ctx.err);
    };
}

}  // namespace prnctrl::cli
