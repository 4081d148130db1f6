/*
 * Streams the hub's events to pages as server-sent events. A request starts at the hub's latest
 * id, so it gets only later events. httplib then calls the content provider repeatedly: the first
 * call greets, and later ones wait on the hub and send a batch or a keep-alive, or end the stream
 * on a stop. The listeners count goes up here and down when the response is released.
 */
#include <chrono>
#include <memory>
#include <string>

#include <httplib.h>

#include "web/routes.h"

namespace prnctrl::web {

using httplib::Request;
using httplib::Response;

namespace {

// A stream with nothing to tell says so this often, so that no proxy or browser drops it.
constexpr auto kKeepAlive = std::chrono::seconds(15);

}  // namespace

void AddEventRoutes(httplib::Server& server, EventHub& events, const std::atomic<bool>& stopping,
                    std::atomic<int>& listeners) {
    server.Get("/api/events", [&events, &stopping, &listeners](const Request&, Response& res) {
        res.set_header("Cache-Control", "no-store");
        // Shared pointers let the position and the greeting flag outlive this handler and last
        // between provider calls.
        auto cursor = std::make_shared<uint64_t>(events.LastId());
        auto greeted = std::make_shared<bool>(false);
        ++listeners;
        res.set_chunked_content_provider(
            "text/event-stream",
            [&events, &stopping, cursor, greeted](size_t, httplib::DataSink& sink) {
                if (!*greeted) {
                    *greeted = true;
                    // The retry field asks the browser to wait 2000 ms before it reconnects.
                    const std::string hello = "retry: 2000\nevent: hello\ndata: {}\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                const auto next = events.Next(*cursor, kKeepAlive);
                // Tested before the empty batch, because Next also returns nothing once the hub is
                // stopped.
                if (stopping || events.stopped()) {
                    sink.done();
                    return true;
                }
                if (next.empty()) {
                    static constexpr char kPing[] = ": keep-alive\n\n";
                    return sink.write(kPing, sizeof kPing - 1);
                }
                std::string text;
                for (const Event& e : next) {
                    text += "id: " + std::to_string(e.id) + "\nevent: " + e.type +
                            "\ndata: " + e.data + "\n\n";
                    *cursor = e.id;
                }
                return sink.write(text.data(), text.size());
            },
            [&listeners](bool) { --listeners; });
    });
}

}  // namespace prnctrl::web
