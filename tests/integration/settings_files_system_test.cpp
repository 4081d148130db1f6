// The file members on the system's own files, with dialogs that answer what the test queues.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "control/module.h"
#include "control/prn_ctrl.h"
#include "platform/null_platform.h"
#include "platform/system.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_dialogs.h"
#include "tests/support/platform_parts.h"
#include "tests/support/test_directory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace prnctrl {
namespace {

namespace fs = std::filesystem;

// Runs the Export, Import, GetDownLoadFile and FileSize calls of CPrnCtrl on real files in a
// temporary folder that belongs to one test. A test queues the dialog's answer first, then makes
// the call, which takes that path and works through the system file system; FileSize is given its
// path directly and needs no answer. Results are checked with standard streams and
// std::filesystem, independently of the code under test. Failure is expected in the result byte,
// an empty optional or a size of zero, while the HResult stays kSOk. The platform comes from a
// base class, so it exists before module, and module before ctrl.
class SystemSettingsFilesTest
    : public ::testing::Test,
      protected test::PlatformParts<test::FakeClock, NoDevices, NoSpooler, SystemFileSystem,
                                    test::FakeFileDialogs> {
protected:
    // The test's name and the process tag go into the folder name, so different tests do not share
    // files. Removing the folder first clears what an earlier run under the same name left, which
    // would upset the Entries() counts.
    SystemSettingsFilesTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("prnctrl_files_" + std::string(info->name()) + "_" + test::ProcessTag());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~SystemSettingsFilesTest() override {
        // The error_code overload keeps a failed removal from throwing; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Taking fs::path lets callers pass narrow or UTF-16 names alike.
    std::u16string Path(const fs::path& name) const { return (dir / name).u16string(); }
    void Write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, so the file is flushed and closed before Write returns.
        // Binary mode keeps "\n" one byte on Windows too, which the 11-byte size checks rely on.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, just like an empty one, so tests for
    // empty files also check existence or size.
    std::string Read(const std::string& name) const {
        std::ifstream f(dir / name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The names in the folder, to show that no temporary file is left behind.
    size_t Entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
    }

    uint8_t Export(const std::u16string& text, int32_t count) {
        // A start value that is none of the expected results, so a call that never sets result is
        // noticed. The tests expect 2 for a written file, 1 for a failure and 0 for a cancelled
        // dialog.
        uint8_t result = 0xEE;
        EXPECT_EQ(ctrl.Export(text, count, result), kSOk);
        return result;
    }
    // An empty file gives an engaged, empty string; nullopt means that nothing was read. Tests
    // must keep the two apart.
    std::optional<std::u16string> Import(HResult expected = kSOk) {
        std::optional<std::u16string> text;
        EXPECT_EQ(ctrl.Import(text), expected);
        return text;
    }

    fs::path dir;
    Module module{platform};
    CPrnCtrl ctrl{module};
};

TEST_F(SystemSettingsFilesTest, ExportCreatesAndReplacesFiles) {
    dialogs.Answer(Path("empty.cfg"));
    // The count decides how much is written, not the text's length: with 0, "ignored" leaves an
    // empty file.
    EXPECT_EQ(Export(u"ignored", 0), 2);
    EXPECT_TRUE(fs::exists(dir / "empty.cfg"));
    EXPECT_EQ(fs::file_size(dir / "empty.cfg"), 0u);

    // The old file is longer than the new content, so a tail left by a missing truncation would
    // show.
    Write("big.cfg", std::string(1000, 'x'));
    dialogs.Answer(Path("big.cfg"));
    EXPECT_EQ(Export(u"0123456789abc", 10), 2);
    // Ten of the thirteen characters go out as UTF-16 units, low byte first: 20 bytes. The literal
    // is split because "\0" followed by a digit would read as one octal escape, and the length is
    // given because the text holds zero bytes.
    EXPECT_EQ(Read("big.cfg"), std::string("0\0"
                                           "1\0"
                                           "2\0"
                                           "3\0"
                                           "4\0"
                                           "5\0"
                                           "6\0"
                                           "7\0"
                                           "8\0"
                                           "9\0",
                                           20));
    EXPECT_EQ(Entries(), 2u);
}

TEST_F(SystemSettingsFilesTest, ExportThatCannotCreateOrIsCancelled) {
    Write("old.cfg", "keep");
    struct Case {
        const char* what;
        std::optional<std::u16string> answer;
        uint8_t result;
    };
    // Neither failing path may be made to work: Export does not create the missing parent folder,
    // and it does not replace a folder with a file.
    const Case cases[] = {
        {"cancelled", std::nullopt, 0},
        {"no such folder", Path("missing/new.cfg"), 1},
        {"a folder", dir.u16string(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.Answer(c.answer);
        EXPECT_EQ(Export(u"new", 3), c.result);
    }
    EXPECT_EQ(Read("old.cfg"), "keep");
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(SystemSettingsFilesTest, ImportReadsWhatIsThere) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string expected;
    };
    // In the second case each "\000" is a full octal escape, so the bytes are 1, 0, 2, 0, 3, 0, z.
    // Seven bytes make three whole units and the odd last byte is dropped. In the third, FF FE is
    // kept as U+FEFF instead of being stripped.
    const Case cases[] = {
        {"empty", "", u""},
        {"seven bytes: three units", std::string("1\0002\0003\0z", 7), u"123"},
        {"byte-order mark as a character",
         std::string("\xff\xfe"
                     "A\0",
                     4),
         u"\ufeffA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("in.cfg", c.bytes);
        dialogs.Answer(Path("in.cfg"));
        EXPECT_EQ(Import(), std::optional<std::u16string>(c.expected));
    }
    dialogs.Answer(Path("missing.cfg"));
    EXPECT_EQ(Import(), std::nullopt);
}

TEST_F(SystemSettingsFilesTest, ImportGivesBackWhatExportWrote) {
    // The last character lies outside the 16-bit range and takes two units, so size() is 21 and
    // the file must be 42 bytes. That exact size also rules out an added byte-order mark or
    // terminator.
    const std::u16string text = u"001002255 Gr\u00fc\u00dfe \u4e2d\u6587 \U0001F5A8";
    dialogs.Answer(Path(u"round trip \u00e9.cfg"));
    ASSERT_EQ(Export(text, static_cast<int32_t>(text.size())), 2);
    EXPECT_EQ(fs::file_size(dir / fs::path(u"round trip \u00e9.cfg")), 2 * text.size());
    dialogs.Answer(Path(u"round trip \u00e9.cfg"));
    EXPECT_EQ(Import(), text);
}

TEST_F(SystemSettingsFilesTest, GetDownLoadFileAndFileSize) {
    Write("fw 1.mot", std::string(1234, 'S'));
    dialogs.Answer(Path("fw 1.mot"));
    std::optional<std::u16string> path;
    EXPECT_EQ(ctrl.GetDownLoadFile(path), kSOk);
    EXPECT_EQ(path, Path("fw 1.mot"));

    uint32_t size = 0xEEEE;
    EXPECT_EQ(ctrl.FileSize(Path("fw 1.mot"), size), kSOk);
    EXPECT_EQ(size, 1234u);
    // A missing file is reported as size 0 with kSOk, so a caller cannot tell it from an empty
    // file by this call alone.
    EXPECT_EQ(ctrl.FileSize(Path("missing.mot"), size), kSOk);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ctrl.FileSize(dir.u16string(), size), kSOk);
    EXPECT_EQ(size, 0u);
}

#ifdef _WIN32
// A file that another handle holds: without sharing, the size query and a reader that shares
// only reading are both refused.
TEST_F(SystemSettingsFilesTest, FilesHeldElsewhere) {
    Write("held.mot", "S0030000FC\n");
    const std::u16string held = Path("held.mot");
    const std::wstring name(held.begin(), held.end());
    // This handle lets others read, but Windows also requires a later opener to share writing with
    // it; an opener that does not is refused until the handle closes.
    HANDLE writer = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    uint32_t size = 0xEEEE;
    EXPECT_EQ(ctrl.FileSize(Path("held.mot"), size), kSOk);
    EXPECT_EQ(size, 0u);
    CloseHandle(writer);
    EXPECT_EQ(ctrl.FileSize(Path("held.mot"), size), kSOk);
    EXPECT_EQ(size, 11u);

    // A share mode of 0 refuses other opens for reading, writing or deleting while this handle
    // lives.
    HANDLE exclusive = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    dialogs.Answer(Path("held.mot"));
    // Starting with a value shows that the refused call clears the path instead of leaving the old
    // one.
    std::optional<std::u16string> path = u"stale";
    EXPECT_EQ(ctrl.GetDownLoadFile(path), kSOk);
    EXPECT_FALSE(path.has_value());
    // Replacing a file that is open without delete sharing fails; the old content stays.
    dialogs.Answer(Path("held.mot"));
    EXPECT_EQ(Export(u"new", 3), 1);
    CloseHandle(exclusive);
    EXPECT_EQ(Read("held.mot"), "S0030000FC\n");
    EXPECT_EQ(Entries(), 1u);
}
#else
// Linux keeps no one from opening a file: the size of a file open for writing elsewhere shows.
TEST_F(SystemSettingsFilesTest, FilesHeldElsewhere) {
    Write("held.mot", "S0030000FC\n");
    // Append mode matters: a plain output stream would truncate the file on opening, and the size
    // would be 0 instead of 11.
    std::ofstream writer(dir / "held.mot", std::ios::binary | std::ios::app);
    uint32_t size = 0;
    EXPECT_EQ(ctrl.FileSize(Path("held.mot"), size), kSOk);
    EXPECT_EQ(size, 11u);
}

TEST_F(SystemSettingsFilesTest, UnreadableFiles) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    Write("locked.mot", "S0030000FC\n");
    fs::permissions(dir / "locked.mot", fs::perms::none);
    dialogs.Answer(Path("locked.mot"));
    std::optional<std::u16string> path = u"stale";
    EXPECT_EQ(ctrl.GetDownLoadFile(path), kSOk);
    EXPECT_FALSE(path.has_value());
    uint32_t size = 0xEEEE;
    // The folder can still be searched, so a plain stat would report 11 bytes; the expected 0 ties
    // the size to being able to open the file.
    EXPECT_EQ(ctrl.FileSize(Path("locked.mot"), size), kSOk);
    EXPECT_EQ(size, 0u);
    fs::permissions(dir / "locked.mot", fs::perms::owner_read | fs::perms::owner_write);
}

// A FIFO is not a file to read: it neither holds the call nor gives a string.
TEST_F(SystemSettingsFilesTest, AFifoIsNotOpened) {
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo((dir / "pipe.cfg").c_str(), 0600), 0);
    dialogs.Answer(Path("pipe.cfg"));
    EXPECT_EQ(Import(), std::nullopt);
    uint32_t size = 0xEEEE;
    EXPECT_EQ(ctrl.FileSize(Path("pipe.cfg"), size), kSOk);
    EXPECT_EQ(size, 0u);
}

// A replaced file keeps its permissions, and a link keeps pointing at the file it named.
TEST_F(SystemSettingsFilesTest, ReplacementKeepsModeAndLinks) {
    Write("target.cfg", "old");
    fs::permissions(dir / "target.cfg",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(dir / "target.cfg", dir / "link.cfg");
    dialogs.Answer(Path("link.cfg"));
    EXPECT_EQ(Export(u"ab", 2), 2);
    // Renaming a new file onto the link's own path would turn the link into a regular file; the
    // replacement has to happen at its target.
    EXPECT_TRUE(fs::is_symlink(dir / "link.cfg"));
    EXPECT_EQ(Read("target.cfg"), std::string("a\0b\0", 4));
    EXPECT_EQ(fs::status(dir / "target.cfg").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Entries(), 2u);
}

// A write the file system refuses (here: past the process's file size limit) leaves the old
// file whole, and no temporary file behind. In a child process, which alone gets the limit.
TEST_F(SystemSettingsFilesTest, FailedWriteKeepsTheOldFile) {
    // In this style the child starts the test program afresh and runs this test again up to
    // EXPECT_EXIT, instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Write("old.cfg", "old content");
    // 100 units are 200 bytes, well past the 64-byte limit set below.
    const std::u16string text(100, u'x');
    const auto exportUnderLimit = [&] {
        // By default SIGXFSZ kills the process at the limit. Ignored, it lets the write fail with
        // an error that Export can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 64;
        setrlimit(RLIMIT_FSIZE, &limit);
        dialogs.Answer(Path("old.cfg"));
        uint8_t result = 0;
        ctrl.Export(text, static_cast<int32_t>(text.size()), result);
        // The exit status carries Export's result to the parent, and _Exit skips destructors, so
        // the child does not run the fixture's cleanup. As result starts at 0, status 1 shows that
        // Export reported the failure.
        std::_Exit(result);
    };
    EXPECT_EXIT(exportUnderLimit(), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(Read("old.cfg"), "old content");
    EXPECT_EQ(Entries(), 1u);
}
#endif

}  // namespace
}  // namespace prnctrl
