// The web bridge against the simulated printers, through a real HTTP client on the loopback.
#include "web/bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/calls.h"
#include "control/module.h"
#include "sim/sim_platform.h"
#include "web/state_events.h"
#include "tests/support/memory_files.h"

namespace prnctrl::web {
namespace {

namespace cli = prnctrl::cli;

using nlohmann::json;
namespace fs = std::filesystem;

std::string Escape(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

fs::path MakeTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "prnctrl-bridge-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = MakeTempFolder();
        ASSERT_FALSE(folder.empty());
        sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
    }
    void TearDown() override {
        if (bridge) bridge->Stop();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void Start(BridgeOptions options = {}) {
        options.port = 0;
        options.files = folder / "files";
        options.statePoll = std::chrono::milliseconds(20);
        bridge = std::make_unique<Bridge>(ctrl, options);
        std::string error;
        ASSERT_TRUE(bridge->Start(error)) << error;
    }
    httplib::Client Client() const {
        httplib::Client c("127.0.0.1", bridge->port());
        c.set_read_timeout(10, 0);
        return c;
    }
    // A call as a page sends it: the status code and the body.
    std::pair<int, json> Call(const json& body, httplib::Headers headers = {}) {
        auto res = Client().Post("/api/call", headers, body.dump(), "application/json");
        if (!res) return {0, json()};
        return {res->status, json::parse(res->body, nullptr, false)};
    }
    uint32_t TimeoutNow() {
        uint32_t t = 0;
        ctrl.get_Timeout(t);
        return t;
    }

    fs::path folder;
    test::MemoryFileSystem logFiles;
    prnsim::SimPlatform sim;
    Module module{sim};
    CPrnCtrl ctrl{module};
    std::unique_ptr<Bridge> bridge;
};

TEST_F(BridgeTest, MembersComeFromTheMemberTableWithTheirDispIds) {
    Start();
    auto res = Client().Get("/api/members");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const json members = json::parse(res->body).at("members");
    std::map<std::string, json> byName;
    for (const json& m : members) byName[m.at("name").get<std::string>() + "/" + m.at("kind").get<std::string>()] = m;
    EXPECT_EQ(byName.at("Connect/method").at("dispid"), 5);
    EXPECT_EQ(byName.at("Connect/method").at("params"),
              json::parse(R"([{"name":"portType","type":"u32"}])"));
    EXPECT_EQ(byName.at("Connect/method").at("result"), "u8");
    EXPECT_EQ(byName.at("Timeout/put").at("dispid"), 2);
    EXPECT_TRUE(byName.at("saveLogFile/method").at("result").is_null());
    for (const json& m : members) EXPECT_NE(m.at("dispid"), 0) << m.dump();
}

TEST_F(BridgeTest, CallsReachThePrinterAndGiveEveryValueForm) {
    Start();
    EXPECT_EQ(Call({{"member", "Connect"}, {"args", {0}}}).second,
              json::parse(R"({"status":"S_OK","result":1})"));
    EXPECT_EQ(Call({{"member", "isConnected"}}).second.at("result"), 1);
    EXPECT_TRUE(Call({{"member", "getPrnInfo"}}).second.at("result").is_string());
    EXPECT_EQ(Call({{"member", "Timeout"}, {"set", 3000}}).second,
              json::parse(R"({"status":"S_OK","result":null})"));
    EXPECT_EQ(Call({{"member", "Timeout"}, {"args", json::array()}}).second.at("result"), 3000);
    EXPECT_EQ(TimeoutNow(), 3000u);
    // A string argument may be null: no string.
    EXPECT_EQ(Call({{"member", "openLogFile"}, {"args", {nullptr}}}).first, 200);
}

struct Refusal {
    const char* what;
    std::string body;
    std::string contentType;
    int status;
    const char* says;
};

TEST_F(BridgeTest, MalformedOrOutOfRangeCallsAreRefusedAndChangeNothing) {
    Start();
    const std::vector<Refusal> cases = {
        {"not JSON", "{\"member\": ", "application/json", 400, "well-formed JSON"},
        {"not an object", "[1]", "application/json", 400, "JSON object"},
        {"no member", "{}", "application/json", 400, "needs"},
        {"unknown member", R"({"member":"Conect","args":[1]})", "application/json", 400, "unknown member 'Conect'"},
        {"letter case", R"({"member":"timeout"})", "application/json", 400, "did you mean 'Timeout'"},
        {"too few", R"({"member":"Connect","args":[]})", "application/json", 400, "takes 1 argument (portType: u32), 0 given"},
        {"too many", R"({"member":"Timeout","args":[1]})", "application/json", 400, "takes 0 arguments"},
        {"wider than u8", R"({"member":"LPTPortIdx","set":256})", "application/json", 400, "out of range"},
        {"negative u32", R"({"member":"Timeout","set":-1})", "application/json", 400, "out of range"},
        {"beyond u32", R"({"member":"Timeout","set":4294967296})", "application/json", 400, "out of range"},
        {"a fraction", R"({"member":"Timeout","set":1.5})", "application/json", 400, "must be"},
        {"a boolean", R"({"member":"Timeout","set":true})", "application/json", 400, "must be"},
        {"a number for a string", R"({"member":"openLogFile","args":[5]})", "application/json", 400, "string or null"},
        {"args and set", R"({"member":"Timeout","set":1,"args":[]})", "application/json", 400, "not both"},
        {"unknown field", R"({"member":"Timeout","sett":1})", "application/json", 400, "unknown field"},
        {"write of a method", R"({"member":"Connect","set":1})", "application/json", 400, "cannot be written"},
        {"not JSON content", R"({"member":"Timeout","set":1})", "text/plain", 415, "application/json"},
        {"a dialog member", R"({"member":"Export","args":["000",3]})", "application/json", 400, "file dialog"},
        {"path out of the folder", R"({"member":"openLogFile","args":["../x.log"]})", "application/json", 400, "may not hold"},
        {"absolute path", R"({"member":"openLogFile","args":["/tmp/x.log"]})", "application/json", 400, "absolute"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = Client().Post("/api/call", c.body, c.contentType.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_NE(res->body.find(c.says), std::string::npos) << res->body;
    }
    EXPECT_EQ(TimeoutNow(), 5000u);
    EXPECT_FALSE(module.TheLogFile.HasBuffer());
}

TEST_F(BridgeTest, OnlyItsOwnOriginsAndLoopbackHostsReachTheApi) {
    BridgeOptions options;
    options.allowOrigins = {"https://tools.example.com"};
    Start(options);
    const std::string port = std::to_string(bridge->port());
    const json write = {{"member", "Timeout"}, {"set", 1234}};
    struct Case {
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {{{"Origin", "https://evil.example"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Origin", "http://127.0.0.1:" + port + ".evil.example"}}, 403},
        {{{"Sec-Fetch-Site", "cross-site"}}, 403},
        {{{"Host", "rebound.example:" + port}}, 403},
        {{{"Host", "127.0.0.1:1"}}, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers.begin()->second);
        auto [status, body] = Call(write, c.headers);
        EXPECT_EQ(status, c.status);
    }
    EXPECT_EQ(TimeoutNow(), 5000u);

    for (const std::string& origin : {"http://127.0.0.1:" + port, "http://localhost:" + port,
                                     std::string("https://tools.example.com")}) {
        SCOPED_TRACE(origin);
        auto res = Client().Post("/api/call", {{"Origin", origin}}, write.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), origin);
    }
    EXPECT_EQ(TimeoutNow(), 1234u);
}

TEST_F(BridgeTest, PreflightsAnswerAllowedOriginsOnlyWithThePrivateNetworkHeader) {
    BridgeOptions options;
    options.allowOrigins = {"https://tools.example.com"};
    Start(options);
    httplib::Headers ask = {{"Access-Control-Request-Method", "POST"},
                            {"Access-Control-Request-Headers", "content-type"},
                            {"Access-Control-Request-Private-Network", "true"}};
    auto allowed = ask;
    allowed.emplace("Origin", "https://tools.example.com");
    auto res = Client().Options("/api/call", allowed);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "https://tools.example.com");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Private-Network"), "true");
    EXPECT_NE(res->get_header_value("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);

    auto refused = ask;
    refused.emplace("Origin", "https://evil.example");
    res = Client().Options("/api/call", refused);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Private-Network"));
}

// The head of a request alone, as a client that announces a body sends it first: the bridge
// answers from the announced length, before any of the body is read.
std::string AnswerToHead(uint16_t port, const std::string& head) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

TEST_F(BridgeTest, BodiesOverTheirLimitGet413BeforeTheyAreRead) {
    BridgeOptions options;
    options.maxUpload = 4096;
    Start(options);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n";
    EXPECT_EQ(AnswerToHead(bridge->port(), "POST /api/call HTTP/1.1\r\n" + host +
                                               "Content-Type: application/json\r\n"
                                               "Content-Length: 1048577\r\n\r\n")
                  .rfind("HTTP/1.1 413", 0),
              0u);
    EXPECT_EQ(AnswerToHead(bridge->port(), "POST /api/files?name=big.mot HTTP/1.1\r\n" + host +
                                               "Content-Length: 4097\r\n\r\n")
                  .rfind("HTTP/1.1 413", 0),
              0u);
    EXPECT_FALSE(fs::exists(bridge->files().root() / "big.mot"));
    auto res = Client().Post("/api/files?name=fits.mot", std::string(4096, 'S'), "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(BridgeTest, UploadsLandInTheFilesFolderAndFileMembersSeeOnlyThatFolder) {
    Start();
    auto res = Client().Post("/api/files?name=fw.mot", std::string(1000, 'S'), "application/octet-stream");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json::parse(res->body), json::parse(R"({"name":"fw.mot","size":1000})"));
    EXPECT_EQ(fs::file_size(bridge->files().root() / "fw.mot"), 1000u);
    res = Client().Get("/api/files?name=fw.mot");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, std::string(1000, 'S'));
    for (const char* name : {"../fw.mot", "/etc/passwd", "a\\b", ""}) {
        SCOPED_TRACE(name);
        res = Client().Post(std::string("/api/files?name=") + Escape(name), "x",
                            "application/octet-stream");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
    }
}

// Reads an event stream until `until` has been seen or the time is up.
class EventReader {
public:
    EventReader(uint16_t port, std::string until) : until_(std::move(until)) {
        thread_ = std::thread([this, port] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(5, 0);
            c.Get("/api/events", [this](const char* data, size_t n) {
                std::lock_guard<std::mutex> g(lock_);
                text_.append(data, n);
                return text_.find(until_) == std::string::npos;
            });
            ended_ = true;
        });
    }
    ~EventReader() { thread_.join(); }
    std::string Text() {
        std::lock_guard<std::mutex> g(lock_);
        return text_;
    }
    bool WaitFor(const std::string& what) {
        for (int i = 0; i < 500; ++i) {
            if (Text().find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::atomic<bool> ended_{false};

private:
    std::string until_;
    std::mutex lock_;
    std::string text_;
    std::thread thread_;
};

TEST_F(BridgeTest, EventStreamCarriesLinkChangesAndNewRecords) {
    Start();
    EventReader reader(bridge->port(), "never");
    ASSERT_TRUE(reader.WaitFor("event: hello"));
    Call({{"member", "openLogFile"}, {"args", {"bridge.log"}}});
    Call({{"member", "Connect"}, {"args", {0}}});
    EXPECT_TRUE(reader.WaitFor("event: connection\ndata: {\"isConnected\":1}"));
    EXPECT_TRUE(reader.WaitFor("Connect device"));
    // A new USB identifier ends the connection.
    Call({{"member", "PID"}, {"set", 0x1234}});
    EXPECT_TRUE(reader.WaitFor("{\"isConnected\":0}")) << reader.Text();
    bridge->Stop();
}

// The call route and the watcher both look at the link after what they ran; a change is told
// once, whoever sees it first, and a link that was up before the bridge started is no change.
TEST_F(BridgeTest, EachLinkChangeIsPublishedOnceWhoeverLooks) {
    EventHub hub;
    StateEvents state(ctrl, hub);
    uint8_t result = 0;
    ASSERT_EQ(ctrl.Connect(0, result), kSOk);
    ASSERT_EQ(result, 1);
    state.Begin();
    state.CheckConnection();
    EXPECT_EQ(hub.LastId(), 0u);
    ctrl.put_PID(0x1234);  // a new USB identifier ends the connection
    state.CheckConnection();
    state.CheckConnection();
    ASSERT_EQ(ctrl.Connect(0, result), kSOk);
    state.CheckConnection();
    state.CheckConnection();
    std::vector<std::string> told;
    for (const Event& e : hub.Next(0, std::chrono::milliseconds(1))) told.push_back(e.type + " " + e.data);
    EXPECT_EQ(told, (std::vector<std::string>{"connection {\"isConnected\":0}",
                                              "connection {\"isConnected\":1}"}));
}

TEST_F(BridgeTest, LogEventsCarryEachByteAsOneCharacter) {
    EventHub hub;
    StateEvents state(ctrl, hub);
    state.PublishLog(std::string_view("A\xE9\x7F\x80\xFF", 5));
    const auto events = hub.Next(0, std::chrono::milliseconds(1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "log");
    EXPECT_EQ(json::parse(events[0].data).at("text"), "A\xC3\xA9\x7F\xC2\x80\xC3\xBF");
}

TEST_F(BridgeTest, FirmwareUploadStartsTheUpdateAndItsProgressArrivesAsEvents) {
    if (!cli::FindMember("updateVersion", false)) GTEST_SKIP() << "built without the update";
    Start();
    EventReader reader(bridge->port(), "never");
    ASSERT_TRUE(reader.WaitFor("event: hello"));
    ASSERT_EQ(Call({{"member", "Connect"}, {"args", {0}}}).second.at("result"), 1);
    std::string image;
    for (int i = 0; i < 200; ++i) image += "S1130000000102030405060708090A0B0C0D0E0F74\n";
    auto res = Client().Post("/api/firmware?name=fw.mot", image, "application/octet-stream");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const json answer = json::parse(res->body);
    EXPECT_EQ(answer.at("status"), "S_OK");
    EXPECT_EQ(answer.at("result"), 1);
    EXPECT_EQ(answer.at("size"), image.size());
    EXPECT_TRUE(reader.WaitFor("event: updateState\ndata: {\"value\":1000}")) << reader.Text();
    // Another member that needs the port waits for the update: refused, nothing sent.
    EXPECT_EQ(Call({{"member", "devTest"}, {"args", {22}}}).second.at("result"), 0);
    bridge->Stop();
}

TEST_F(BridgeTest, StoppingEndsTheEventStreams) {
    Start();
    EventReader reader(bridge->port(), "never");
    ASSERT_TRUE(reader.WaitFor("event: hello"));
    bridge->Stop();
    for (int i = 0; i < 300 && !reader.ended_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(reader.ended_);
}

// Eight clients at once: every call answered, each with its own result. FileSize of a file of
// its own size per client shows that no answer reaches the wrong caller.
TEST_F(BridgeTest, ConcurrentClientsAreServedOneAfterAnotherAndNothingIsMixed) {
    if (!cli::FindMember("FileSize", false)) GTEST_SKIP() << "FileSize is not built";
    Start();
    constexpr int kClients = 8;
    constexpr int kCalls = 125;
    for (int i = 0; i < kClients; ++i) {
        std::ofstream(bridge->files().root() / ("f" + std::to_string(i))) << std::string(100 + i, 'x');
    }
    std::atomic<int> answered{0}, wrong{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", bridge->port());
            const std::string body = json{{"member", "FileSize"}, {"args", {"f" + std::to_string(i)}}}.dump();
            for (int k = 0; k < kCalls; ++k) {
                auto res = c.Post("/api/call", body, "application/json");
                if (!res || res->status != 200) continue;
                ++answered;
                if (json::parse(res->body).at("result") != 100 + i) ++wrong;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(answered, kClients * kCalls);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace prnctrl::web
