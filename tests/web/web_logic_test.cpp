// The bridge's pure parts: which hosts, origins and file names it takes, the gate before its
// routes and its event list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "web/bridge_key.h"
#include "web/event_hub.h"
#include "web/files_folder.h"
#include "web/gate.h"
#include "web/http.h"
#include "web/json_call.h"
#include "web/origin_policy.h"

namespace prnctrl::web {
namespace {

// The host check takes the whole Host value, name and port together: one of the loopback names in
// whatever letter case, with the port the policy was built for. Origins are compared as scheme,
// host and port in the same way, plus the extra origins given to the constructor.
TEST(BridgeOriginPolicy, HostsAndOrigins) {
    // The extra origin is given with a capital T and asked for below in lower case, so the letter
    // case of a configured origin must not decide whether it matches.
    const OriginPolicy policy(8411, {"https://Tools.example.com"});
    for (const char* host : {"127.0.0.1:8411", "localhost:8411", "LOCALHOST:8411", "[::1]:8411"}) {
        EXPECT_TRUE(policy.IsAllowedHost(host)) << host;
    }
    // The refused hosts sit close to accepted ones: no port, the next port, another loopback
    // address, a name that merely begins with "localhost". A prefix or name-only comparison would
    // let some of them through.
    for (const char* host : {"", "127.0.0.1", "127.0.0.1:8412", "evil.example:8411",
                             "127.0.0.2:8411", "localhost.evil.example:8411", "0.0.0.0:8411"}) {
        EXPECT_FALSE(policy.IsAllowedHost(host)) << host;
    }
    for (const char* origin : {"http://127.0.0.1:8411", "http://localhost:8411",
                               "http://[::1]:8411", "https://tools.example.com"}) {
        EXPECT_TRUE(policy.IsAllowedOrigin(origin)) << origin;
    }
    for (const char* origin :
         {"null", "", "https://127.0.0.1:8411", "http://127.0.0.1:8411/", "http://localhost",
          "https://tools.example.com:443", "https://evil.example"}) {
        EXPECT_FALSE(policy.IsAllowedOrigin(origin)) << origin;
    }
    // The argument is the value of Sec-Fetch-Site, which PassGate looks at when a request has no
    // Origin; "" stands for a client that sends neither, such as curl. "same-site" is refused
    // because a site takes no account of the port, so a page served by another program on the same
    // machine would count as same-site.
    EXPECT_TRUE(OriginPolicy::IsAllowedWithoutOrigin(""));
    EXPECT_TRUE(OriginPolicy::IsAllowedWithoutOrigin("same-origin"));
    EXPECT_FALSE(OriginPolicy::IsAllowedWithoutOrigin("cross-site"));
    EXPECT_FALSE(OriginPolicy::IsAllowedWithoutOrigin("same-site"));
}

// IsValidOrigin checks the syntax of an origin before it reaches a policy, and on refusal puts the
// reason in `error`.
TEST(BridgeOriginPolicy, AllowOriginValues) {
    std::string error;
    // Ports 1 and 65535 are the two ends of the accepted range. IPv6 addresses need their
    // brackets, and the form that ends in a dotted IPv4 address counts as one too.
    for (const char* good : {"https://tools.example.com", "http://localhost:3000",
                             "http://[::1]:80", "http://x.example:65535", "http://x.example:1",
                             "http://[2001:db8::7]", "http://[::ffff:127.0.0.1]:8080"}) {
        EXPECT_TRUE(IsValidOrigin(good, error)) << good << ": " << error;
    }
    // Beside the ports just outside the range (0 and 65536), a port must be written plainly: not
    // empty, no sign, no leading zero as in "080". Hosts are refused for an unclosed or empty
    // bracket, text after the bracket, a digit that is not hexadecimal, a zone such as %eth0, an
    // underscore or a user name.
    for (const char* bad : {"*",
                            "tools.example.com",
                            "https://",
                            "https://a.example/path",
                            "file://x",
                            "https://a.example?x",
                            "null",
                            "http://x.example:99999",
                            "http://x.example:65536",
                            "http://x.example:0",
                            "http://x.example:",
                            "http://x.example:abc",
                            "http://x.example:-1",
                            "http://x.example:080",
                            "http://x.example:1:2",
                            "http://[::1",
                            "http://[::1]x",
                            "http://[::g]",
                            "http://[]",
                            "http://[fe80::1%eth0]",
                            "http://:80",
                            "http://a_b.example",
                            "http://user@a.example"}) {
        EXPECT_FALSE(IsValidOrigin(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

// One request and what the gate must make of it. A row that passes has status 0, since the status
// is then the route's to set.
struct GateCase {
    const char* what;
    std::string method;
    std::string path;
    // A list of pairs rather than a map keeps the order and the duplicates, which the rows with
    // two Host headers depend on.
    std::vector<std::pair<std::string, std::string>>
        headers;  // a Host header of the bridge's own unless given
    // False means that the gate has completed the response itself and no route may run. That
    // includes an allowed preflight, which is answered with 204, not just refusals.
    bool passes;
    int status;         // when refused or answered
    std::string allow;  // Access-Control-Allow-Origin, "" for none
};

// Runs PassGate on bare Request values, without a socket. The host is checked for the page as well
// as for the API, while a foreign origin stops API requests only: the page's files still go out to
// it, but without the header that would let its scripts read them.
TEST(BridgeGate, HostOriginAndAnnouncedSizeDecideBeforeAnyRoute) {
    const OriginPolicy policy(8411, {"https://tools.example.com"});
    // The first limit is for calls, the second for uploads and firmware images. The rows sit on
    // both sides of each: 100 passes and 101 is refused for a call, 5000 passes and 5001 is
    // refused for a file.
    const GateLimits limits{100, 5000};
    const std::string own = "http://127.0.0.1:8411";
    const std::string tools = "https://tools.example.com";
    const std::string evil = "https://evil.example";
    // Lengths are read strictly as decimal digits: a sign, a blank, letters or nothing at all give
    // 413, just as a size over the limit does. "0100" is read as 100 and passes at the limit.
    // 18446744073709551616 is 2 to the power of 64, one more than 64 bits hold; a parser that
    // wrapped would read 0 and let it through.
    const std::vector<GateCase> cases = {
        {"the page, no origin", "GET", "/", {}, true, 0, ""},
        {"the page, an allowed origin loads it",
         "GET",
         "/prnctrl.js",
         {{"Origin", tools}},
         true,
         0,
         tools},
        {"the page, another origin gets it unshared",
         "GET",
         "/prnctrl.js",
         {{"Origin", evil}},
         true,
         0,
         ""},
        {"the page through a rebound name",
         "GET",
         "/",
         {{"Host", "rebound.example:8411"}},
         false,
         403,
         ""},
        {"the API through another port",
         "GET",
         "/api/members",
         {{"Host", "127.0.0.1:8412"}},
         false,
         403,
         ""},
        {"the API, its own origin", "GET", "/api/members", {{"Origin", own}}, true, 0, own},
        {"the API, a named origin", "POST", "/api/call", {{"Origin", tools}}, true, 0, tools},
        {"the API, another origin", "POST", "/api/call", {{"Origin", evil}}, false, 403, ""},
        {"the API, no origin from a tool", "POST", "/api/call", {}, true, 0, ""},
        {"the API, no origin but same-origin",
         "GET",
         "/api/events",
         {{"Sec-Fetch-Site", "same-origin"}},
         true,
         0,
         ""},
        {"the API, no origin but same-site",
         "GET",
         "/api/events",
         {{"Sec-Fetch-Site", "same-site"}},
         false,
         403,
         ""},
        {"a preflight of an allowed origin",
         "OPTIONS",
         "/api/call",
         {{"Origin", tools}},
         false,
         204,
         tools},
        {"a preflight of another origin",
         "OPTIONS",
         "/api/call",
         {{"Origin", evil}},
         false,
         403,
         ""},
        {"a call at its limit", "POST", "/api/call", {{"Content-Length", "100"}}, true, 0, ""},
        {"a call over its limit", "POST", "/api/call", {{"Content-Length", "101"}}, false, 413, ""},
        {"an upload over the call limit",
         "POST",
         "/api/files",
         {{"Content-Length", "5000"}},
         true,
         0,
         ""},
        {"an upload over its limit",
         "POST",
         "/api/files",
         {{"Content-Length", "5001"}},
         false,
         413,
         ""},
        {"a firmware image over its limit",
         "POST",
         "/api/firmware",
         {{"Content-Length", "5001"}},
         false,
         413,
         ""},
        {"a length that is no number",
         "POST",
         "/api/call",
         {{"Content-Length", "12abc"}},
         false,
         413,
         ""},
        {"an empty length", "POST", "/api/call", {{"Content-Length", ""}}, false, 413, ""},
        {"two Host headers, loopback first",
         "GET",
         "/api/members",
         {{"Host", "127.0.0.1:8411"}, {"host", "rebound.example:8411"}},
         false,
         400,
         ""},
        {"the page with two Host headers",
         "GET",
         "/",
         {{"Host", "127.0.0.1:8411"}, {"Host", "127.0.0.1:8411"}},
         false,
         400,
         ""},
        {"a length with a sign", "POST", "/api/call", {{"Content-Length", "+7"}}, false, 413, ""},
        {"a length of minus zero", "POST", "/api/call", {{"Content-Length", "-0"}}, false, 413, ""},
        {"a length after a blank", "POST", "/api/call", {{"Content-Length", " 5"}}, false, 413, ""},
        {"a length with leading zeros",
         "POST",
         "/api/call",
         {{"Content-Length", "0100"}},
         true,
         0,
         ""},
        {"a length past 64 bits",
         "POST",
         "/api/call",
         {{"Content-Length", "18446744073709551616"}},
         false,
         413,
         ""},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.what);
        Request req;
        req.method = c.method;
        req.path = c.path;
        req.headers = c.headers;
        // Added only where the row has no Host header, since a second one would turn each of those
        // rows into the 400 case.
        if (!req.has_header("Host")) req.headers.emplace_back("Host", "127.0.0.1:8411");
        Response res;
        size_t bodyLimit = 0;
        // The response is filled in on a pass too: the checks below expect the sharing and nosniff
        // headers on passing rows, so the route has to go on with this same `res`.
        EXPECT_EQ(PassGate(policy, limits, "", req, res, bodyLimit), c.passes);
        // On a pass the status is still open, so it is compared only when the gate has answered.
        if (!c.passes) {
            EXPECT_EQ(res.status, c.status);
        }
        // A header that is absent reads as "", so one comparison covers both the rows that share
        // the answer and those that must not.
        EXPECT_EQ(res.get_header_value("Access-Control-Allow-Origin"), c.allow);
        // An answer that names an origin differs from one origin to the next. Without Vary, a
        // cache could hand the copy made for one origin to another.
        EXPECT_EQ(res.get_header_value("Vary"), c.allow.empty() ? "" : "Origin");
        EXPECT_EQ(res.get_header_value("X-Content-Type-Options"), "nosniff");
        // A refusal ends the connection, so that a body announced with it is never read.
        EXPECT_EQ(res.get_header_value("Connection"), c.status >= 400 ? "close" : "");
    }
}

// The preflight comes from the bridge's own origin under the name localhost, which is allowed
// although no extra origin is configured.
TEST(BridgeGate, PreflightsTellWhatMaySendAndPrivateNetworkOnlyWhenAsked) {
    const OriginPolicy policy(8411, {});
    // The same request once without and once with the private network question; the last check is
    // the one that differs between the two rounds.
    for (const bool asks : {false, true}) {
        SCOPED_TRACE(asks);
        Request req;
        req.method = "OPTIONS";
        req.path = "/api/call";
        req.headers = {{"Host", "localhost:8411"}, {"Origin", "http://localhost:8411"}};
        if (asks) req.headers.emplace_back("Access-Control-Request-Private-Network", "true");
        Response res;
        size_t bodyLimit = 0;
        // A preflight never reaches a route, so the gate returns false even here, where the answer
        // is a yes. It carries no body, and the limits of 1 byte play no part.
        EXPECT_FALSE(PassGate(policy, GateLimits{1, 1}, "", req, res, bodyLimit));
        EXPECT_EQ(res.status, 204);
        EXPECT_EQ(res.get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
        // A browser sends these two only if the preflight names them. Calls need both: a JSON
        // Content-Type is not among those allowed without asking, and Authorization carries the
        // key.
        EXPECT_EQ(res.get_header_value("Access-Control-Allow-Headers"),
                  "Content-Type, Authorization");
        // In seconds: a browser may reuse the answer for up to ten minutes before it asks again.
        EXPECT_EQ(res.get_header_value("Access-Control-Max-Age"), "600");
        EXPECT_EQ(res.get_header_value("Access-Control-Allow-Private-Network"), asks ? "true" : "");
    }
}

// Here the status doubles as the verdict: 0 means PassGate returns true, anything else is the
// status with which it ends the request, 204 for a preflight included.
struct KeyCase {
    const char* what;
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // Host added
    int status;                                                // 0: passes
};

// The key is asked of every API request after the host and origin checks, in the header or the
// page's cookie; the page and the client library, and the browser's preflights, need none.
TEST(BridgeGate, TheApiNeedsTheKeyInTheHeaderOrThePagesCookie) {
    const OriginPolicy policy(8411, {"https://tools.example.com"});
    const std::string key(64, 'a');
    // As long as the real key, so that the rows using it fail on the content and not on the
    // length.
    const std::string other(64, 'b');
    // The cookie's name ends in the port because browsers share cookies between all ports of a
    // host; with one name, bridges on two ports would overwrite each other's key. A key in the
    // query does not open the API. The last two rows bring the right key and still get 403: it
    // does not make up for a wrong host or origin.
    const std::vector<KeyCase> cases = {
        {"no key", "GET", "/api/members", {}, 401},
        {"no key on the event stream", "GET", "/api/events", {}, 401},
        {"no key on an upload", "POST", "/api/files", {}, 401},
        {"a wrong key", "POST", "/api/call", {{"Authorization", "Bearer " + other}}, 401},
        {"a key cut short",
         "POST",
         "/api/call",
         {{"Authorization", "Bearer " + key.substr(1)}},
         401},
        {"another scheme", "POST", "/api/call", {{"Authorization", "Basic " + key}}, 401},
        {"the key in the header", "POST", "/api/call", {{"Authorization", "Bearer " + key}}, 0},
        {"the scheme in lower case", "GET", "/api/events", {{"Authorization", "bearer " + key}}, 0},
        {"the key in the cookie",
         "GET",
         "/api/events",
         {{"Cookie", "a=1; prnctl_key_8411=" + key}},
         0},
        {"a wrong key in the cookie",
         "GET",
         "/api/events",
         {{"Cookie", "prnctl_key_8411=" + other}},
         401},
        {"the cookie of another port",
         "GET",
         "/api/members",
         {{"Cookie", "prnctl_key_8412=" + key}},
         401},
        {"the key in the query", "GET", "/api/members?key=" + key, {}, 401},
        {"the page", "GET", "/", {}, 0},
        {"the client library", "GET", "/prnctrl.js", {}, 0},
        {"a preflight", "OPTIONS", "/api/call", {{"Origin", "https://tools.example.com"}}, 204},
        {"the key from another origin",
         "POST",
         "/api/call",
         {{"Origin", "https://evil.example"}, {"Authorization", "Bearer " + key}},
         403},
        {"the key through a rebound name",
         "GET",
         "/api/members",
         {{"Host", "rebound.example:8411"}, {"Authorization", "Bearer " + key}},
         403},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        Request req;
        req.method = c.method;
        req.target = c.path;
        // Splits the target as the server would, so that "/api/members?key=..." reaches the gate
        // as the path "/api/members" with a parameter. Left whole, the path would not be the one
        // the row is about.
        ASSERT_TRUE(ParseTarget(c.path, req.path, req.params));
        req.headers = c.headers;
        if (!req.has_header("Host")) req.headers.emplace_back("Host", "127.0.0.1:8411");
        Response res;
        size_t bodyLimit = 0;
        EXPECT_EQ(PassGate(policy, GateLimits{100, 5000}, key, req, res, bodyLimit), c.status == 0);
        if (c.status != 0) {
            EXPECT_EQ(res.status, c.status);
        }
        // A 401 has to say which scheme is wanted, which the WWW-Authenticate header does. The
        // body must mention that a key is needed without containing it.
        if (c.status == 401) {
            EXPECT_EQ(res.get_header_value("WWW-Authenticate"), "Bearer realm=\"prnctl\"");
            EXPECT_NE(res.body.find("key"), std::string::npos) << res.body;
            EXPECT_EQ(res.body.find(key), std::string::npos) << "a refusal never tells the key";
        }
    }
}

// What the gate lets a route read is the route's limit, also when no length is announced (a
// chunked body is counted as it arrives).
TEST(BridgeGate, GivesEachRouteItsBodyLimitForBodiesOfNoAnnouncedLength) {
    const OriginPolicy policy(8411, {});
    // "/" stands for a path with no limit of its own: it gets the smaller one, that of a call.
    for (const auto& [path, limit] : std::vector<std::pair<std::string, size_t>>{
             {"/api/call", 100}, {"/api/files", 5000}, {"/api/firmware", 5000}, {"/", 100}}) {
        SCOPED_TRACE(path);
        Request req;
        req.method = "POST";
        req.path = path;
        // With no Content-Length there is no size the gate could refuse, so the request passes and
        // the limit has to be applied while the body is read.
        req.headers = {{"Host", "127.0.0.1:8411"}, {"Transfer-Encoding", "chunked"}};
        Response res;
        // Starts at 0, which no row expects, so a gate that left it unset would fail here.
        size_t bodyLimit = 0;
        EXPECT_TRUE(PassGate(policy, GateLimits{100, 5000}, "", req, res, bodyLimit));
        EXPECT_EQ(bodyLimit, limit);
    }
}

// `found` keeps two results apart: "" is a parameter given with an empty value, nullopt one that
// is missing or cannot be read.
struct ParamCase {
    const char* value;
    const char* name;
    std::optional<std::string> found;
};

// Parameters as a form's parts and a Content-Type carry them: quoted strings keep what is inside
// their quotes (a ';', an escaped quote), tokens end at the next ';'.
TEST(BridgeHttp, HeaderParametersAreReadWithTheirQuoting) {
    // In the second row a plain split at ';' would find "evil.bin" inside the quoted name; the
    // right answer is "up.bin". Inside quotes a backslash stands for the character after it, so
    // a\"b\\c is read as a"b\c. Names ignore letter case and blanks around '='. "filename*" is
    // another name, not a spelling of "filename". Damage before the wanted parameter, as in
    // name="f" x, makes the search give up rather than skip ahead.
    const std::vector<ParamCase> cases = {
        {R"(form-data; name="f"; filename="x;y")", "filename", "x;y"},
        {R"(form-data; name="f;filename=evil.bin"; filename="up.bin")", "filename", "up.bin"},
        {R"(form-data; name="f"; filename="a\"b\\c")", "filename", "a\"b\\c"},
        {R"(form-data; name="f"; filename="")", "filename", ""},
        {R"(form-data; name="f"; FILENAME = "x.bin" )", "filename", "x.bin"},
        {R"(form-data; name="f")", "filename", std::nullopt},
        {R"(form-data; name="f"; filename*=UTF-8''x.bin)", "filename", std::nullopt},
        {R"(form-data; name="f"; filename="x)", "filename", std::nullopt},
        {R"(form-data; name="f" x; filename="y")", "filename", std::nullopt},
        {"multipart/form-data; boundary=----WebKitFormBoundary7MA4", "boundary",
         "----WebKitFormBoundary7MA4"},
        {R"(multipart/form-data; boundary="a b;c")", "boundary", "a b;c"},
        {"multipart/form-data;boundary=x=y/z;charset=utf-8", "boundary", "x=y/z"},
        {"multipart/form-data; charset=utf-8", "boundary", std::nullopt},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FindHeaderParam(c.value, c.name), c.found);
    }
    // FindHeaderParam gives nullopt for a missing parameter and for a damaged header alike;
    // HeaderParamsWellFormed is what tells the two apart. The four forms are an unclosed quote, an
    // empty name, a name without '=' and text directly after a closing quote.
    for (const char* malformed : {R"(form-data; filename="x)", R"(form-data; ="x")",
                                  R"(form-data; name)", R"(form-data; name="f"x)"}) {
        EXPECT_FALSE(HeaderParamsWellFormed(malformed)) << malformed;
    }
    // An empty parameter between two semicolons is tolerated, and the ';' inside the quotes does
    // not end the value.
    EXPECT_TRUE(HeaderParamsWellFormed(R"(form-data; name="f";; filename="a;b")"));
}

// `version` is the HTTP version as two digits: 11 for HTTP/1.1 and 10 for HTTP/1.0.
struct FramingCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned version;
    int status;  // 0: the body can be read
};

// Only chunked, once and last, in HTTP/1.1 and without Content-Length, frames a body the bridge
// can read; an unknown coding is not implemented, the rest cannot be framed at all.
TEST(BridgeHttp, OnlyChunkedOnceAndLastFramesABody) {
    // 501 goes to bodies whose end could be found, because chunked comes last, but which have a
    // further coding underneath; "identity" counts as such a coding too. 400 goes to those whose
    // end is unclear: no chunked at the end, chunked twice, or a length beside the coding. Two
    // Transfer-Encoding headers are read as one list in their order, whatever the case of their
    // names, so gzip and then chunked gives 501 in both spellings.
    const std::vector<FramingCase> cases = {
        {"no body coding", {{"Content-Length", "5"}}, 11, 0},
        {"chunked", {{"Transfer-Encoding", "chunked"}}, 11, 0},
        {"chunked in other letters", {{"Transfer-Encoding", " Chunked "}}, 11, 0},
        {"gzip then chunked", {{"Transfer-Encoding", "gzip, chunked"}}, 11, 501},
        {"gzip then chunked in two headers",
         {{"Transfer-Encoding", "gzip"}, {"transfer-encoding", "chunked"}},
         11,
         501},
        {"identity then chunked", {{"Transfer-Encoding", "identity,chunked"}}, 11, 501},
        {"gzip alone", {{"Transfer-Encoding", "gzip"}}, 11, 400},
        {"chunked then gzip", {{"Transfer-Encoding", "chunked, gzip"}}, 11, 400},
        {"chunked twice", {{"Transfer-Encoding", "chunked, chunked"}}, 11, 400},
        {"gzip beside a length", {{"Transfer-Encoding", "gzip"}, {"Content-Length", "5"}}, 11, 400},
        {"chunked beside a length",
         {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}},
         11,
         400},
        {"an empty coding", {{"Transfer-Encoding", ""}}, 11, 400},
        {"chunked in HTTP/1.0", {{"Transfer-Encoding", "chunked"}}, 10, 400},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.what);
        Request req;
        req.headers = c.headers;
        const auto refusal = BodyFramingRefusal(req, c.version);
        // No refusal is folded to 0, the table's value for a body that can be read.
        EXPECT_EQ(refusal ? refusal->status : 0, c.status);
        if (refusal) {
            EXPECT_FALSE(refusal->reason.empty());
        }
    }
    Request req;
    req.headers = {{"Transfer-Encoding", "gzip, chunked"}};
    // The reason names the coding that is not supported, so that the sender can tell what to leave
    // out.
    EXPECT_NE(BodyFramingRefusal(req, 11)->reason.find("gzip"), std::string::npos);
}

// Nesting a call needs two levels of; anything much deeper is refused before a value is built,
// and a value nested deep however it was made is never copied on the way to the call.
TEST(BridgeCallJson, DepthIsBoundedWhereTheValueIsParsedAndNeverCopied) {
    // `head` opens an object and leaves its last value to the brackets; the final "}" closes that
    // object. The object is a level itself: kMaxJsonDepth - 1 arrays inside it just reach the
    // limit, 1 + 63 = 64, and kMaxJsonDepth arrays exceed it by one.
    const auto nested = [](const std::string& head, int depth) {
        return head + std::string(static_cast<size_t>(depth), '[') +
               std::string(static_cast<size_t>(depth), ']') + "}";
    };
    std::string error;
    EXPECT_TRUE(ParseCallJson(R"({"member":"getEDS","args":[44,1]})", error)) << error;
    EXPECT_TRUE(ParseCallJson(nested(R"({"member":"Timeout","set":)", kMaxJsonDepth - 1), error))
        << error;
    // The brackets are balanced, so depth is the sole reason for refusal. One text is a single
    // level too deep; the others are so deep that code recursing once per level could run out of
    // stack. The last has no object around it, so the count cannot depend on the call's shape.
    for (const std::string& deep : {nested(R"({"member":"Timeout","set":)", kMaxJsonDepth),
                                    nested(R"({"member":"Timeout","set":)", 300000),
                                    nested(R"({"member":"Connect","args":)", 300000),
                                    std::string(300000, '[') + std::string(300000, ']')}) {
        // Cleared for each text, or the message of the round before could satisfy the comparison.
        error.clear();
        EXPECT_FALSE(ParseCallJson(deep, error));
        EXPECT_EQ(error, "the request is nested deeper than 64 levels");
    }
    // Cut short, empty, followed by more text, and with a trailing comma: these get the syntax
    // message, never the one about depth.
    for (const char* malformed : {R"({"member": )", "", "{} x", "[1,]"}) {
        error.clear();
        EXPECT_FALSE(ParseCallJson(malformed, error)) << malformed;
        EXPECT_EQ(error, "the request is not well-formed JSON");
    }

    // Builds the value from the inside out without the parser, which would refuse it. Each level
    // is moved into the next; a copy would walk everything built so far, again at every level, and
    // copying in nlohmann::json recurses with the depth.
    const auto deep = [] {
        nlohmann::json value = nlohmann::json::array();
        for (int i = 0; i < 300000; ++i) {
            nlohmann::json outer = nlohmann::json::array();
            outer.push_back(std::move(value));
            value = std::move(outer);
        }
        return value;
    };
    nlohmann::json write = nlohmann::json::object();
    write["member"] = "Timeout";
    write["set"] = deep();
    nlohmann::json call = nlohmann::json::object();
    call["member"] = "Connect";
    call["args"] = nlohmann::json::array();
    call["args"].push_back(deep());
    // Pointers, because a braced list of the values themselves would copy them, and that is the
    // very thing these values are too deep for.
    for (const nlohmann::json* body : {&write, &call}) {
        // The result is a variant whose string alternative is a refusal. Both values have the
        // wrong type for their place, and the parser has to say so without copying them into a
        // call first.
        const auto parsed = ParseCallRequest(*body);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_NE(std::get<std::string>(parsed).find("must be"), std::string::npos)
            << std::get<std::string>(parsed);
    }
}

// Gives each test a temporary folder of its own, `base`. Tests put the bridge's folder below it,
// which leaves room beside that folder for files that must stay untouched.
class FilesFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "prnctrl-files-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so it needs a string that may be
        // changed, and `pattern` holds the real path afterwards.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        base = pattern;
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the links these tests
    // make, to /dev/zero for one, do not lead the cleanup elsewhere.
    void TearDown() override { std::filesystem::remove_all(base); }
    std::filesystem::path base;
};

TEST_F(FilesFolderTest, RelativeNamesInsideTheFolderOnly) {
    const FilesFolder folder(base / "files");
    std::string error;
    ASSERT_TRUE(folder.Create(error)) << error;
    // The folder holds the key, so Create has to leave it with mode 0700.
    EXPECT_EQ(std::filesystem::status(folder.root()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // "..a" and "a..b" contain two dots but no component that is "..", so a search for the text
    // ".." would refuse them wrongly. None of these files exists yet: Resolve has to work for
    // names about to be written.
    for (const char* good : {"a.log", "fw/new.mot", "caf\xC3\xA9.cfg", "..a", "a..b"}) {
        EXPECT_EQ(folder.Resolve(good, error), folder.root() / good) << good << ": " << error;
    }
    // The length is given because the constructor would otherwise stop at the zero byte and make
    // plain "a".
    const std::string withNul("a\0b", 3);
    // "a/../../b" goes down one level and up two, ending beside the folder. "./a", "a//b" and "a/"
    // would stay inside, yet are refused as second spellings of a name. The backslash and "C:a"
    // are path syntax on Windows.
    for (const std::string& bad :
         {std::string(""), std::string("/etc/passwd"), std::string(".."), std::string("../a"),
          std::string("a/../../b"), std::string("./a"), std::string("a//b"), std::string("a/"),
          std::string("a\\b"), std::string("C:a"), withNul}) {
        error.clear();
        EXPECT_FALSE(folder.Resolve(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // A link inside the folder that leads out of it.
    std::filesystem::create_directory_symlink(base, folder.root() / "out");
    // The name itself is in order; that it leads to `base`, above the folder, shows only once the
    // link is followed. Checking the text of a name is therefore not enough.
    EXPECT_FALSE(folder.Resolve("out/x", error));
    EXPECT_NE(error.find("leads out"), std::string::npos);
}

// The key lives in the folder, but no name reaches it: not its own, not in other letter case,
// not through a link.
TEST_F(FilesFolderTest, NoNameReachesTheKey) {
    const FilesFolder folder(base / "files");
    std::string error;
    ASSERT_TRUE(folder.Create(error)) << error;
    const auto key = LoadOrMakeKey(folder, error);
    ASSERT_TRUE(key) << error;
    EXPECT_EQ(key->size(), 64u);
    // The first call made the key and its file; the second has to read that file and give the same
    // key instead of making another.
    EXPECT_EQ(LoadOrMakeKey(folder, error), key) << "kept across serves";
    const auto keyFile = folder.root() / FilesFolder::kKeyFile;
    EXPECT_EQ(std::filesystem::status(keyFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // This link stays inside the folder, so the check for names that lead out does not catch it.
    // Resolve has to notice that its target is the key file.
    std::filesystem::create_symlink(keyFile, folder.root() / "innocent.log");
    // On a file system that ignores letter case, ".SERVE-KEY" opens the same file, so the
    // comparison must ignore case as well.
    for (const std::string& name : {std::string(FilesFolder::kKeyFile), std::string(".SERVE-KEY"),
                                    std::string("innocent.log")}) {
        error.clear();
        EXPECT_FALSE(folder.Resolve(name, error)) << name;
        EXPECT_NE(error.find("key"), std::string::npos) << name << ": " << error;
    }
    // Another folder gets a key of its own.
    const FilesFolder second(base / "second");
    ASSERT_TRUE(second.Create(error));
    EXPECT_NE(LoadOrMakeKey(second, error), key);
}

namespace fs = std::filesystem;

// Reads the whole file byte for byte. A file that cannot be opened gives "", the same as an empty
// one.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes the mode of the path itself and not of a link's target. The mask perms::all is 0777, so
// the sticky and set-id bits are dropped from the result.
fs::perms Mode(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

// A folder given with --files is made its owner's alone, also when it was there already.
TEST_F(FilesFolderTest, AnExistingFolderBecomesItsOwnersAlone) {
    fs::create_directory(base / "shared");
    // Set separately because the umask takes bits away from the mode a new directory gets; the
    // test needs the full 0777 to show that Create narrows it.
    fs::permissions(base / "shared", fs::perms::all, fs::perm_options::replace);
    const FilesFolder folder(base / "shared");
    std::string error;
    ASSERT_TRUE(folder.Create(error)) << error;
    EXPECT_EQ(Mode(folder.root()), fs::perms::owner_all);
    // Not a folder, or a folder shared by all such as /tmp: refused, and left as it was.
    std::ofstream(base / "plain") << "x";
    EXPECT_FALSE(FilesFolder(base / "plain").Create(error));
    fs::create_directory(base / "sticky");
    // Mode 01777, as /tmp has it. The sticky bit is what sets this folder apart from the one
    // above, which Create takes over and narrows.
    fs::permissions(base / "sticky", fs::perms::all | fs::perms::sticky_bit,
                    fs::perm_options::replace);
    error.clear();
    EXPECT_FALSE(FilesFolder(base / "sticky").Create(error));
    EXPECT_NE(error.find("shared by all"), std::string::npos) << error;
    // Mode leaves the sticky bit out, so this compares the 0777 part, which narrowing would have
    // changed.
    EXPECT_EQ(Mode(base / "sticky"), fs::perms::all);
}

// What may be at the key's place, and what the bridge does with it: a key file that others could
// have read or put there is refused with the way to mend it, and nothing outside the folder is
// followed, read or written.
struct KeyFileCase {
    const char* what;
    // Prepares the folder before the key is asked for. `outside` is only a path beside the folder;
    // nothing is there unless the case creates it.
    std::function<void(const fs::path& folder, const fs::path& outside)> make;
    const char* says;  // in the refusal; null: a key is made or read
};

TEST_F(FilesFolderTest, KeyFilesThatOthersCouldReadOrPlaceAreRefused) {
    // Well formed, so that where a case plants it, the file's mode or kind is the reason for
    // refusal and not its text.
    const std::string key(64, 'a');
    const std::vector<KeyFileCase> cases = {
        {"a key file others may read",
         [&](const fs::path& f, const fs::path&) {
             std::ofstream(f / ".serve-key") << key << "\n";
             fs::permissions(f / ".serve-key", fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
         },
         "chmod 600"},
        {"a key file others may write",
         [&](const fs::path& f, const fs::path&) {
             std::ofstream(f / ".serve-key") << key << "\n";
             // Owner read and write make 0600 and write for others adds 0002, which gives the 0602
             // that the message has to show.
             fs::permissions(f / ".serve-key", fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::others_write);
         },
         "(mode 0602)"},
        {"a link to a key outside the folder",
         [&](const fs::path& f, const fs::path& out) {
             // The target is a valid key with mode 0600, so nothing but the link itself can be the
             // reason for refusal.
             std::ofstream(out) << key << "\n";
             fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
             fs::create_symlink(out, f / ".serve-key");
         },
         "is a symbolic link; remove it"},
        {"a link to /dev/zero",
         [](const fs::path& f, const fs::path&) {
             fs::create_symlink("/dev/zero", f / ".serve-key");
         },
         "is a symbolic link"},
        {"a FIFO",
         [](const fs::path& f, const fs::path&) { mkfifo((f / ".serve-key").c_str(), 0600); },
         "is not a regular file"},
        {"a folder",
         [](const fs::path& f, const fs::path&) { fs::create_directory(f / ".serve-key"); },
         "is not a regular file"},
        {"a key file far too large",
         [](const fs::path& f, const fs::path&) {
             // A key file is 64 characters and a newline, 65 bytes. This one has 100000 of a
             // character that keys may contain, so the size has to be what stops it.
             std::ofstream(f / ".serve-key") << std::string(100000, 'a');
             fs::permissions(f / ".serve-key", fs::perms::owner_read | fs::perms::owner_write,
                             fs::perm_options::replace);
         },
         "larger than a key file"},
        {"the new key's file is a link out of the folder",
         [](const fs::path& f, const fs::path& out) {
             // A new key is first written to ".serve-key.new". Opened through this link, that
             // would overwrite "victim" and could change its mode; the link has to go and the key
             // be made in a file of the folder's own.
             std::ofstream(out) << "victim";
             fs::permissions(out, fs::perms::all, fs::perm_options::replace);
             fs::create_symlink(out, f / ".serve-key.new");
         },
         nullptr},
        {"a key file of the owner's that holds no key",
         [](const fs::path& f, const fs::path&) {
             // The owner and the mode are right and only the content is no key, so there is
             // nothing for the user to mend: a new key takes the file's place.
             std::ofstream(f / ".serve-key") << "half a key";
             fs::permissions(f / ".serve-key", fs::perms::owner_read | fs::perms::owner_write,
                             fs::perm_options::replace);
         },
         nullptr},
    };
    // Numbers the folder and the outside path of a case alike; the increment comes with the second
    // use, so the first case gets "case0" and "victim0".
    int n = 0;
    for (const KeyFileCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = base / ("case" + std::to_string(n));
        const fs::path outside = base / ("victim" + std::to_string(n++));
        const FilesFolder folder(root);
        std::string error;
        ASSERT_TRUE(folder.Create(error)) << error;
        c.make(root, outside);
        // The state to compare with is taken after `make` has run and before the key is asked for,
        // so a later difference can come only from LoadOrMakeKey.
        const bool hadOutside = fs::exists(fs::symlink_status(outside));
        const std::string outsideBefore = hadOutside ? FileText(outside) : "";
        const fs::perms outsideMode = hadOutside ? Mode(outside) : fs::perms::none;
        // A FIFO must not hold the read: it is given up on, and let go, after a while.
        auto read = std::async(std::launch::async, [&] { return LoadOrMakeKey(folder, error); });
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Opening a FIFO for reading waits until someone opens it for writing. This open lets
            // such a reader go, and the close gives it the end of the file; without it, get()
            // below would never return. O_NONBLOCK makes the open fail instead of waiting when
            // nobody is reading.
            const int fd = open((root / ".serve-key").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            ADD_FAILURE() << "the key's read waits";
        }
        // Waiting for the result also orders the threads: `error` is written by the other one and
        // may be read from here on.
        const std::optional<std::string> got = read.get();
        if (c.says) {
            EXPECT_FALSE(got) << "taken: " << got.value_or("");
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            // The message has to give the full path, since the user is expected to remove or
            // change that file.
            EXPECT_NE(error.find((root / ".serve-key").string()), std::string::npos) << error;
        } else {
            ASSERT_TRUE(got) << error;
            EXPECT_EQ(got->size(), 64u);
            EXPECT_NE(*got, key);
            // symlink_status looks at the entry itself, so a link to a regular file would fail
            // here.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / ".serve-key")));
            EXPECT_EQ(Mode(root / ".serve-key"), fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(FileText(root / ".serve-key"), *got + "\n");
            // The file used while making the key must be gone, whether the bridge made it or it
            // was the planted link.
            EXPECT_FALSE(fs::exists(fs::symlink_status(root / ".serve-key.new")));
        }
        if (hadOutside) {
            EXPECT_EQ(FileText(outside), outsideBefore) << "a file outside the folder changed";
            EXPECT_EQ(Mode(outside), outsideMode) << "a file outside the folder changed mode";
        }
    }
}

// A key file of another user is refused, though its mode is its owner's alone.
TEST_F(FilesFolderTest, AKeyFileOfAnotherUserIsRefused) {
    const FilesFolder folder(base / "files");
    std::string error;
    ASSERT_TRUE(folder.Create(error)) << error;
    const fs::path keyFile = folder.root() / FilesFolder::kKeyFile;
    std::ofstream(keyFile) << std::string(64, 'b') << "\n";
    // The content and the mode are those of a good key file, which leaves the owner as the sole
    // reason for refusal.
    fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    // Giving a file away normally takes root, so the test is skipped for ordinary users. A group
    // of -1 leaves the group as it is.
    if (chown(keyFile.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "cannot give a file to another user here";
    }
    EXPECT_FALSE(LoadOrMakeKey(folder, error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
}

// Bridges that start at once on a folder without a key all take the same one.
TEST_F(FilesFolderTest, BridgesStartingAtOnceAgreeOnTheKey) {
    const FilesFolder folder(base / "files");
    std::string error;
    ASSERT_TRUE(folder.Create(error)) << error;
    // Sized before the threads start: each writes through a reference to its own element, and a
    // vector that grew would leave those references dangling.
    std::vector<std::optional<std::string>> keys(8);
    std::vector<std::thread> starts;
    for (auto& k : keys) {
        starts.emplace_back([&folder, &k] {
            // Each thread has its own message, since writing to a shared string from several
            // threads would be a data race.
            std::string why;
            k = LoadOrMakeKey(folder, why);
        });
    }
    for (auto& t : starts) t.join();
    // Checked first because eight empty results would also equal one another, and *keys[0] below
    // needs a value.
    ASSERT_TRUE(keys[0]);
    for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
    // Agreeing in memory is not enough: the file must hold that same key, or the next start would
    // read a different one.
    EXPECT_EQ(FileText(folder.root() / FilesFolder::kKeyFile), *keys[0] + "\n");
}

// A new key's file left behind by a bridge that ended while it made it is removed, and the key
// is made after all.
TEST_F(FilesFolderTest, ANewKeyFileLeftBehindIsReplaced) {
    const FilesFolder folder(base / "files");
    std::string error;
    ASSERT_TRUE(folder.Create(error)) << error;
    // Stands for a start that broke off halfway. Its text must not end up in the key file, nor may
    // its presence keep a new key from being made.
    std::ofstream(folder.root() / ".serve-key.new") << "half";
    const auto key = LoadOrMakeKey(folder, error);
    ASSERT_TRUE(key) << error;
    EXPECT_EQ(FileText(folder.root() / FilesFolder::kKeyFile), *key + "\n");
    EXPECT_FALSE(fs::exists(folder.root() / ".serve-key.new"));
}

// The hub keeps the last 3 events, numbered from 1. After five, 3, 4 and 5 are left; a stream that
// has seen up to 0 missed 1 and 2, so it gets "lost" with a count of 2 and then the three that
// remain, 4 entries in all.
TEST(BridgeEventHub, StreamsResumeWhereTheyLeftOffAndCountWhatTheyMissed) {
    EventHub hub(3);
    // With nothing published, Next waits out its time and returns an empty list; that is no error
    // and no end of the stream.
    EXPECT_TRUE(hub.Next(0, std::chrono::milliseconds(1)).empty());
    for (int i = 1; i <= 5; ++i) hub.Publish("n", std::to_string(i));
    const auto events = hub.Next(0, std::chrono::milliseconds(1));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, "lost");
    EXPECT_EQ(events[0].data, "{\"count\":2}");
    EXPECT_EQ(events[1].data, "3");
    EXPECT_EQ(events[3].id, 5u);
    // After event 4 only event 5 is new, and as nothing in between was dropped, no "lost" entry
    // comes before it.
    EXPECT_EQ(hub.Next(4, std::chrono::milliseconds(1)).size(), 1u);
    hub.Stop();
    // Events are still kept and the wait is an hour, yet a stopped hub returns empty at once.
    // Otherwise an open event stream could hold up the end of the bridge, and this test would
    // hang.
    EXPECT_TRUE(hub.Next(0, std::chrono::hours(1)).empty());
}

}  // namespace
}  // namespace prnctrl::web
