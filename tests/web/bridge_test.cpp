// The web bridge against the simulated printers, through a real HTTP client on the loopback.
#include "web/bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/calls.h"
#include "control/module.h"
#include "firmware/firmware_update.h"
#include "host/command_rows.h"
#include "host/exchange_tables.h"
#include "sim/faults.h"
#include "sim/sim_platform.h"
#include "tests/support/http_client.h"
#include "tests/support/memory_files.h"
#include "tests/support/process_status.h"
#include "tests/support/srecord_image.h"
#include "web/http_server.h"
#include "web/log_view.h"
#include "web/state_events.h"

namespace prnctrl::web {
namespace {

namespace cli = prnctrl::cli;

using nlohmann::json;
namespace fs = std::filesystem;

// Turns each byte into '%' and two hex digits, letters included, so that a name reaches the bridge
// as query data whatever it holds: '/' (0x2F) becomes "%2F" and "a\b" becomes "%61%5C%62". An
// empty text stays empty.
std::string Escape(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned because plain char may be signed: 0xE9 would then be negative
    // and c >> 4 would index before kHex. As it is, 0xE9 gives 14 and 9, so "%E9".
    for (unsigned char c : text) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Creates a new folder under the system's temporary one and returns its path, or an empty path
// when it can't be made. SetUp asserts on that empty path before a test uses the folder.
fs::path MakeTempFolder() {
    // mkdtemp writes the name it chose over the six X in place, so the pattern has to be a string
    // of its own that may be changed, and that same string is the result.
    std::string pattern = (fs::temp_directory_path() / "prnctrl-bridge-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

// Gives each test its own simulated platform with one USB printer, its own control object and its
// own temporary folder; GoogleTest builds a new fixture for each test, so a Timeout written in one
// does not show in the next. No bridge exists until the test calls Start, so that it can choose
// the options first; Client, Call and WaitForStreams use the bridge and need Start to have
// succeeded.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = MakeTempFolder();
        ASSERT_FALSE(folder.empty());
        printer = &sim.AttachUsbPrinter(0x1A2B, 0x0C3D);
    }
    // Stops the bridge before its folder goes, so that no request still works on files that are
    // being removed. A test that ended before Start has no bridge. The error_code form of
    // remove_all keeps a failed removal from throwing.
    void TearDown() override {
        if (bridge) bridge->Stop();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // Runs a bridge on the fixture's control object. Port, files folder and poll interval are set
    // here whatever the caller passed; the other options stay as given. A second call replaces the
    // bridge, so a test that wants new options stops the first one before.
    void Start(BridgeOptions options = {}) {
        // With port 0 the system picks a free port, so that tests running side by side do not
        // collide. The port in use is known only after Start, from bridge->port().
        options.port = 0;
        options.files = folder / "files";
        // A short poll makes state changes reach the event streams soon, well inside the seconds
        // that the tests wait for them.
        options.statePoll = std::chrono::milliseconds(20);
        bridge = std::make_unique<Bridge>(ctrl, options);
        std::string error;
        ASSERT_TRUE(bridge->Start(error)) << error;
    }
    // A program that has the key, as prnctl serve --show-key gives it.
    test::HttpClient Client() const {
        // A new client on each call, with nothing carried over from an earlier one. A test that
        // wants several requests from the same client keeps the returned object. The read timeout
        // turns a bridge that does not answer into a failed result after 10 s instead of a hang.
        test::HttpClient c("127.0.0.1", bridge->port());
        c.set_read_timeout(10, 0);
        c.set_default_headers({{"Authorization", "Bearer " + bridge->key()}});
        return c;
    }
    // How many event streams the bridge serves once it has `count`, or after 10 s.
    int WaitForStreams(int count) {
        for (int i = 0; i < 1000 && bridge->streams() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The count is returned after a timeout too, so that the caller's comparison prints how
        // many streams there were.
        return bridge->streams();
    }
    // A call as a page sends it: the status code and the body.
    std::pair<int, json> Call(const json& body, test::HttpHeaders headers = {}) {
        auto res = Client().Post("/api/call", headers, body.dump(), "application/json");
        // No answer at all is told as status 0, which is no HTTP status, so a comparison with an
        // expected status fails instead of reading a missing result.
        if (!res) return {0, json()};
        // With the last argument false, a body that isn't JSON gives a discarded value instead of
        // an exception here, so a test that looks at the status alone still gets it.
        return {res->status, json::parse(res->body, nullptr, false)};
    }
    // Reads the value from the control object itself and not through the bridge, so that a check
    // that a refused call changed nothing does not depend on the bridge's own answers.
    uint32_t TimeoutNow() {
        uint32_t t = 0;
        ctrl.get_Timeout(t);
        return t;
    }

    fs::path folder;
    test::MemoryFileSystem logFiles;
    // The order of these members counts: module is built from sim, ctrl from module and the bridge
    // from ctrl. Members are destroyed in reverse, so the bridge goes first and the objects
    // beneath it outlast it.
    prnsim::SimPlatform sim;
    // Points at the printer that SetUp attached to sim. The fixture does not own it and must not
    // delete it.
    prnsim::SimPrinter* printer = nullptr;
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
    // Keyed by name and kind together, since one name may have several rows: a property that can
    // be read and written would otherwise keep only the row that came last.
    std::map<std::string, json> byName;
    for (const json& m : members)
        byName[m.at("name").get<std::string>() + "/" + m.at("kind").get<std::string>()] = m;
    const json& connect = byName.at("Connect/method");
    EXPECT_EQ(connect.at("dispid"), 5);
    ASSERT_EQ(connect.at("params").size(), 1u);
    EXPECT_EQ(connect.at("params")[0].at("name"), "portType");
    EXPECT_EQ(connect.at("params")[0].at("type"), "u32");
    EXPECT_EQ(connect.at("result"), "u8");
    EXPECT_EQ(byName.at("Timeout/put").at("dispid"), 2);
    EXPECT_TRUE(byName.at("saveLogFile/method").at("result").is_null());
    for (const json& m : members) EXPECT_NE(m.at("dispid"), 0) << m.dump();
}

// Each row's words and codes as the member table has them, each piece's codes under its own
// piece, and the codes' fields in their JSON forms.
TEST_F(BridgeTest, MembersCarryTheTablesWordsAndCodes) {
    // The list is compared with the table by index, row by row, so the test also holds the bridge
    // to the table's order. The size check comes first and is fatal, because the loop indexes both
    // with the same i.
    Start();
    auto res = Client().Get("/api/members");
    ASSERT_TRUE(res);
    const json list = json::parse(res->body).at("members");
    ASSERT_EQ(list.size(), members::kMembers.size());
    // Both sides are brought to the same form, pairs of first value and meaning, so that one
    // comparison covers number, order and words of the codes. The values are int64_t so that
    // unsigned 32-bit codes up to 4294967295 and negative ones both fit.
    auto codes = [](std::span<const members::Code> from) {
        std::vector<std::pair<int64_t, std::string>> out;
        for (const members::Code& c : from) out.emplace_back(c.first, std::string(c.meaning));
        return out;
    };
    auto jsonCodes = [](const json& from) {
        std::vector<std::pair<int64_t, std::string>> out;
        for (const json& c : from) out.emplace_back(c.at("first"), c.at("meaning"));
        return out;
    };
    for (size_t i = 0; i < list.size(); ++i) {
        const members::Member& row = members::kMembers[i];
        const members::Words& words = members::WordsOf(row);
        const json& m = list[i];
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(m.at("help"), row.help);
        EXPECT_EQ(m.at("does"), words.does);
        for (size_t p = 0; p < row.paramCount; ++p) {
            EXPECT_EQ(m.at("params")[p].at("meaning"), words.params[p]);
            EXPECT_EQ(jsonCodes(m.at("params")[p].at("codes")), codes(members::ParamCodes(row, p)));
        }
        // A member without a result has null as its meaning in the JSON, not an empty text, so a
        // client can tell "gives nothing" from "has no words".
        if (row.result == members::Type::None) {
            EXPECT_TRUE(m.at("resultMeaning").is_null());
        } else {
            EXPECT_EQ(m.at("resultMeaning"), words.result);
        }
        EXPECT_EQ(jsonCodes(m.at("resultCodes")), codes(members::ResultCodes(row)));
    }
    // Index 4 is the place of Connect in the table. The assertion on the name stops the test with
    // a clear reason if a row is ever put in before it, rather than letting the checks below
    // compare another member's codes.
    const json& connect = list[4];
    ASSERT_EQ(connect.at("name"), "Connect");
    EXPECT_EQ(connect.at("params")[0].at("codes")[1],
              json::parse(R"({"first":1,"last":1,"name":"kConnectSerial","outcome":null,
                              "meaning":"the serial port COMn"})"));
    // A code that covers a range may have no constant: its name is null. Its last value,
    // 4294967295, is 2^32 - 1, the largest u32, so this entry reaches to the end of the
    // parameter's range.
    EXPECT_EQ(connect.at("params")[0].at("codes")[4].at("name"), nullptr);
    EXPECT_EQ(connect.at("params")[0].at("codes")[4].at("last"), 4294967295u);
    EXPECT_EQ(connect.at("resultCodes")[3],
              json::parse(R"({"first":3,"last":3,"name":"kConnectResultSerial",
                              "outcome":"success","meaning":"connected over the serial port"})"));
    EXPECT_EQ(connect.at("resultCodes")[0].at("outcome"), "failure");
}

// Takes one call through each form of value: a number in and out, a string out, a property written
// (result null) and read back, and null in place of a string.
TEST_F(BridgeTest, CallsReachThePrinterAndGiveEveryValueForm) {
    Start();
    // In braces {0} becomes the JSON array [0], and a list of pairs that begin with a string
    // becomes an object. The body sent here is {"args":[0],"member":"Connect"}.
    EXPECT_EQ(Call({{"member", "Connect"}, {"args", {0}}}).second,
              json::parse(R"({"status":"S_OK","result":1})"));
    EXPECT_EQ(Call({{"member", "isConnected"}}).second.at("result"), 1);
    EXPECT_TRUE(Call({{"member", "getPrnInfo"}}).second.at("result").is_string());
    EXPECT_EQ(Call({{"member", "Timeout"}, {"set", 3000}}).second,
              json::parse(R"({"status":"S_OK","result":null})"));
    // The empty array has to be written json::array(), since {} would become null. An empty args
    // list is a read, the same as no args at all.
    EXPECT_EQ(Call({{"member", "Timeout"}, {"args", json::array()}}).second.at("result"), 3000);
    EXPECT_EQ(TimeoutNow(), 3000u);
    // A string argument may be null: no string.
    EXPECT_EQ(Call({{"member", "openLogFile"}, {"args", {nullptr}}}).first, 200);
}

// One call that must be refused: the body and content type to send, the status expected and a
// piece of the reason. `what` names the case in a failure's trace.
struct Refusal {
    const char* what;
    std::string body;
    std::string contentType;
    int status;
    std::string says;
};

// `depth` arrays, one in another.
std::string Nested(size_t depth) {
    // Nested(2) is "[[]]". The brackets match, so the depth is the one thing that can be wrong
    // with the text.
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(BridgeTest, MalformedOrOutOfRangeCallsAreRefusedAndChangeNothing) {
    Start();
    // Numbers sit just past their type: 256 for a u8, 4294967296 (2^32) for a u32. In the last
    // case the object is one level and the arrays 62 more, 63 in all: that is within the 64
    // levels, so the call gets past the depth check and is refused for its type instead. The
    // member of 10000 letters comes back cut to 64 and "...", which keeps the answer under the 200
    // bytes checked below.
    const std::vector<Refusal> cases = {
        {"not JSON", "{\"member\": ", "application/json", 400, "well-formed JSON"},
        {"not an object", "[1]", "application/json", 400, "JSON object"},
        {"no member", "{}", "application/json", 400, "needs"},
        {"unknown member", R"({"member":"Conect","args":[1]})", "application/json", 400,
         "unknown member 'Conect'"},
        {"letter case", R"({"member":"timeout"})", "application/json", 400,
         "did you mean 'Timeout'"},
        {"too few", R"({"member":"Connect","args":[]})", "application/json", 400,
         "takes 1 argument (portType: u32), 0 given"},
        {"too many", R"({"member":"Timeout","args":[1]})", "application/json", 400,
         "takes 0 arguments"},
        {"wider than u8", R"({"member":"LPTPortIdx","set":256})", "application/json", 400,
         "out of range"},
        {"negative u32", R"({"member":"Timeout","set":-1})", "application/json", 400,
         "out of range"},
        {"beyond u32", R"({"member":"Timeout","set":4294967296})", "application/json", 400,
         "out of range"},
        {"a fraction", R"({"member":"Timeout","set":1.5})", "application/json", 400, "must be"},
        {"a boolean", R"({"member":"Timeout","set":true})", "application/json", 400, "must be"},
        {"a number for a string", R"({"member":"openLogFile","args":[5]})", "application/json", 400,
         "string or null"},
        {"args and set", R"({"member":"Timeout","set":1,"args":[]})", "application/json", 400,
         "not both"},
        {"unknown field", R"({"member":"Timeout","sett":1})", "application/json", 400,
         "unknown field"},
        {"write of a method", R"({"member":"Connect","set":1})", "application/json", 400,
         "cannot be written"},
        {"not JSON content", R"({"member":"Timeout","set":1})", "text/plain", 415,
         "application/json"},
        {"JSON's name as a prefix", R"({"member":"Timeout","set":1})", "application/jsonx", 415,
         "application/json"},
        {"a form",
         "--b\r\nContent-Disposition: form-data; name=\"member\"\r\n\r\nTimeout\r\n--b--\r\n",
         "multipart/form-data; boundary=b", 415, "not as a form"},
        {"an unknown member of 10000 letters", R"({"member":")" + std::string(10000, 'x') + R"("})",
         "application/json", 400, "unknown member '" + std::string(64, 'x') + "...'"},
        {"a dialog member", R"({"member":"Export","args":["000",3]})", "application/json", 400,
         "file dialog"},
        {"path out of the folder", R"({"member":"openLogFile","args":["../x.log"]})",
         "application/json", 400, "may not hold"},
        {"absolute path", R"({"member":"openLogFile","args":["/tmp/x.log"]})", "application/json",
         400, "absolute"},
        {"nested 300000 deep in set", R"({"member":"Timeout","set":)" + Nested(300000) + "}",
         "application/json", 400, "nested deeper than 64 levels"},
        {"nested 300000 deep in args", R"({"member":"Connect","args":)" + Nested(300000) + "}",
         "application/json", 400, "nested deeper than 64 levels"},
        {"nested 300000 deep at the top", Nested(300000), "application/json", 400,
         "nested deeper than 64 levels"},
        {"nested 62 deep in set", R"({"member":"Timeout","set":)" + Nested(62) + "}",
         "application/json", 400, "must be"},
    };
    // The expectations in the loop do not end it, so one run shows every case that fails; the
    // trace names the case. Just a missing answer stops the test, because res is read after it.
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = Client().Post("/api/call", c.body, c.contentType);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_NE(res->body.find(c.says), std::string::npos) << res->body;
        EXPECT_LT(res->body.size(), 200u) << "an error tells no more than the reason";
    }
    // Several cases carry a valid write of 1 to Timeout and are wrong only in their content type
    // or an extra field. The value 5000 from before the calls shows that none of them was run.
    EXPECT_EQ(TimeoutNow(), 5000u);
    // The refused openLogFile calls must not have opened a log either.
    EXPECT_FALSE(module.TheLogFile.HasBuffer());
}

// Sends the same valid write, with the key, under different Origin, Sec-Fetch-Site and Host
// headers, so that the headers alone decide. The refused ones come first: Timeout must still be
// 5000 before an accepted origin sets it to 1234.
TEST_F(BridgeTest, OnlyItsOwnOriginsAndLoopbackHostsReachTheApi) {
    BridgeOptions options;
    options.allowOrigins = {"https://tools.example.com"};
    Start(options);
    const std::string port = std::to_string(bridge->port());
    const json write = {{"member", "Timeout"}, {"set", 1234}};
    struct Case {
        test::HttpHeaders headers;
        int status;
    };
    // The third origin begins with the bridge's own and goes on, which a comparison by prefix
    // would let through. The last Host has the right address and another port, so the port has to
    // match as well.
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

    // The bridge's own page may be opened by number or by name, and a further origin comes from
    // allowOrigins. The answer has to name the very origin that asked, as the comparison below
    // requires.
    for (const std::string& origin : {"http://127.0.0.1:" + port, "http://localhost:" + port,
                                      std::string("https://tools.example.com")}) {
        SCOPED_TRACE(origin);
        auto res =
            Client().Post("/api/call", {{"Origin", origin}}, write.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), origin);
    }
    EXPECT_EQ(TimeoutNow(), 1234u);
}

// A preflight is the browser's question before the real call. Both halves send the same request
// and differ in the Origin alone, so the difference in the answers comes from allowOrigins.
TEST_F(BridgeTest, PreflightsAnswerAllowedOriginsOnlyWithThePrivateNetworkHeader) {
    BridgeOptions options;
    options.allowOrigins = {"https://tools.example.com"};
    Start(options);
    test::HttpHeaders ask = {{"Access-Control-Request-Method", "POST"},
                             {"Access-Control-Request-Headers", "content-type"},
                             {"Access-Control-Request-Private-Network", "true"}};
    auto allowed = ask;
    allowed.emplace("Origin", "https://tools.example.com");
    auto res = Client().Options("/api/call", allowed);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "https://tools.example.com");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Private-Network"), "true");
    // Looked for as a part, because the header may list more names than this one.
    EXPECT_NE(res->get_header_value("Access-Control-Allow-Headers").find("Content-Type"),
              std::string::npos);

    auto refused = ask;
    refused.emplace("Origin", "https://evil.example");
    res = Client().Options("/api/call", refused);
    ASSERT_TRUE(res);
    // A refusal carries neither of the two permission headers; without them a browser does not go
    // on to send the call itself.
    EXPECT_EQ(res->status, 403);
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Private-Network"));
}

// The head of a request alone, as a client that announces a body sends it first: the bridge
// answers from the announced length, before any of the body is read.
std::string AnswerToHead(uint16_t port, const std::string& head) {
    // A plain socket is used because an HTTP client would go on to send the body it announced.
    // Every failure on the way, from socket to send, gives an empty answer, which the caller's
    // comparison then reports.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // MSG_NOSIGNAL makes a send on a connection the bridge has already closed return an error;
    // without it SIGPIPE would end the whole test program.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
        // The loop below ends when the bridge closes (recv gives 0) or when nothing has come for 5
        // s (recv gives -1). In both cases what had arrived is kept.
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

// The two heads announce one byte more than a round limit: 1048577 is 1 MiB + 1 and 4097 is
// maxUpload + 1. Their bodies are not sent, so a bridge that waited for them would give no 413
// here. rfind(text, 0) looks at position 0 alone: it means "begins with".
TEST_F(BridgeTest, BodiesOverTheirLimitGet413BeforeTheyAreRead) {
    BridgeOptions options;
    options.maxUpload = 4096;
    Start(options);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge->port()) +
                             "\r\nAuthorization: Bearer " + bridge->key() + "\r\n";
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
    // The limit itself is allowed: 4096 bytes with maxUpload 4096 are stored.
    auto res = Client().Post("/api/files?name=fits.mot", std::string(4096, 'S'),
                             "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// Stores a file by upload, finds it on the disk and reads it back over HTTP, then tries names that
// would leave the folder or name nothing. Escape carries those names as query values, so that the
// slashes reach the bridge's own check of the name.
TEST_F(BridgeTest, UploadsLandInTheFilesFolderAndFileMembersSeeOnlyThatFolder) {
    Start();
    auto res =
        Client().Post("/api/files?name=fw.mot", std::string(1000, 'S'), "application/octet-stream");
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
    EventReader(uint16_t port, const std::string& key, std::string until)
        : until_(std::move(until)) {
        thread_ = std::thread([this, port, key] {
            test::HttpClient c("127.0.0.1", port);
            c.set_default_headers({{"Authorization", "Bearer " + key}});
            c.set_read_timeout(5, 0);
            c.Get("/api/events", [this](const char* data, size_t n) {
                std::lock_guard<std::mutex> g(lock_);
                text_.append(data, n);
                // Returning false ends the reading. The whole text is searched and not the new
                // piece alone, because the words looked for may arrive split over two pieces.
                return text_.find(until_) == std::string::npos;
            });
            // Set after Get has returned, whether the stream ended, `until` was seen or nothing
            // came for 5 s.
            ended_ = true;
        });
    }
    ~EventReader() { thread_.join(); }
    // Gives a copy made under the lock, since the reader's thread may append, and so move the
    // text, at any moment.
    std::string Text() {
        std::lock_guard<std::mutex> g(lock_);
        return text_;
    }
    // Looks first and checks the time afterwards, so text that is already there counts even when
    // the limit is used up. It searches from the beginning each time: an earlier event with the
    // same words satisfies it as well.
    bool WaitFor(const std::string& what,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (Text().find(what) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The data of each event of this type so far, in order.
    std::vector<json> Events(const std::string& type) {
        const std::string text = Text();
        // An event on the stream is an "event:" line followed by a "data:" line. Matching both
        // lines together keeps a type from being found inside another event's data.
        const std::string head = "event: " + type + "\ndata: ";
        std::vector<json> out;
        for (size_t pos = text.find(head); pos != std::string::npos; pos = text.find(head, pos)) {
            pos += head.size();
            const size_t end = text.find('\n', pos);
            // The last event may have arrived in part. Without the end of its data line it is left
            // out rather than parsed as broken JSON.
            if (end == std::string::npos) break;
            out.push_back(json::parse(text.substr(pos, end - pos), nullptr, false));
        }
        return out;
    }
    std::atomic<bool> ended_{false};

private:
    std::string until_;
    std::mutex lock_;
    std::string text_;
    // Declared last and started in the constructor's body, when the lock, the text and the flag
    // that the thread uses already exist.
    std::thread thread_;
};

TEST_F(BridgeTest, EventStreamCarriesLinkChangesAndNewRecords) {
    Start();
    EventReader reader(bridge->port(), bridge->key(), "never");
    // The hello shows that the stream is open. Calls made before it could change the state while
    // nobody listens yet, and the events waited for below might not come.
    ASSERT_TRUE(reader.WaitFor("event: hello"));
    // The log is opened before the connection is made, so that the record "Connect device" has a
    // log to go to and reaches the stream.
    Call({{"member", "openLogFile"}, {"args", {"bridge.log"}}});
    Call({{"member", "Connect"}, {"args", {0}}});
    EXPECT_TRUE(reader.WaitFor("event: connection\ndata: {\"isConnected\":1}"));
    EXPECT_TRUE(reader.WaitFor("Connect device"));
    // A new USB identifier ends the connection.
    Call({{"member", "PID"}, {"set", 0x1234}});
    EXPECT_TRUE(reader.WaitFor("{\"isConnected\":0}")) << reader.Text();
    bridge->Stop();
}

// The streams carry the log's text with each byte one character.
TEST(BridgeStateEvents, LogEventsCarryEachByteAsOneCharacter) {
    EventHub hub;
    host::StateEvent e;
    e.kind = host::StateEvent::Kind::Log;
    // The length is given because the bytes are data, not text. Each becomes the character of the
    // same number, in UTF-8 on the stream: 0xE9 turns into C3 A9, 0x80 into C2 80 and 0xFF into C3
    // BF, while 'A' and 0x7F stay one byte. Sent as they are, the bytes over 0x7F would not be
    // valid UTF-8 and so not valid JSON text.
    e.text = std::string_view("A\xE9\x7F\x80\xFF", 5);
    PublishStateEvent(hub, e);
    const auto events = hub.Next(0, std::chrono::milliseconds(1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "log");
    EXPECT_EQ(json::parse(events[0].data).at("text"), "A\xC3\xA9\x7F\xC2\x80\xC3\xBF");
}

// The log as prnctl log prints it: a call's last transfer shows once the call has ended, not only
// when the next record comes.
TEST_F(BridgeTest, TheLogArrivesAsItsTranscriptWithTheCallsLastTransfer) {
    Start();
    EventReader reader(bridge->port(), bridge->key(), "never");
    ASSERT_TRUE(reader.WaitFor("event: hello"));
    Call({{"member", "openLogFile"}, {"args", {"bridge.log"}}});
    Call({{"member", "Connect"}, {"args", {0}}});
    EXPECT_TRUE(reader.WaitFor("event: transcript")) << reader.Text();
    EXPECT_TRUE(reader.WaitFor("command 15 (probe)")) << reader.Text();
    EXPECT_TRUE(reader.WaitFor("read  10 bytes")) << reader.Text();
    bridge->Stop();
}

// A transfer is logged as a head line and then rows of hex, and while rows may still follow, its
// length isn't known. The view therefore shows the plain record at once and holds the write back
// until Settle says that nothing more comes; then the row 1D 01 2A is told as 3 bytes.
TEST(BridgeLogView, ATransferWaitingForMoreHexLinesShowsWhenTheLogSettles) {
    EventHub hub;
    LogView view(hub);
    // Joins the texts of the events the hub has and checks on the way that the view publishes no
    // other type. The wait of 1 ms keeps a hub with nothing to give from holding the test.
    auto texts = [&hub] {
        std::string all;
        for (const Event& e : hub.Next(0, std::chrono::milliseconds(1))) {
            EXPECT_EQ(e.type, "transcript");
            all += json::parse(e.data).at("text").get<std::string>();
        }
        return all;
    };
    view.Feed("08-36-05+0804 : Connect device\r\n");
    view.Feed("08-36-05+0804 : ~~08-36-05+0804 : Write Data\r\n");
    view.Feed("\t1D 01 2A                                           ..*\r\n");
    std::string shown = texts();
    EXPECT_NE(shown.find("Connect device"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("1D 01 2A"), std::string::npos) << shown;
    view.Settle();
    shown = texts();
    EXPECT_NE(shown.find("write 3 bytes"), std::string::npos) << shown;
    EXPECT_NE(shown.find("1D 01 2A"), std::string::npos) << shown;
}

TEST_F(BridgeTest, BridgeInfoGivesThePortTypeTheRowsAndTheItemFields) {
    BridgeOptions options;
    options.portType = 1;
    Start(options);
    auto res = Client().Get("/api/bridge");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const json info = json::parse(res->body);
    EXPECT_EQ(info.at("portType"), 1);
    const json& rows = info.at("commandRows");
    // The rows are indexed by command number below, so their count has to be right before the
    // loop.
    ASSERT_EQ(rows.size(), static_cast<size_t>(kCommandCount));
    for (unsigned n = 0; n < kCommandCount; ++n) {
        EXPECT_EQ(rows[n].at("number"), n);
        // Compares two truths, so it fails both when a row that changes the printer isn't marked
        // and when a harmless row is.
        EXPECT_EQ(rows[n].at("effect") == "changes", !host::IsSafeRow(n)) << n;
        EXPECT_EQ(rows[n].at("firstByte"), host::FirstByteOf(n));
    }
    EXPECT_EQ(rows[10].at("does"), host::CommandRowOf(10)->does);
    const json& fields = info.at("itemFields");
    ASSERT_EQ(fields.size(), host::kItemFields.size());
    // Compared as a whole object, so a field too many fails as well as a wrong one. The hint is
    // taken from the table, so that its wording can change without this test. A field without an
    // upper bound, like the first, has null as maxValue.
    EXPECT_EQ(fields[1],
              json::parse(R"({"name":"attr0_3","hint":")" + std::string(host::kItemFields[1].hint) +
                          R"(","minBytes":1,"maxBytes":1,"maxValue":15})"));
    EXPECT_TRUE(fields[0].at("maxValue").is_null());

    // The same fixture once more with default options: without a port type the bridge says null,
    // not 0, which would be a port type of its own.
    bridge->Stop();
    Start();
    EXPECT_TRUE(json::parse(Client().Get("/api/bridge")->body).at("portType").is_null());
}

// Follows an update from the upload to the printer's verdict. One request stores the image and
// starts the update, and its answer comes while the update still runs; the rest is learnt from the
// stream. The printer has to be connected first, hence the fatal check on Connect.
TEST_F(BridgeTest, FirmwareUploadStartsTheUpdateAndItsProgressArrivesAsEvents) {
    if (!cli::FindMember("updateVersion", false)) GTEST_SKIP() << "built without the update";
    Start();
    EventReader reader(bridge->port(), bridge->key(), "never");
    ASSERT_TRUE(reader.WaitFor("event: hello"));
    ASSERT_EQ(Call({{"member", "Connect"}, {"args", {0}}}).second.at("result"), 1);
    const std::string image = test::SRecordImage(100);
    auto res = Client().Post("/api/firmware?name=fw.mot", image, "application/octet-stream");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const json answer = json::parse(res->body);
    EXPECT_EQ(answer.at("status"), "S_OK");
    EXPECT_EQ(answer.at("result"), 1);
    // The answer joins the result of the call that started the update with the size of the stored
    // file.
    EXPECT_EQ(answer.at("size"), image.size());
    EXPECT_TRUE(reader.WaitFor("\"value\":1000")) << reader.Text();
    // Another member that needs the port waits for the update: refused, nothing sent.
    EXPECT_EQ(Call({{"member", "devTest"}, {"args", {22}}}).second.at("result"), 0);
    // The simulated printer takes well-formed S-records: its verdict ends the update.
    ASSERT_TRUE(reader.WaitFor("\"phase\":\"ended\"", std::chrono::seconds(30))) << reader.Text();
    const json last = reader.Events("updateState").back();
    EXPECT_EQ(last.at("ending"), "accepted");
    EXPECT_EQ(last.at("value"), members::kUpdateStateSucceeded);
    EXPECT_EQ(last.at("restarted"), true);
    EXPECT_EQ(last.at("text"), "updated: the printer took the image and restarts");
    bridge->Stop();
}

// An update that ends without a verdict: the stream tells each phase as it comes and then the
// ending, with the words prnctl says it in; updateState alone stays at 1000 throughout.
TEST_F(BridgeTest, TheUpdatesPhasesAndItsEndingArriveAsEvents) {
    if (!cli::FindMember("updateVersion", false)) GTEST_SKIP() << "built without the update";
    Start();
    EventReader reader(bridge->port(), bridge->key(), "never");
    ASSERT_TRUE(reader.WaitFor("event: hello"));
    ASSERT_EQ(Call({{"member", "Connect"}, {"args", {0}}}).second.at("result"), 1);
    printer->AddFault(prnsim::Fault{prnsim::FaultKind::Firmware,
                                    int64_t(prnsim::FirmwareVerdict::None), prnsim::kAnyRow, 1});
    // The printer takes the image only once the stream has told the send, so that no phase
    // passes between two looks of the watcher.
    std::atomic<bool> release{false};
    auto& far = printer->FarEnd();
    prnsim::PrinterModel& model = printer->Model();
    // Takes the place of the printer's own handling of writes: it waits while an image is being
    // received and not yet released, then hands the bytes to the model and feeds its answers back.
    // Other writes pass straight on. The 20 s bound lets the update go on even if the test never
    // releases it. The handler holds `release`, a local, by reference, so the writes have to be
    // over before the test returns.
    far.SetWriteHandler([&](const uint8_t* data, size_t length) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (model.InDownload() && !release.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto r = model.Receive(data, length, 0);
        for (const auto& o : r.outputs) far.Feed(o.bytes);
    });
    // Twenty equal, well-formed S-records. 13 (hex) counts the 19 bytes that follow: 2 of address,
    // 16 of data and the checksum. The checksum is the complement of the sum: 13 + 78 = 8B,
    // complement 74. A line has 42 characters and a line feed, so the image has 20 * 43 = 860
    // bytes.
    std::string image;
    for (int i = 0; i < 20; ++i) image += "S1130000000102030405060708090A0B0C0D0E0F74\n";
    // The file stream is a temporary: it is closed, and the image written out, at the end of this
    // statement and so before the call that reads it.
    std::ofstream(bridge->files().root() / "fw.mot", std::ios::binary) << image;
    EXPECT_EQ(Call({{"member", "updateVersion"}, {"args", {"fw.mot"}}}).second.at("result"), 1);
    EXPECT_TRUE(reader.WaitFor("\"phase\":\"sending\"")) << reader.Text();
    release.store(true);
    // 5 s before the first poll, then 50 polls 100 ms apart.
    ASSERT_TRUE(reader.WaitFor("\"phase\":\"ended\"", std::chrono::seconds(30))) << reader.Text();

    const std::vector<std::string> order = {"sending", "awaitingVerdict", "ended"};
    std::vector<std::string> phases;
    // Reduces the events to the order of their phases. A phase may be told several times with new
    // byte counts; a repetition is dropped but its fields are still checked.
    for (const json& e : reader.Events("updateState")) {
        // Events gives a discarded value for data that is not JSON. This stops the test there with
        // the stream's text instead of throwing in at().
        ASSERT_TRUE(e.is_object()) << reader.Text();
        const std::string phase = e.at("phase");
        if (phase == "idle") continue;  // the look before the start
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
        EXPECT_EQ(e.at("imageSize"), image.size());
        if (phase != "ended") {
            EXPECT_EQ(e.at("ending"), "none") << e.dump();
        }
        if (phase == "awaitingVerdict") {
            EXPECT_EQ(e.at("value"), 1000);
            EXPECT_EQ(e.at("text"), "sent " + std::to_string(image.size()) + " of " +
                                        std::to_string(image.size()) +
                                        " bytes; waiting for the printer's verdict");
        }
    }
    EXPECT_EQ(phases, order) << reader.Text();
    const json last = reader.Events("updateState").back();
    EXPECT_EQ(last.at("ending"), "noVerdict");
    EXPECT_EQ(last.at("value"), 1000);
    EXPECT_EQ(last.at("sentBytes"), image.size());
    EXPECT_EQ(last.at("restarted"), false);
    EXPECT_EQ(last.at("text"), "no verdict: the printer gave no sign whether it took the image");
    // The update closed the port before its ending was told.
    EXPECT_TRUE(reader.WaitFor("{\"isConnected\":0}")) << reader.Text();
    bridge->Stop();
}

// The wait is 300 times 10 ms, about 3 s. That is less than the reader's read timeout of 5 s, so a
// reader that merely gave up on a silent stream does not pass for one the bridge ended.
TEST_F(BridgeTest, StoppingEndsTheEventStreams) {
    Start();
    EventReader reader(bridge->port(), bridge->key(), "never");
    ASSERT_TRUE(reader.WaitFor("event: hello"));
    bridge->Stop();
    for (int i = 0; i < 300 && !reader.ended_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(reader.ended_);
}

// Eight clients at once: every call answered, each with its own result. FileSize of a file of
// its own size per client shows that no answer reaches the wrong caller.
TEST_F(BridgeTest, ConcurrentClientsAreServedOneAfterAnotherAndNothingIsMixed) {
    if (!cli::FindMember("FileSize", false)) GTEST_SKIP() << "FileSize is not built";
    Start();
    // 8 clients with 125 calls each make 1000 calls. File i has 100 + i bytes, so the right
    // results run from 100 to 107 and an answer given to another client shows as a wrong number.
    constexpr int kClients = 8;
    constexpr int kCalls = 125;
    for (int i = 0; i < kClients; ++i) {
        std::ofstream(bridge->files().root() / ("f" + std::to_string(i)))
            << std::string(100 + i, 'x');
    }
    std::atomic<int> answered{0}, wrong{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            // One client per thread for its whole run, so that the 125 calls follow each other
            // while the eight threads overlap.
            test::HttpClient c = Client();
            const std::string body =
                json{{"member", "FileSize"}, {"args", {"f" + std::to_string(i)}}}.dump();
            for (int k = 0; k < kCalls; ++k) {
                auto res = c.Post("/api/call", body, "application/json");
                // A failed call is left uncounted and the thread goes on; the comparison with 1000
                // at the end reports it. The threads share just the two atomic counters.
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

// A connection that stays open as long as it lives; `head` is sent at once (a request head, or a
// part of one).
class RawConnection {
public:
    RawConnection(uint16_t port, const std::string& head = "") {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (!head.empty()) Send(head);
    }
    ~RawConnection() { close(fd_); }
    // A copy would close the same descriptor a second time, by then perhaps another connection's.
    // Tests that hold many keep them by unique_ptr.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    bool connected() const { return connected_; }
    // Drops the result on purpose: a bridge that refuses a request may close before it has taken
    // all of it, and the answer is what the test looks at.
    void Send(const std::string& text) { (void)TrySend(text); }
    // Whether all of `text` went out before the bridge closed the connection.
    bool TrySend(const std::string& text) {
        // send may take a part, so the rest is sent in the next round. When the other side stops
        // reading, send waits once the buffers are full; a closed connection makes it fail.
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // What arrives until it holds `text`, the bridge closes the connection or `limit` passes.
    std::string ReadUntil(const std::string& text, int limitSeconds = 10) {
        // The limit is set on the socket and counts anew for each recv, so it bounds a silence and
        // not the whole reading.
        timeval limit{limitSeconds, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string answer;
        char buffer[4096];
        ssize_t n = 0;
        // The answer is searched before each recv, so nothing more is read once the text is there.
        // What follows the text in the same piece is returned too.
        while (answer.find(text) == std::string::npos &&
               (n = recv(fd_, buffer, sizeof buffer, 0)) > 0) {
            answer.append(buffer, static_cast<size_t>(n));
        }
        return answer;
    }
    // What arrives until the bridge closes the connection or `limit` passes.
    std::string ReadAll(int limitSeconds = 5) {
        timeval limit{limitSeconds, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string answer;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<size_t>(n));
        return answer;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string StreamHead(uint16_t port, const std::string& key) {
    return "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer " + key + "\r\n\r\n";
}

// The first part of a request head, as a client that sends it slowly has sent so far.
std::string SlowHead(uint16_t port) {
    // Ends in the middle of a header's name, so the bridge can't take the head as complete and has
    // to go on waiting for the rest.
    return "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Sl";
}

// Calls from clients of their own, each waiting for its answer; every answer's status (0: the
// connection ended without one) and the order in which the answers came.
class PendingCalls {
public:
    PendingCalls(uint16_t port, const std::string& key, int count, const json& body)
        : statuses_(static_cast<size_t>(count)), order_(static_cast<size_t>(count)) {
        for (int i = 0; i < count; ++i) {
            clients_.emplace_back([this, port, key, i, text = body.dump()] {
                test::HttpClient c("127.0.0.1", port);
                c.set_read_timeout(20, 0);
                c.set_default_headers({{"Authorization", "Bearer " + key}});
                auto res = c.Post("/api/call", text, "application/json");
                const auto at = static_cast<size_t>(i);
                statuses_[at] = res ? res->status : 0;
                // The counter gives the first answer 1 and the last one `count`, whichever call it
                // belongs to. A call that ended without an answer takes a place as well.
                order_[at] = ++answered_;
            });
        }
    }
    ~PendingCalls() { Join(); }
    void Join() {
        for (auto& t : clients_) {
            // Join may run twice, once from the test and once from the destructor. A thread that
            // has been joined is no longer joinable, and joining it again would throw.
            if (t.joinable()) t.join();
        }
    }
    // After Join.
    const std::vector<int>& statuses() const { return statuses_; }
    const std::vector<int>& order() const { return order_; }

private:
    std::vector<int> statuses_;
    std::vector<int> order_;
    std::atomic<int> answered_{0};
    std::vector<std::thread> clients_;
};

// A bounded wait for a condition; whether it came.
template <typename F>
bool WaitUntil(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The time is looked at after a failed check and before the next sleep. The limit does not
        // interrupt the condition itself, so that has to return quickly.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Twelve calls of devTest, the first of which the printer answers `delayMs` late: it is in
// progress, and the other eleven wait for their turn, more of them than the server has workers.
class QueuedCallsTest : public BridgeTest {
protected:
    static constexpr int kCalls = 12;

    void Queue(int64_t delayMs) {
        Start();
        ASSERT_EQ(Call({{"member", "Connect"}, {"args", {0}}}).second.at("result"), 1);
        printer = sim.Printer(sim.UsbPath(0));
        ASSERT_NE(printer, nullptr);
        // Counted after Connect, which sends requests of its own. Sent() then counts from the
        // calls below.
        before = printer->Model().RequestCount();
        // Set after Connect as well: it applies to any row and to one request, so Connect would
        // otherwise use it up and the first devTest would not be late.
        printer->AddFault({prnsim::FaultKind::Delay, delayMs, prnsim::kAnyRow, 1});
        calls = std::make_unique<PendingCalls>(bridge->port(), bridge->key(), kCalls,
                                               json{{"member", "devTest"}, {"args", {22}}});
        // The two waits belong together. The first shows that one call has reached the printer and
        // is held there by the delay, the second that the other 11 have arrived at the bridge and
        // wait behind it.
        ASSERT_TRUE(printer->Model().WaitForRequests(before + 1, 10000));
        ASSERT_TRUE(WaitUntil([&] { return bridge->waitingCalls() == kCalls - 1; }))
            << bridge->waitingCalls() << " calls wait";
    }
    // What reached the printer since the calls were made.
    size_t Sent() const { return printer->Model().RequestCount() - before; }

    // Hides the member of the same name in BridgeTest and stays null until Queue has looked the
    // printer up by its path.
    prnsim::SimPrinter* printer = nullptr;
    size_t before = 0;
    // Destroyed after TearDown has stopped the bridge. Its destructor joins the threads, which by
    // then have an answer or a closed connection.
    std::unique_ptr<PendingCalls> calls;
};

// A stop sends nothing that still waits for its turn: those calls are answered 503 at once,
// before the call in progress has its answer, which it still gets within the grace.
TEST_F(QueuedCallsTest, AStopAnswersTheWaitingCallsAtOnceAndSendsThemNothing) {
    Queue(1000);
    bridge->Stop();
    // The lists may be read only now. The bridge has stopped, so each client has its answer or its
    // connection has ended.
    calls->Join();
    EXPECT_EQ(Sent(), 1u) << "calls that waited reached the printer after the stop";
    int answered = 0;
    int refused = 0;
    int last = 0;
    for (size_t i = 0; i < calls->statuses().size(); ++i) {
        const int status = calls->statuses()[i];
        EXPECT_TRUE(status == 200 || status == 503) << "call " << i << ": " << status;
        if (status == 200) {
            ++answered;
            // Keeps the place of the one answered call. It must be the twelfth: the eleven
            // refusals came before it, so they did not wait for the printer.
            last = calls->order()[i];
        }
        if (status == 503) ++refused;
    }
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(refused, kCalls - 1);
    EXPECT_EQ(last, kCalls) << "the waiting calls were answered only after the one in progress";
}

// The page, the client library, the member table, the key exchange, a new event stream and a
// download never wait behind printer calls: each is answered while the first call is still in
// progress.
TEST_F(QueuedCallsTest, ThePageStreamsAndTheKeyNeverWaitBehindPrinterCalls) {
    // The 3 s delay is the time in which the requests below have to be answered. None of them goes
    // to the printer.
    Queue(3000);
    std::ofstream(bridge->files().root() / "notes.txt") << "n";
    const std::string origin = "http://127.0.0.1:" + std::to_string(bridge->port());
    struct Case {
        const char* method;
        const char* target;
        test::HttpHeaders headers;
    };
    const std::vector<Case> cases = {
        {"GET", "/", {}},
        {"GET", "/prnctrl.js", {}},
        {"GET", "/api/members", {}},
        {"POST", "/api/session", {{"Origin", origin}}},
        {"GET", "/api/files?name=notes.txt", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        test::HttpClient client = Client();
        // Longer than the delay, so that a request that did wait behind the printer still gets its
        // answer and is reported by the check on Sent() and not as a missing reply.
        client.set_read_timeout(20, 0);
        auto res = std::string(c.method) == "GET" ? client.Get(c.target, c.headers)
                                                  : client.Post(c.target, c.headers, "", "");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        // Tells that the first call is still under way: once it ends, the next in the queue is
        // sent and the count becomes 2.
        EXPECT_EQ(Sent(), 1u) << "answered only once the call in progress had ended";
    }
    // This reader ends by itself at the hello, so it does not depend on the bridge being stopped.
    EventReader reader(bridge->port(), bridge->key(), "event: hello");
    EXPECT_TRUE(reader.WaitFor("event: hello"));
    EXPECT_EQ(Sent(), 1u) << "the stream began only once the call in progress had ended";
    bridge->Stop();
}

// A download goes out a piece at a time as its client reads: eight clients that take only the
// head of a 64 MiB file leave the bridge holding a piece each, not the file; what a client reads
// whole is the file byte for byte, and the connection serves the next request.
TEST_F(BridgeTest, DownloadsAreSentAPieceAtATimeAsTheClientReads) {
    Start();
    // 3 * 65536 + 17 = 196625 bytes: more than one piece, and a length that leaves an odd
    // remainder for the last one.
    std::string odd(3 * 65536 + 17, '\0');
    // i * 7 alone would repeat every 256 bytes, and two blocks of 64 KiB would look alike. i / 251
    // grows by 261 or 262 over 65536 bytes, 5 or 6 modulo 256, so a block that is swapped, lost or
    // sent twice shows.
    for (size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<char>(i * 7 + i / 251);
    std::ofstream(bridge->files().root() / "odd.bin", std::ios::binary) << odd;
    test::HttpClient c = Client();
    auto res = c.Get("/api/files?name=odd.bin");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(odd.size()));
    // Compared inside EXPECT_TRUE so that a failure doesn't print both files, almost 200 KiB each.
    EXPECT_TRUE(res->body == odd) << "the download differs from the file";
    // The same client again: after a download the connection must be ready for a next request,
    // with no bytes of the file left over.
    res = c.Get("/api/members");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    // What is no file to send is refused without waiting: a FIFO would hold the open for good.
    ASSERT_EQ(mkfifo((bridge->files().root() / "fifo").c_str(), 0600), 0);
    struct Refused {
        const char* name;
        int status;
        const char* says;
    };
    for (const Refused& r : {Refused{"missing.bin", 404, "no file missing.bin"},
                             Refused{"fifo", 400, "not a regular file"}}) {
        SCOPED_TRACE(r.name);
        res = c.Get(std::string("/api/files?name=") + r.name);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, r.status);
        EXPECT_NE(res->body.find(r.says), std::string::npos) << res->body;
    }

    constexpr size_t kBig = 64u << 20;
    {
        // In a block of its own so that the file is closed and complete before a client asks for
        // it. It is written 1 MiB at a time, 64 times.
        std::ofstream big(bridge->files().root() / "big.bin", std::ios::binary);
        const std::string block(1 << 20, 'B');
        for (size_t n = 0; n < kBig; n += block.size()) big << block;
    }
    // The bridge runs inside the test program, so the program's own resident memory shows what the
    // bridge holds. It is taken after the file is written, so that the writing does not count.
    const long before = test::StatusKib("VmRSS");
    std::vector<std::unique_ptr<RawConnection>> held;
    const std::string head = "GET /api/files?name=big.bin HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(bridge->port()) + "\r\nAuthorization: Bearer " +
                             bridge->key() + "\r\n\r\n";
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<RawConnection>(bridge->port(), head));
    }
    for (auto& h : held) {
        // Reads the head and what came with it, then no more. The connection stays open, its
        // buffers fill, and the bridge has to wait with the rest of the file.
        const std::string begun = h->ReadUntil("\r\n\r\n");
        EXPECT_EQ(begun.rfind("HTTP/1.1 200", 0), 0u) << begun.substr(0, 200);
    }
    const long grown = test::StatusKib("VmRSS") - before;
    // Eight whole files would be 512 MiB. The bound of 32 MiB (32 * 1024 KiB) leaves 4 MiB for
    // each download and tells the two ways of sending apart clearly.
    EXPECT_LT(grown, 32 * 1024) << "KiB grown with eight downloads of 64 MiB under way";
}

// Many event streams and clients that send their heads slowly cost no thread: a call from
// another client is still answered within a second.
TEST_F(BridgeTest, StreamsAndSlowClientsLeaveCallsAnsweredAtOnce) {
    Start();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<RawConnection>(bridge->port(),
                                                       StreamHead(bridge->port(), bridge->key())));
    }
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<RawConnection>(bridge->port(), SlowHead(bridge->port())));
    }
    for (const auto& c : held) ASSERT_TRUE(c->connected());
    // Waits until the bridge really serves the streams; a finished connect alone does not show
    // that their heads have been read.
    EXPECT_EQ(WaitForStreams(64), 64);
    test::HttpClient c = Client();
    // The timeout is the check itself: an answer that takes more than a second gives no result,
    // and the assertion in the loop fails.
    c.set_read_timeout(1, 0);
    for (int i = 0; i < 20; ++i) {
        auto res = c.Post("/api/call", R"({"member":"Timeout"})", "application/json");
        ASSERT_TRUE(res) << "call " << i << " not answered within a second";
        EXPECT_EQ(res->status, 200);
    }
}

// Beyond the bound a connection gets 503 with the reason; once one closes, the next is served.
TEST_F(BridgeTest, ConnectionsBeyondTheBoundGet503) {
    BridgeOptions options;
    options.limits.connections = 4;
    Start(options);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawConnection>(bridge->port()));
    // connect returns as soon as the system has the connection, perhaps before the bridge has
    // accepted it. The pause lets the bridge count all four before the fifth comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto res = Client().Get("/api/members");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_NE(res->body.find("at most 4 connections"), std::string::npos) << res->body;
    // Destroying the connection closes it, but the bridge learns of that a little later. The loop
    // therefore asks up to 100 times, 20 ms apart, and takes the first 200.
    held.pop_back();
    bool served = false;
    for (int i = 0; i < 100 && !served; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        res = Client().Get("/api/members");
        served = res && res->status == 200;
    }
    EXPECT_TRUE(served);
}

// A head or a body that takes longer than its limit is answered 408 and its connection closed;
// a connection with no request is closed after the idle limit.
TEST_F(BridgeTest, HeadsBodiesAndIdleConnectionsHaveTimeLimits) {
    BridgeOptions options;
    options.limits.head = std::chrono::milliseconds(300);
    options.limits.body = std::chrono::milliseconds(300);
    options.limits.idle = std::chrono::milliseconds(300);
    Start(options);
    const std::string port = std::to_string(bridge->port());
    RawConnection head(bridge->port(), SlowHead(bridge->port()));
    EXPECT_EQ(head.ReadAll().rfind("HTTP/1.1 408", 0), 0u);
    // Announces 100 bytes and sends 9. The head is complete, so the limit on the body is the one
    // that runs out.
    RawConnection body(bridge->port(), "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                           "\r\nAuthorization: Bearer " + bridge->key() +
                                           "\r\nContent-Type: application/json\r\n"
                                           "Content-Length: 100\r\n\r\n{\"member\"");
    EXPECT_EQ(body.ReadAll().rfind("HTTP/1.1 408", 0), 0u);
    RawConnection idle(bridge->port());
    const auto start = std::chrono::steady_clock::now();
    // An empty answer comes from a closed connection and from ReadAll's own 5 s timeout alike. The
    // time measured below, under 4 s, tells which it was.
    EXPECT_EQ(idle.ReadAll(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4))
        << "closed, not timed out";
}

// The limits count the bytes read, so that a chunked body, which announces no length, is held
// to them too; an upload refused so stores nothing.
TEST_F(BridgeTest, ChunkedBodiesAreHeldToTheLimits) {
    BridgeOptions options;
    options.maxCallBody = 1000;
    options.maxUpload = 4096;
    Start(options);
    // Builds a request in chunks of at most 512 bytes and returns the answer's status line.
    // "Connection: close" makes the bridge close afterwards, so that ReadAll ends with the answer
    // and not with its timeout.
    const auto chunked = [&](const std::string& target, size_t size) {
        std::string text = "POST " + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) +
                           "\r\nAuthorization: Bearer " + bridge->key() +
                           "\r\nContent-Type: application/octet-stream\r\n"
                           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // 1001 bytes go out as 512 and 489, and 4097 as eight chunks of 512 and one of 1: no
        // single chunk is over the limit, the sum is.
        for (size_t sent = 0; sent < size; sent += 512) {
            const size_t n = std::min<size_t>(512, size - sent);
            char line[16];
            // Chunk sizes are hexadecimal and without a prefix: 512 is written "200".
            std::snprintf(line, sizeof line, "%zx\r\n", n);
            text += line + std::string(n, 'S') + "\r\n";
        }
        text += "0\r\n\r\n";
        RawConnection c(bridge->port(), text);
        const std::string answer = c.ReadAll();
        return answer.substr(0, answer.find("\r\n"));
    };
    // The content type is not the one a call needs, yet the answer is 413 and not 415: here the
    // size decides.
    EXPECT_EQ(chunked("/api/call", 1001), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(chunked("/api/files?name=big.mot", 4097), "HTTP/1.1 413 Payload Too Large");
    EXPECT_FALSE(fs::exists(bridge->files().root() / "big.mot"));
    EXPECT_EQ(chunked("/api/files?name=fits.mot", 4096), "HTTP/1.1 200 OK");
    EXPECT_EQ(fs::file_size(bridge->files().root() / "fits.mot"), 4096u);
}

// Sends `request` on a connection of its own and reads beside the sending, as a client must when
// the bridge may answer before it has read all of it: what came back until the bridge closed.
std::string Exchange(uint16_t port, const std::string& request) {
    RawConnection c(port);
    std::string answer;
    // The reader starts before the first byte is sent, so an answer that comes in the middle of a
    // long request is taken at once. `answer` belongs to the reader until the join.
    std::thread reader([&] { answer = c.ReadAll(10); });
    c.Send(request);
    reader.join();
    return answer;
}

// A hook that throws on the I/O thread ends its own request, never the process: an exception is
// answered 500 with its reason, anything else thrown closes the connection, and the server serves
// the next request.
TEST(BridgeHttpServer, AHookThatThrowsEndsOnlyItsOwnRequest) {
    EventHub hub;
    ServerHooks hooks;
    // Runs for a request's head, before its body is read. It may throw, or set how many bytes of
    // body are allowed and return true to let the request go on to `handle`. These are GET
    // requests, so 0 bytes are enough.
    hooks.admit = [](const Request& req, Response&, size_t& bodyLimit) {
        if (req.path == "/exception") throw std::runtime_error("out of something");
        // An int has no what(), so there is no reason to tell: the connection is closed without an
        // answer, and the test expects an empty text.
        if (req.path == "/other") throw 42;
        bodyLimit = 0;
        return true;
    };
    hooks.handle = [](const Request&, Response& res, const Done& done) {
        res.status = 200;
        res.set_content("fine", "text/plain");
        // The handler fills in the response and then calls `done` to say it is ready.
        done();
    };
    HttpServer server(hooks, hub);
    uint16_t port = 0;
    std::string error;
    ASSERT_TRUE(server.Listen("127.0.0.1", 0, port, error)) << error;
    server.Start();
    const auto get = [port](const std::string& path) {
        return Exchange(
            port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    };
    const std::string exception = get("/exception");
    EXPECT_EQ(exception.substr(0, 12), "HTTP/1.1 500") << exception;
    EXPECT_NE(exception.find("out of something"), std::string::npos) << exception;
    EXPECT_EQ(get("/other"), "");
    const std::string fine = get("/fine");
    EXPECT_EQ(fine.substr(0, 12), "HTTP/1.1 200") << fine;
    EXPECT_EQ(fine.substr(fine.size() - 4), "fine");
    server.Stop(std::chrono::milliseconds(100));
}

// One request sent byte for byte as it stands, the start of the status line it must get and a
// piece of the reason.
struct FramingFault {
    const char* what;
    std::string request;
    std::string status;  // the status line's start
    std::string says;
};

// Framing that Beast's parser meets in a body (trailers, chunk extensions, broken chunks, codings
// it does not decode, a second Host) is answered with the reason, never a crash or a silent close,
// and the bridge serves the next request.
TEST_F(BridgeTest, FramingFaultsAreAnsweredAndTheNextRequestIsServed) {
    Start();
    const std::string port = std::to_string(bridge->port());
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    const std::string auth = "Authorization: Bearer " + bridge->key() + "\r\n";
    // A call with the key, or (`keyed` false) a request outside the API without it.
    const auto chunked = [&](const std::string& chunks, bool keyed = true,
                             const std::string& coding = "chunked") {
        return (keyed ? "POST /api/call HTTP/1.1\r\n" + host + auth
                      : "POST /x HTTP/1.1\r\n" + host) +
               "Content-Type: application/json\r\nTransfer-Encoding: " + coding + "\r\n\r\n" +
               chunks;
    };
    // 1024 fields of little over 1000 bytes, about 1 MiB in all. No field is large by itself, so
    // it is the limit on their sum, 32768 bytes, that has to refuse them.
    std::string manyTrailers = "0\r\n";
    for (int i = 0; i < 1024; ++i)
        manyTrailers += "X-T" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
    manyTrailers += "\r\n";
    std::string manyExtensions;
    // Each extension, ";e=" and 600 letters, has 603 bytes, well under the limit. Eight of them
    // make 4824, over the 4096 allowed for the whole body.
    for (int i = 0; i < 8; ++i) manyExtensions += "1;e=" + std::string(600, 'x') + "\r\nx\r\n";
    manyExtensions += "0\r\n\r\n";
    const std::string call = R"({"member":"Timeout","set":7})";
    // The call has 28 bytes, 1c in hexadecimal. A change to its text needs a new size here and in
    // the cases that write "1c" themselves.
    const std::string callChunk = "1c\r\n" + call + "\r\n";
    const std::vector<FramingFault> cases = {
        {"a trailer field over 64 KiB outside the API, without the key",
         chunked("0\r\nX-Trailer: " + std::string(70000, 'a') + "\r\n\r\n", false), "HTTP/1.1 431",
         "trailer fields"},
        {"a trailer field over 64 KiB with the key",
         chunked(callChunk + "0\r\nX-T: " + std::string(70000, 'a') + "\r\n\r\n"), "HTTP/1.1 431",
         "trailer fields"},
        {"1 MiB of trailer fields", chunked(manyTrailers), "HTTP/1.1 431",
         "larger than 32768 bytes"},
        {"a chunk extension of 1 MiB",
         chunked("5;a=" + std::string(1 << 20, 'b') + "\r\nhello\r\n0\r\n\r\n", false),
         "HTTP/1.1 400", "chunk extensions"},
        {"chunk extensions over 4 KiB in all", chunked(manyExtensions), "HTTP/1.1 400",
         "longer than 4096 bytes"},
        {"extensions on the last chunk", chunked("0;e=" + std::string(5000, 'x') + "\r\n\r\n"),
         "HTTP/1.1 400", "chunk extensions"},
        {"a negative chunk size", chunked("-1c\r\n" + call + "\r\n0\r\n\r\n"), "HTTP/1.1 400",
         "not well-formed"},
        {"a chunk size beyond 64 bits", chunked("10000000000000000\r\n" + call + "\r\n0\r\n\r\n"),
         "HTTP/1.1 400", "not well-formed"},
        {"a chunk size that is no number", chunked("zz\r\n" + call + "\r\n0\r\n\r\n"),
         "HTTP/1.1 400", "not well-formed"},
        {"a chunk without its CRLF", chunked("1c\r\n" + call + "X0\r\n\r\n"), "HTTP/1.1 400",
         "not well-formed"},
        {"gzip under chunked", chunked(callChunk + "0\r\n\r\n", true, "gzip, chunked"),
         "HTTP/1.1 501", "gzip"},
        {"chunked twice", chunked(callChunk + "0\r\n\r\n", true, "chunked, chunked"),
         "HTTP/1.1 400", "chunked once"},
        {"gzip beside a length",
         "POST /api/call HTTP/1.1\r\n" + host + auth +
             "Content-Type: application/json\r\nTransfer-Encoding: gzip\r\nContent-Length: "
             "28\r\n\r\n" +
             call,
         "HTTP/1.1 400", "not both"},
        {"chunked in HTTP/1.0",
         "POST /api/call HTTP/1.0\r\n" + host + auth +
             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + callChunk +
             "0\r\n\r\n",
         "HTTP/1.1 400", "HTTP/1.0"},
        {"two Host headers, loopback first",
         "GET /api/members HTTP/1.1\r\n" + host + "Host: rebound.example\r\n" + auth + "\r\n",
         "HTTP/1.1 400", "one Host header"},
    };
    for (const FramingFault& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = Exchange(bridge->port(), c.request);
        EXPECT_EQ(answer.substr(0, c.status.size()), c.status) << answer.substr(0, 300);
        EXPECT_NE(answer.find(c.says), std::string::npos) << answer.substr(0, 300);
        // A new client after each fault: the bridge as a whole must have come through it, not just
        // have answered that connection.
        auto next = Client().Get("/api/members");
        ASSERT_TRUE(next) << "the bridge serves on";
        EXPECT_EQ(next->status, 200);
    }
    // Many of the refused requests hold the complete call that sets Timeout to 7, so 5000 shows
    // that none of them ran in spite of its fault.
    EXPECT_EQ(TimeoutNow(), 5000u) << "no refused call ran";

    // Trailer fields and extensions within the limits are taken (and ignored).
    const std::string answer = Exchange(
        bridge->port(), "POST /api/call HTTP/1.1\r\n" + host + auth +
                            "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                            "Connection: close\r\n\r\n1c;note=1\r\n" +
                            call + "\r\n0\r\nX-Checksum: 1\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
    // The call in the accepted request took effect, so its body was read without the extension and
    // the trailer.
    EXPECT_EQ(TimeoutNow(), 7u);
}

// A refused request's connection reads (and drops) what still comes for a moment so that the
// client sees the answer; the moment is counted from the answer, not from the client's last bytes,
// so a client that never stops sending is closed all the same.
TEST_F(BridgeTest, ARefusedClientThatGoesOnSendingIsClosedSoon) {
    Start();
    RawConnection c(bridge->port(),
                    "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) +
                        "\r\nAuthorization: Bearer " + bridge->key() +
                        "\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n");
    std::string answer;
    // Reads beside the sending, so that the 413 is taken even though the client goes on. Its 20 s
    // are longer than the 15 s for which the loop sends.
    std::thread reader([&] { answer = c.ReadAll(20); });
    const std::string block(64 * 1024, ' ');
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::seconds(15);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < limit) closed = !c.TrySend(block);
    const auto took = std::chrono::steady_clock::now() - start;
    reader.join();
    EXPECT_TRUE(closed) << "still taking bytes after 15 s";
    // The client offers data without a pause. If the time were counted from its last bytes, it
    // would not run out, and the loop would end at 15 s with the connection open.
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer;
}

// One upload to try and what must come of it, both in the answer and in the stored file.
struct UploadCase {
    const char* what;
    std::string target;
    std::string contentType;
    std::string body;
    int status;
    std::string says;    // in the answer
    std::string stored;  // what up.bin holds afterwards ("old" before)
};

// An upload is the body as it is, or the one file part of a form; anything else is refused and
// leaves the stored file as it was.
TEST_F(BridgeTest, UploadsStoreTheirFileOrAreRefusedLeavingTheOldOne) {
    Start();
    // Content that a careless reading of the form would cut short: a line break, a line that
    // begins with two dashes but isn't the boundary, and the bytes 01 and FF. The space after \xFF
    // is needed, since 'e' is a hex digit and would be read as part of the escape.
    const std::string file = "line one\r\n--not the boundary\r\n\x01\xFF end";
    // Builds one part of a form with the boundary XyZ. It doesn't add the closing "--XyZ--", so a
    // case can leave that out to show an unfinished form.
    const auto part = [](const std::string& disposition, const std::string& content) {
        return "--XyZ\r\nContent-Disposition: form-data; " + disposition +
               "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    };
    const std::string form = "multipart/form-data; boundary=XyZ";
    const std::vector<UploadCase> cases = {
        {"the body as it is", "/api/files?name=up.bin", "application/octet-stream", "new", 200,
         "\"size\":3", "new"},
        {"no type", "/api/files?name=up.bin", "", "new", 200, "\"size\":3", "new"},
        {"one file part", "/api/files?name=up.bin", form,
         part("name=\"f\"; filename=\"x.bin\"", file) + "--XyZ--\r\n", 200, "", file},
        {"a file part beside a field", "/api/files?name=up.bin", form,
         part("name=\"note\"", "hello") + part("name=\"f\"; filename=\"x.bin\"", "F") +
             "--XyZ--\r\n",
         200, "\"size\":1", "F"},
        {"the name from the part", "/api/files", form,
         part("name=\"f\"; filename=\"up.bin\"", "P") + "--XyZ--\r\n", 200, "\"name\":\"up.bin\"",
         "P"},
        {"two file parts", "/api/files?name=up.bin", form,
         part("name=\"a\"; filename=\"a\"", "A") + part("name=\"b\"; filename=\"b\"", "B") +
             "--XyZ--\r\n",
         415, "one file part, not 2", "old"},
        {"no file part", "/api/files?name=up.bin", form,
         part("name=\"note\"", "hello") + "--XyZ--\r\n", 415, "one file part, not 0", "old"},
        {"no closing boundary", "/api/files?name=up.bin", form,
         part("name=\"f\"; filename=\"x\"", "C"), 415, "not well-formed", "old"},
        {"no boundary", "/api/files?name=up.bin", "multipart/form-data", "--XyZ--\r\n", 415,
         "boundary", "old"},
        {"an urlencoded form", "/api/files?name=up.bin", "application/x-www-form-urlencoded", "a=b",
         415, "application/octet-stream", "old"},
        {"a folder as the name", "/api/files?name=sub", "application/octet-stream", "new", 400,
         "sub is a folder", "old"},
        {"a field name that holds a file name", "/api/files", form,
         part("name=\"f;filename=evil.bin\"; filename=\"up.bin\"", "P2") + "--XyZ--\r\n", 200,
         "\"name\":\"up.bin\"", "P2"},
        {"an unclosed quote in the part's head", "/api/files?name=up.bin", form,
         part("name=\"f\"; filename=\"x.bin", "C") + "--XyZ--\r\n", 415, "not well-formed", "old"},
    };
    // The case that uploads under the name of a folder needs this folder to exist.
    fs::create_directory(bridge->files().root() / "sub");
    for (const UploadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case begins with the same stored file, so that "old" afterwards means that the
        // refused upload didn't touch it. The stream is closed at the end of the statement, before
        // the upload.
        std::ofstream(bridge->files().root() / "up.bin", std::ios::binary) << "old";
        auto res = Client().Post(c.target, c.body, c.contentType);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        EXPECT_NE(res->body.find(c.says), std::string::npos) << res->body;
        std::ifstream in(bridge->files().root() / "up.bin", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.stored);
    }
    auto res = Client().Get("/api/files?name=sub");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(res->body.find("is a folder"), std::string::npos) << res->body;

    // The part's file name as its quotes hold it: a ';' or an escaped quote is part of the name.
    for (const auto& [quoted, name] : std::vector<std::pair<std::string, std::string>>{
             {"x;y", "x;y"}, {"a\\\"b", "a\"b"}, {"two words.bin", "two words.bin"}}) {
        SCOPED_TRACE(name);
        // No name in the query, so the part's own file name decides. Within the quotes a\"b stands
        // for a"b, and that is the name the file must have on the disk.
        res = Client().Post("/api/files",
                            part("name=\"f\"; filename=\"" + quoted + "\"", "N") + "--XyZ--\r\n",
                            form);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(json::parse(res->body).value("name", ""), name);
        EXPECT_TRUE(fs::exists(bridge->files().root() / name));
    }
}

// While an update runs, its image stays as it was started from: a second firmware upload and an
// upload under the image's name are refused (409) and change no file.
TEST_F(BridgeTest, TheImageOfARunningUpdateCannotBeReplaced) {
    if (!cli::FindMember("updateVersion", false)) GTEST_SKIP() << "built without the update";
    Start();
    ASSERT_EQ(Call({{"member", "Connect"}, {"args", {0}}}).second.at("result"), 1);
    const std::string image = test::SRecordImage(100);
    auto res = Client().Post("/api/firmware?name=fw.mot", image, "application/octet-stream");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // The upload's answer must come while the update is still under way; otherwise the refusals
    // below would prove nothing.
    ASSERT_TRUE(module.firmware.Running());
    const auto stored = [&](const char* name) {
        std::ifstream in(bridge->files().root() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* target :
         {"/api/firmware?name=fw.mot", "/api/firmware?name=other.mot", "/api/files?name=fw.mot"}) {
        SCOPED_TRACE(target);
        // A well-formed S0 record: 03 counts two address bytes and the checksum, and FC is the
        // complement of 03. The refusal therefore can't come from a bad image.
        res = Client().Post(target, "S0030000FC\n", "application/octet-stream");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 409) << res->body;
    }
    EXPECT_EQ(stored("fw.mot"), image);
    EXPECT_FALSE(fs::exists(bridge->files().root() / "other.mot"));
    // The hold is on the image and on starting another update. An ordinary upload under another
    // name still goes through.
    res = Client().Post("/api/files?name=notes.txt", "n", "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << "other files are not held";
}

// The key: every API route asks for it, in the header or the cookie the page trades it for.
TEST_F(BridgeTest, TheApiAsksForTheKeyAndThePageTradesItForACookie) {
    Start();
    // A client without the key, beside the fixture's Client(), which sends it with each request.
    test::HttpClient bare("127.0.0.1", bridge->port());
    for (const char* target : {"/api/members", "/api/events", "/api/files?name=x"}) {
        SCOPED_TRACE(target);
        auto res = bare.Get(target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401);
        res = bare.Get(target, {{"Authorization", "Bearer " + std::string(64, '0')}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401);
    }
    auto res = bare.Post("/api/call", R"({"member":"Timeout","set":1})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    // The write without the key was not only answered 401, it also did not run.
    EXPECT_EQ(TimeoutNow(), 5000u);
    EXPECT_EQ(bare.Get("/")->status, 200) << "the page itself needs no key";

    const std::string origin = "http://127.0.0.1:" + std::to_string(bridge->port());
    // The page sends the key once, in the header, and gets it back as a cookie, which the browser
    // then adds to its later requests, event streams included.
    res = Client().Post("/api/session", {{"Origin", origin}}, "", "");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string cookie = res->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    // The part before the first ';' is the cookie itself, name and value. What follows are
    // attributes for the browser, which it does not send back.
    const std::string pair = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(pair, "prnctl_key_" + std::to_string(bridge->port()) + "=" + bridge->key());
    res = bare.Get("/api/members", {{"Cookie", pair}, {"Sec-Fetch-Site", "same-origin"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(bare.Post("/api/session", "", "")->status, 401) << "no cookie without the key";
}

// A second bridge on a port that one serves fails to start, whatever the first set on its socket.
TEST_F(BridgeTest, ASecondBridgeOnThePortIsRefused) {
    Start();
    BridgeOptions options;
    // Built here and not with the fixture's Start, which would set the port to 0 and replace the
    // first bridge, while this test needs both at once.
    options.port = bridge->port();
    options.files = folder / "second";
    Bridge second(ctrl, options);
    std::string error;
    EXPECT_FALSE(second.Start(error));
    EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(bridge->port()) +
                         " (is another program using the port? --port chooses another)");
}

// A stop with slow clients and streams connected ends within its grace: the slow ones are closed.
TEST_F(BridgeTest, AStopWithSlowClientsConnectedEndsWithinItsGrace) {
    BridgeOptions options;
    options.stopGrace = std::chrono::milliseconds(500);
    Start(options);
    std::vector<std::unique_ptr<RawConnection>> held;
    // The streams are added after the slow clients, so held.back() below is a stream. The order of
    // the two loops has to stay.
    for (int i = 0; i < 40; ++i)
        held.push_back(std::make_unique<RawConnection>(bridge->port(), SlowHead(bridge->port())));
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<RawConnection>(bridge->port(),
                                                       StreamHead(bridge->port(), bridge->key())));
    }
    // Every stream is open before the stop, however slowly a loaded machine accepts them.
    ASSERT_EQ(WaitForStreams(8), 8);
    // Measures the stop alone. The 3 s leave room over the grace of 500 ms for a loaded machine.
    const auto start = std::chrono::steady_clock::now();
    bridge->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Each stream was ended rightly: its last chunk is the closing one.
    const std::string stream = held.back()->ReadAll(2);
    // What the bridge sent before it closed waits in the client's socket, so the stream can be
    // read whole after the stop.
    EXPECT_NE(stream.find("event: hello"), std::string::npos);
    // Checked first because substr would throw on a text shorter than the five bytes looked at.
    ASSERT_GE(stream.size(), 5u) << stream;
    // A chunk of size 0 and an empty line end a chunked body. A connection that was simply cut
    // would lack them, and a client could not tell the end from a loss.
    EXPECT_EQ(stream.substr(stream.size() - 5), "0\r\n\r\n");
}

}  // namespace
}  // namespace prnctrl::web
