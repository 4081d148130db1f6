#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "web/event_hub.h"
#include "web/http.h"

namespace prnctrl::web {

// How long a connection may take and how many there may be.
struct ServerLimits {
    std::chrono::milliseconds head{10000};  // from the request's first byte to its last header
    std::chrono::milliseconds body{30000};  // the whole body
    std::chrono::milliseconds idle{15000};  // between requests, and before the first
    size_t connections = 256;               // beyond them a request gets 503
    size_t workers = 8;                     // threads that run the routes
};

// What the server asks of its user for each request.
struct ServerHooks {
    // Judges a request from its head alone, before any of its body is read: true to read the
    // body (at most `bodyLimit` bytes, however it is framed) and hand the request to `handle`;
    // false when `res` holds the answer.
    std::function<bool(const Request& req, Response& res, size_t& bodyLimit)> admit;
    // Answers a whole request, at once or later: it calls `done` once the Response holds the
    // answer (see LaterHandler). Runs on one of the worker threads, which it should not keep
    // waiting: a request that waits for its turn (a call of the control) waits elsewhere.
    LaterHandler handle;
};

// HTTP/1.1 on listening sockets of the loopback interface, asynchronous: a connection costs no
// thread, whether it waits between requests, sends slowly or carries an event stream. The
// routes run on a few worker threads. An event stream (Response::eventStream) gets the hub's
// events from `Response::eventsAfter` on, a keep-alive comment when nothing happens, and its
// end when the server stops.
class HttpServer {
public:
    HttpServer(ServerHooks hooks, EventHub& events, ServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on address:port (port 0: any free one) for this process alone: no other socket
    // may listen there at the same time. False with the system's reason.
    bool Listen(const std::string& address, uint16_t port, uint16_t& bound, std::string& error);
    // Serves on every socket listened on.
    void Start();
    // Takes no more connections, ends the event streams and the connections waiting between
    // requests, lets the requests in progress finish for at most `grace`, then closes the rest.
    // Returns once no route runs any more.
    void Stop(std::chrono::milliseconds grace);

    // The open event streams.
    int streams() const;

    // What the connections share; defined with them.
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace prnctrl::web
