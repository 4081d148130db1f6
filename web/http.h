#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace prnctrl {
class IReadableFile;
}

namespace prnctrl::web {

// One request as the routes see it, once its head (and, for a route that reads it, its body)
// has arrived. Header names compare without letter case.
struct Request {
    std::string method;                         // "GET", "POST", "OPTIONS", ...
    std::string target;                         // as sent: "/api/files?name=a.mot"
    std::string path;                           // the target before '?'
    std::map<std::string, std::string> params;  // the query, decoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool has_header(std::string_view name) const;
    // The first value of the header; empty when it is missing.
    std::string get_header_value(std::string_view name) const;
    bool has_param(const std::string& name) const { return params.count(name) != 0; }
    std::string get_param_value(const std::string& name) const;
    // The value of one cookie of the Cookie header; empty when it is missing.
    std::string cookie(std::string_view name) const;
};

// The answer a route gives. An event stream sets `eventStream`: the connection then carries the
// hub's events after the head until the bridge stops. A file sets `file` and `fileSize` instead
// of `body`: it is read a piece at a time as the client takes it, so that a download holds no
// more than a piece of it in memory.
struct Response {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool close = false;  // close the connection after the answer
    bool eventStream = false;
    uint64_t eventsAfter = 0;  // an event stream starts after this event
    std::shared_ptr<IReadableFile> file;
    uint64_t fileSize = 0;

    void set_header(std::string name, std::string value);
    void set_content(std::string content, std::string type);
    bool has_header(std::string_view name) const;
    std::string get_header_value(std::string_view name) const;
};

// A route that answers before it returns.
using Handler = std::function<void(const Request&, Response&)>;
// Told once the answer is in the Response, from any thread.
using Done = std::function<void()>;
// A route that may answer later, from another thread: it calls `done` exactly once, when `res`
// holds the answer, and touches neither the request nor the answer after that. Until then both
// stay where they are.
using LaterHandler = std::function<void(const Request&, Response&, Done done)>;

// Routes by method and exact path.
class Router {
public:
    void Get(std::string path, Handler handler);
    void Post(std::string path, Handler handler);
    void PostLater(std::string path, LaterHandler handler);
    // Runs the route of the request, which calls `done` once it has answered (a Handler's at
    // once); false, without calling it, when no route has its path and method.
    bool Route(const Request& req, Response& res, const Done& done) const;

private:
    std::map<std::pair<std::string, std::string>, LaterHandler> routes_;
};

// Splits a request target into its path and decoded query; false when the target is not a path
// or its escapes are broken.
bool ParseTarget(std::string_view target, std::string& path,
                 std::map<std::string, std::string>& params);

// The request's media type, in lower case, without parameters: "application/json".
std::string MediaType(const Request& req);

// A parameter of a header value such as Content-Type ("boundary" of "multipart/form-data;
// boundary=x") or Content-Disposition: a token, or a quoted string with its quoting undone (a
// ';' inside the quotes is part of the value). Nullopt when the value does not have it or is
// not well-formed up to it.
std::optional<std::string> FindHeaderParam(std::string_view value, std::string_view name);
// The same, empty when it is missing.
std::string HeaderParam(std::string_view value, std::string_view name);
// Whether every parameter of the header value is well-formed (quotes closed, a name before '=').
bool HeaderParamsWellFormed(std::string_view value);

// Why the bridge cannot read the body of a request as its head frames it: the status to answer
// (400, or 501 for a transfer coding it does not know) and the reason; nullopt when it can.
// Only chunked, once and last, is taken as a transfer coding, never beside Content-Length nor
// in an HTTP/1.0 request (`version` 10).
struct FramingRefusal {
    int status;
    std::string reason;
};
std::optional<FramingRefusal> BodyFramingRefusal(const Request& req, unsigned version);

// Letter case aside, whether two header names or tokens are the same.
bool SameWord(std::string_view a, std::string_view b);

}  // namespace prnctrl::web
