// prnctl serve: the control for browser pages on this machine, until a stop signal.
#include <ostream>

#include "cli/commands.h"
#include "web/serve.h"

namespace prnctrl::cli {

CommandRun AddServeCommand(CLI::App& app) {
    auto options = std::make_shared<web::ServeOptions>();
    auto files = std::make_shared<std::string>();
    app.add_option("--port", options->port,
                   "the port on 127.0.0.1 and ::1 (default 8411; 0: any free port)")
        ->type_name("N");
    app.add_option(
           "--allow-origin", options->allowOrigins,
           "a page from ORIGIN (https://tools.example.com) may use the bridge too; repeatable")
        ->type_name("ORIGIN")
        ->take_all();
    CLI::Option* filesOption =
        app.add_option("--files", *files,
                       "the folder whose files pages may name (default: the per-user data folder)")
            ->type_name("DIR");
    app.add_flag("--no-browser", options->noBrowser, "do not open the page in the browser");
    app.add_flag("--show-key", options->showKey,
                 "print the key that programs send (Authorization: Bearer KEY) and end");
    app.description(
        "Serves the control to browser pages on this machine over HTTP on the loopback\n"
        "interface: the member table at /api/members, calls at /api/call, events at\n"
        "/api/events, the client library at /prnctrl.js. Only pages from the bridge's\n"
        "own origin and from each --allow-origin may use it, and only with the bridge's\n"
        "key: the page gets it from the address prnctl serve prints (and opens in the\n"
        "browser in a graphical session), programs send Authorization: Bearer KEY.\n"
        "Stops on Ctrl-C (SIGINT), SIGTERM or SIGHUP, closing the port and the log; a\n"
        "second signal ends it at once.");
    return [options, files, filesOption](CommandContext& ctx) {
        // Given, even empty, it is checked; only an absent --files means the default folder.
        if (filesOption->count() > 0) options->files = *files;
        options->portType = ctx.options.PortType();
        std::string error;
        if (!web::CheckServeOptions(*options, error)) throw BadArgument(error);
        if (options->showKey) return web::ShowKey(*options, ctx.out, ctx.err);
        Session* session = ctx.session();
        if (session == nullptr) return 2;
        return web::Serve(session->ctrl(), *options, ctx.out, ctx.err);
    };
}

}  // namespace prnctrl::cli
