// The bridge's pure parts: which hosts, origins and file names it takes, and its event list.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "web/event_hub.h"
#include "web/files_folder.h"
#include "web/origin_policy.h"

namespace prnctrl::web {
namespace {

TEST(BridgeOriginPolicy, HostsAndOrigins) {
    const OriginPolicy policy(8411, {"https://Tools.example.com"});
    for (const char* host : {"127.0.0.1:8411", "localhost:8411", "LOCALHOST:8411", "[::1]:8411"}) {
        EXPECT_TRUE(policy.IsAllowedHost(host)) << host;
    }
    for (const char* host : {"", "127.0.0.1", "127.0.0.1:8412", "evil.example:8411", "127.0.0.2:8411",
                             "localhost.evil.example:8411", "0.0.0.0:8411"}) {
        EXPECT_FALSE(policy.IsAllowedHost(host)) << host;
    }
    for (const char* origin : {"http://127.0.0.1:8411", "http://localhost:8411", "http://[::1]:8411",
                               "https://tools.example.com"}) {
        EXPECT_TRUE(policy.IsAllowedOrigin(origin)) << origin;
    }
    for (const char* origin : {"null", "", "https://127.0.0.1:8411", "http://127.0.0.1:8411/",
                               "http://localhost", "https://tools.example.com:443", "https://evil.example"}) {
        EXPECT_FALSE(policy.IsAllowedOrigin(origin)) << origin;
    }
    EXPECT_TRUE(OriginPolicy::IsAllowedWithoutOrigin(""));
    EXPECT_TRUE(OriginPolicy::IsAllowedWithoutOrigin("same-origin"));
    EXPECT_FALSE(OriginPolicy::IsAllowedWithoutOrigin("cross-site"));
    EXPECT_FALSE(OriginPolicy::IsAllowedWithoutOrigin("same-site"));
}

TEST(BridgeOriginPolicy, AllowOriginValues) {
    std::string error;
    for (const char* good : {"https://tools.example.com", "http://localhost:3000", "http://[::1]:80"}) {
        EXPECT_TRUE(IsValidOrigin(good, error)) << good;
    }
    for (const char* bad : {"*", "tools.example.com", "https://", "https://a.example/path", "file://x",
                            "https://a.example?x", "null"}) {
        EXPECT_FALSE(IsValidOrigin(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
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
    const FilesFolder folder(base / "files");
    std::string error;
    ASSERT_TRUE(folder.Create(error)) << error;
    EXPECT_EQ(std::filesystem::status(folder.root()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    for (const char* good : {"a.log", "fw/new.mot", "caf\xC3\xA9.cfg", "..a", "a..b"}) {
        EXPECT_EQ(folder.Resolve(good, error), folder.root() / good) << good << ": " << error;
    }
    const std::string withNul("a\0b", 3);
    for (const std::string& bad : {std::string(""), std::string("/etc/passwd"), std::string(".."),
                                  std::string("../a"), std::string("a/../../b"), std::string("./a"),
                                  std::string("a//b"), std::string("a/"), std::string("a\\b"),
                                  std::string("C:a"), withNul}) {
        error.clear();
        EXPECT_FALSE(folder.Resolve(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // A link inside the folder that leads out of it.
    std::filesystem::create_directory_symlink(base, folder.root() / "out");
    EXPECT_FALSE(folder.Resolve("out/x", error));
    EXPECT_NE(error.find("leads out"), std::string::npos);
}

TEST(BridgeEventHub, StreamsResumeWhereTheyLeftOffAndCountWhatTheyMissed) {
    EventHub hub(3);
    EXPECT_TRUE(hub.Next(0, std::chrono::milliseconds(1)).empty());
    for (int i = 1; i <= 5; ++i) hub.Publish("n", std::to_string(i));
    const auto events = hub.Next(0, std::chrono::milliseconds(1));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, "lost");
    EXPECT_EQ(events[0].data, "{\"count\":2}");
    EXPECT_EQ(events[1].data, "3");
    EXPECT_EQ(events[3].id, 5u);
    EXPECT_EQ(hub.Next(4, std::chrono::milliseconds(1)).size(), 1u);
    hub.Stop();
    EXPECT_TRUE(hub.Next(0, std::chrono::hours(1)).empty());
}

}  // namespace
}  // namespace prnctrl::web
