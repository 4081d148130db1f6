// prnctl's log files on the system's own files: what it refuses before anything changes, and
// that a file it takes starts empty. Runs on Linux and, under Wine, on Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cli/log_files.h"
#include "platform/system.h"
#include "platform/utf.h"
#include "tests/support/test_directory.h"

namespace prnctrl {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Utf8(const fs::path& path) {
    return Utf16ToUtf8(path.u16string());
}

struct LogCase {
    const char* what;
    const char* existing;  // the file's content before, or null for no file
    bool avoid;            // the log is the file to avoid
    const char* refusal;   // the reason given, or null when the log is taken
};

class LogFilesSystemTest : public ::testing::TestWithParam<LogCase> {
protected:
    test::TestDirectory dir{"prnctrl_logfiles"};
};

TEST_P(LogFilesSystemTest, RefusesBeforeAnythingChanges) {
    const LogCase& c = GetParam();
    const fs::path log = dir.path() / "run.log";
    const fs::path other = dir.path() / "script.txt";
    Write(other, "Timeout\n");
    if (c.existing != nullptr) Write(log, c.existing);
    cli::LogFiles files;
    files.Avoid(IdentityOf(Utf8(c.avoid ? log : other)));

    std::unique_ptr<IWritableFile> file = files.CreateAlways(log.u16string(), {});
    if (c.refusal != nullptr) {
        EXPECT_EQ(file, nullptr) << c.what;
        EXPECT_EQ(files.OpenError(), c.refusal) << c.what;
        EXPECT_EQ(Read(log), c.existing) << c.what;
        return;
    }
    ASSERT_NE(file, nullptr) << c.what << ": " << files.OpenError();
    EXPECT_EQ(files.OpenError(), "") << c.what;
    const std::string text = "new\n";
    uint32_t written = 0;
    EXPECT_TRUE(file->Write(reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<uint32_t>(text.size()), written));
    EXPECT_EQ(written, text.size());
    file.reset();
    EXPECT_EQ(Read(log), text) << c.what;
    EXPECT_EQ(files.WriteError(), "") << c.what;
}

INSTANTIATE_TEST_SUITE_P(Files, LogFilesSystemTest,
                         ::testing::Values(LogCase{"a new file", nullptr, false, nullptr},
                                           LogCase{"an existing file is emptied",
                                                   "old content, longer than the new\n", false,
                                                   nullptr},
                                           LogCase{"the file to avoid", "Timeout\n", true,
                                                   "it is the script being run"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(LogFilesIdentityTest, TellsTwoNamesOfOneFileFromAnotherFile) {
    test::TestDirectory dir{"prnctrl_identity"};
    Write(dir.path() / "a.txt", "a");
    Write(dir.path() / "b.txt", "b");
    const FileIdentity a = IdentityOf(Utf8(dir.path() / "a.txt"));
    ASSERT_TRUE(a.known);
    EXPECT_TRUE(SameFile(a, IdentityOf(Utf8(dir.path() / "." / "a.txt"))));
    EXPECT_FALSE(SameFile(a, IdentityOf(Utf8(dir.path() / "b.txt"))));
    EXPECT_FALSE(IdentityOf(Utf8(dir.path() / "missing.txt")).known);
}

TEST(LogFilesIdentityTest, AFolderIsNoLog) {
    test::TestDirectory dir{"prnctrl_logdir"};
    cli::LogFiles files;
    fs::create_directory(dir.path() / "sub");
    EXPECT_EQ(files.CreateAlways((dir.path() / "sub").u16string(), {}), nullptr);
    // The system's own reason ("is a directory", "Access denied"), whatever its words.
    EXPECT_FALSE(files.OpenError().empty());
}

}  // namespace
}  // namespace prnctrl
