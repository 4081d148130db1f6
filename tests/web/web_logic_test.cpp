// The bridge's pure parts: which hosts, origins and file names it takes, the gate before its
// routes, and its event list.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <unistd.h>

#include "web/event_hub.h"
#include "web/files_folder.h"
#include "web/gate.h"
#include "web/origin_policy.h"

namespace prnctrl::web {
namespace {

// Checks the bridge's decisions by direct calls, with no socket or server process. OriginPolicy
// judges the Host and Origin values, and PassGate applies it together with the size limits to a
// request, filling in the response when it refuses or answers by itself. FilesFolder turns a
// client's file name into a path under its root or gives a reason for refusing. EventHub hands out
// published events by id, so a reader can continue from the last one it saw.
TEST(BridgeOriginPolicy, HostsAndOrigins) {
    // The named origin has a capital T and is matched below in lower case, as browsers send host
    // names.
    const OriginPolicy policy(8411, {"https://Tools.example.com"});
    for (const char* host : {"127.0.0.1:8411", "localhost:8411", "LOCALHOST:8411", "[::1]:8411"}) {
        EXPECT_TRUE(policy.IsAllowedHost(host)) << host;
    }
    // The whole value has to match, port included: a missing port, a neighbouring port, another
    // loopback address or a name that merely begins with localhost is refused.
    for (const char* host : {"", "127.0.0.1", "127.0.0.1:8412", "evil.example:8411", "127.0.0.2:8411",
                             "localhost.evil.example:8411", "0.0.0.0:8411"}) {
        EXPECT_FALSE(policy.IsAllowedHost(host)) << host;
    }
    for (const char* origin : {"http://127.0.0.1:8411", "http://localhost:8411", "http://[::1]:8411",
                               "https://tools.example.com"}) {
        EXPECT_TRUE(policy.IsAllowedOrigin(origin)) << origin;
    }
    // Near misses: the wrong scheme, a slash at the end, no port, and a default port written out.
    // Browsers leave the default port out of an Origin, so ":443" is not the same text.
    for (const char* origin : {"null", "", "https://127.0.0.1:8411", "http://127.0.0.1:8411/",
                               "http://localhost", "https://tools.example.com:443", "https://evil.example"}) {
        EXPECT_FALSE(policy.IsAllowedOrigin(origin)) << origin;
    }
    // The argument is the Sec-Fetch-Site value. Empty stands for a client that sends no such
    // header, as command-line tools do.
    EXPECT_TRUE(OriginPolicy::IsAllowedWithoutOrigin(""));
    EXPECT_TRUE(OriginPolicy::IsAllowedWithoutOrigin("same-origin"));
    EXPECT_FALSE(OriginPolicy::IsAllowedWithoutOrigin("cross-site"));
    // Same-site is not enough: a page on another port of the same host counts as same-site too.
    EXPECT_FALSE(OriginPolicy::IsAllowedWithoutOrigin("same-site"));
}

TEST(BridgeOriginPolicy, AllowOriginValues) {
    std::string error;
    for (const char* good : {"https://tools.example.com", "http://localhost:3000", "http://[::1]:80"}) {
        EXPECT_TRUE(IsValidOrigin(good, error)) << good;
    }
    // An origin is a scheme and host with an optional port, so a wildcard, a missing scheme or
    // host, a path, a query and "null" are all refused, each with a reason.
    for (const char* bad : {"*", "tools.example.com", "https://", "https://a.example/path", "file://x",
                            "https://a.example?x", "null"}) {
        EXPECT_FALSE(IsValidOrigin(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

// One request and what the gate must make of it.
struct GateCase {
    const char* what;
    std::string method;
    std::string path;
    httplib::Headers headers;  // a Host header of the bridge's own unless given
    // True lets the request go on to its route; false means the gate has already completed the
    // response, as a refusal or as the answer to a preflight.
    bool passes;
    // 0 in cases that pass, where the status is left to the route and not compared.
    int status;         // when refused or answered
    std::string allow;  // Access-Control-Allow-Origin, "" for none
};

TEST(BridgeGate, HostOriginAndAnnouncedSizeDecideBeforeAnyRoute) {
    const OriginPolicy policy(8411, {"https://tools.example.com"});
    // 100 bytes for a call, 5000 for an upload or a firmware image.
    const GateLimits limits{100, 5000};
    const std::string own = "http://127.0.0.1:8411";
    const std::string tools = "https://tools.example.com";
    const std::string evil = "https://evil.example";
    // The page and its script need only the right Host, while paths under /api also need an
    // acceptable origin. Limits are inclusive: 100 passes and 101 gets 413. "12abc" must not be
    // read as 12, which would fit, and an empty length is refused in the same way.
    const std::vector<GateCase> cases = {
        {"the page, no origin", "GET", "/", {}, true, 0, ""},
        {"the page, an allowed origin loads it", "GET", "/prnctrl.js", {{"Origin", tools}}, true, 0, tools},
        {"the page, another origin gets it unshared", "GET", "/prnctrl.js", {{"Origin", evil}}, true, 0, ""},
        {"the page through a rebound name", "GET", "/", {{"Host", "rebound.example:8411"}}, false, 403, ""},
        {"the API through another port", "GET", "/api/members", {{"Host", "127.0.0.1:8412"}}, false, 403, ""},
        {"the API, its own origin", "GET", "/api/members", {{"Origin", own}}, true, 0, own},
        {"the API, a named origin", "POST", "/api/call", {{"Origin", tools}}, true, 0, tools},
        {"the API, another origin", "POST", "/api/call", {{"Origin", evil}}, false, 403, ""},
        {"the API, no origin from a tool", "POST", "/api/call", {}, true, 0, ""},
        {"the API, no origin but same-origin", "GET", "/api/events", {{"Sec-Fetch-Site", "same-origin"}}, true, 0, ""},
        {"the API, no origin but same-site", "GET", "/api/events", {{"Sec-Fetch-Site", "same-site"}}, false, 403, ""},
        {"a preflight of an allowed origin", "OPTIONS", "/api/call", {{"Origin", tools}}, false, 204, tools},
        {"a preflight of another origin", "OPTIONS", "/api/call", {{"Origin", evil}}, false, 403, ""},
        {"a call at its limit", "POST", "/api/call", {{"Content-Length", "100"}}, true, 0, ""},
        {"a call over its limit", "POST", "/api/call", {{"Content-Length", "101"}}, false, 413, ""},
        {"an upload over the call limit", "POST", "/api/files", {{"Content-Length", "5000"}}, true, 0, ""},
        {"an upload over its limit", "POST", "/api/files", {{"Content-Length", "5001"}}, false, 413, ""},
        {"a firmware image over its limit", "POST", "/api/firmware", {{"Content-Length", "5001"}}, false, 413, ""},
        {"a length that is no number", "POST", "/api/call", {{"Content-Length", "12abc"}}, false, 413, ""},
        {"an empty length", "POST", "/api/call", {{"Content-Length", ""}}, false, 413, ""},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Request req;
        req.method = c.method;
        req.path = c.path;
        req.headers = c.headers;
        // Headers can hold a name twice, so the default is added only where the case brings no
        // Host of its own.
        if (!req.has_header("Host")) req.headers.emplace("Host", "127.0.0.1:8411");
        httplib::Response res;
        EXPECT_EQ(PassGate(policy, limits, req, res), c.passes);
        if (!c.passes) {
            EXPECT_EQ(res.status, c.status);
        }
        // An absent header reads as "", so this also proves that refused origins get no sharing
        // header.
        EXPECT_EQ(res.get_header_value("Access-Control-Allow-Origin"), c.allow);
        // The answer differs by origin, and Vary keeps a cache from giving one origin's copy to
        // another.
        EXPECT_EQ(res.get_header_value("Vary"), c.allow.empty() ? "" : "Origin");
        EXPECT_EQ(res.get_header_value("X-Content-Type-Options"), "nosniff");
        // A refusal ends the connection, so that a body announced with it is never read.
        EXPECT_EQ(res.get_header_value("Connection"), c.status >= 400 ? "close" : "");
    }
}

TEST(BridgeGate, PreflightsTellWhatMaySendAndPrivateNetworkOnlyWhenAsked) {
    const OriginPolicy policy(8411, {});
    for (const bool asks : {false, true}) {
        SCOPED_TRACE(asks);
        httplib::Request req;
        req.method = "OPTIONS";
        req.path = "/api/call";
        // No origin was named to the policy, so this passes as one of the bridge's own.
        req.headers = {{"Host", "localhost:8411"}, {"Origin", "http://localhost:8411"}};
        if (asks) req.headers.emplace("Access-Control-Request-Private-Network", "true");
        httplib::Response res;
        EXPECT_FALSE(PassGate(policy, GateLimits{1, 1}, req, res));
        EXPECT_EQ(res.status, 204);
        EXPECT_EQ(res.get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
        // Browsers ask before a cross-origin request with a JSON content type, so that header has
        // to be listed.
        EXPECT_EQ(res.get_header_value("Access-Control-Allow-Headers"), "Content-Type");
        EXPECT_EQ(res.get_header_value("Access-Control-Max-Age"), "600");
        // The permission is given only in reply to the request header that asks for it.
        EXPECT_EQ(res.get_header_value("Access-Control-Allow-Private-Network"), asks ? "true" : "");
    }
}

class FilesFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "prnctrl-files-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        base = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(base); }
    std::filesystem::path base;
};

TEST_F(FilesFolderTest, RelativeNamesInsideTheFolderOnly) {
    // The root lies one level below base, which makes base a real folder outside it for the link
    // test below.
    const FilesFolder folder(base / "files");
    std::string error;
    ASSERT_TRUE(folder.Create(error)) << error;
    // Masked to the permission bits: the owner may do everything, group and others nothing.
    EXPECT_EQ(std::filesystem::status(folder.root()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // Two dots count as a step up only when they are the whole component, so "..a" and "a..b" are
    // plain names. "fw/new.mot" resolves although no fw folder was made.
    for (const char* good : {"a.log", "fw/new.mot", "caf\xC3\xA9.cfg", "..a", "a..b"}) {
        EXPECT_EQ(folder.Resolve(good, error), folder.root() / good) << good << ": " << error;
    }
    // The length is needed: without it the string would end at the NUL and be the valid name "a".
    const std::string withNul("a\0b", 3);
    // "./a", "a//b" and "a/" would stay inside but are refused as well, so a file has one
    // spelling. The backslash and "C:" carry a meaning in Windows paths.
    for (const std::string& bad : {std::string(""), std::string("/etc/passwd"), std::string(".."),
                                  std::string("../a"), std::string("a/../../b"), std::string("./a"),
                                  std::string("a//b"), std::string("a/"), std::string("a\\b"),
                                  std::string("C:a"), withNul}) {
        // Emptied so that the check below proves this very call gave a reason.
        error.clear();
        EXPECT_FALSE(folder.Resolve(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // A link inside the folder that leads out of it.
    std::filesystem::create_directory_symlink(base, folder.root() / "out");
    // Nothing in the text of "out/x" is wrong; only following the link shows where it leads.
    EXPECT_FALSE(folder.Resolve("out/x", error));
    EXPECT_NE(error.find("leads out"), std::string::npos);
}

TEST(BridgeEventHub, StreamsResumeWhereTheyLeftOffAndCountWhatTheyMissed) {
    // Keeps the three latest events.
    EventHub hub(3);
    EXPECT_TRUE(hub.Next(0, std::chrono::milliseconds(1)).empty());
    // Ids run from 1 to 5, and events 1 and 2 are pushed out.
    for (int i = 1; i <= 5; ++i) hub.Publish("n", std::to_string(i));
    const auto events = hub.Next(0, std::chrono::milliseconds(1));
    // One notice of the loss, then events 3, 4 and 5.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, "lost");
    EXPECT_EQ(events[0].data, "{\"count\":2}");
    EXPECT_EQ(events[1].data, "3");
    EXPECT_EQ(events[3].id, 5u);
    // The first argument is the last id seen: after 4 only event 5 is left, and nothing was
    // missed.
    EXPECT_EQ(hub.Next(4, std::chrono::milliseconds(1)).size(), 1u);
    hub.Stop();
    // The same call gave four events before the stop. Now it must return empty and at once, not
    // after the hour, or a waiting stream would hold up a shutdown.
    EXPECT_TRUE(hub.Next(0, std::chrono::hours(1)).empty());
}

}  // namespace
}  // namespace prnctrl::web
