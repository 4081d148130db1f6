/*
 * Tests the control's Export, Import, GetDownLoadFile and FileSize with files in memory and
 * scripted dialogs. A test puts files in place and queues the dialog's answer before the call,
 * then checks the status, the output value and the file contents. Export reports through a result
 * byte: 2 for written, 1 for a failed write, 0 for a cancelled dialog or a count it cannot use.
 * Import and GetDownLoadFile leave their string without a value on failure. Tests that inject
 * write or read faults build a separate file system for each case, while the others share the
 * fixture's.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "control/module.h"
#include "control/prn_ctrl.h"
#include "platform/null_platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_dialogs.h"
#include "tests/support/memory_files.h"
#include "tests/support/platform_parts.h"

namespace prnctrl {
namespace {

// The file members on a platform without devices, with files in memory and dialogs that answer
// what the test queues.
class SettingsFilesTest
    : public ::testing::Test,
      protected test::PlatformParts<test::FakeClock, NoDevices, NoSpooler, test::MemoryFileSystem,
                                    test::FakeFileDialogs> {
protected:
    // Expects kSOk on every call, because Export tells failure only through its result byte. The
    // starting value 0xEE is none of the results, so a byte left unset shows up.
    uint8_t Export(const std::optional<std::u16string>& text, int32_t count) {
        uint8_t result = 0xEE;
        EXPECT_EQ(ctrl.Export(text, count, result), kSOk);
        return result;
    }

    // Base classes are built before members, and members in the order declared: the platform
    // exists before module, and module before ctrl. Keep this order.
    Module module{platform};
    CPrnCtrl ctrl{module};
};

// The bytes of a literal, embedded nulls included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    // N counts the literal's closing null, so N - 1 drops just that one: "a\0" has N = 3 and gives
    // two bytes. Building from the pointer alone would stop at the first embedded null.
    return std::string(literal, N - 1);
}

// Bytes of UTF-16 little-endian text.
std::string Utf16Le(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        // Low byte first: U+4E2D becomes 2D 4E.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

TEST_F(SettingsFilesTest, EachMemberAsksForItsDialog) {
    struct Case {
        const char* member;
        std::function<void(CPrnCtrl&)> call;
        FileDialogRequest expected;
    };
    // Only the dialog request matters here, so the lambdas ignore what the members return.
    const Case cases[] = {
        {"Export",
         [](CPrnCtrl& c) {
             uint8_t r = 0;
             c.Export(u"abc", 3, r);
         },
         {FileDialogKind::Save, u"cfg(*.cfg)", u"*.cfg", u"cfg", 0x1C00}},
        {"Import",
         [](CPrnCtrl& c) {
             std::optional<std::u16string> r;
             c.Import(r);
         },
         {FileDialogKind::Open, u"cfg(*.cfg)", u"*.cfg", u"", 0x1800}},
        {"GetDownLoadFile",
         [](CPrnCtrl& c) {
             std::optional<std::u16string> r;
             c.GetDownLoadFile(r);
         },
         {FileDialogKind::Open, u"mot(*.mot)", u"*.mot", u"", 0x1800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // The fake dialogs keep the requests of earlier cases, so the check is for exactly one
        // more than before.
        const size_t before = dialogs.Requests().size();
        c.call(ctrl);
        const auto requests = dialogs.Requests();
        // Must be fatal: calling back() on an empty list is undefined.
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back(), c.expected);
    }
}

TEST_F(SettingsFilesTest, ExportWritesTheFirstUnitsWithoutMarkOrTerminator) {
    struct Case {
        const char* what;
        std::optional<std::u16string> text;
        // Counted in UTF-16 units, not bytes: a count of 3 writes six bytes.
        int32_t count;
        std::string expected;
    };
    const Case cases[] = {
        {"none of it: an empty file", u"123", 0, ""},
        {"no string, no units", std::nullopt, 0, ""},
        {"the first units", u"0010200301", 3, Utf16Le(u"001")},
        {"all of it", u"\u00e9\u4e2d", 2, Bytes("\xe9\x00\x2d\x4e")},
        {"an embedded null", std::u16string(u"a\0b", 3), 3, Bytes("a\0\0\0b\0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restored for each case, so that even an export of no units has to replace existing
        // content.
        files.Put(u"/s/a.cfg", "old content");
        dialogs.Answer(u"/s/a.cfg");
        EXPECT_EQ(Export(c.text, c.count), 2);
        EXPECT_EQ(files.Contents(u"/s/a.cfg"), c.expected);
    }
}

TEST_F(SettingsFilesTest, ExportOverALargerFileLeavesExactlyTheNewContent) {
    files.Put(u"/s/big.cfg", std::string(1000, 'x'));
    dialogs.Answer(u"/s/big.cfg");
    // Ten units make 20 bytes. Overwriting in place without shortening the file would leave 980
    // old bytes behind them.
    EXPECT_EQ(Export(u"0123456789abcdef", 10), 2);
    EXPECT_EQ(files.Contents(u"/s/big.cfg"), Utf16Le(u"0123456789"));
}

TEST_F(SettingsFilesTest, ExportOfACountTheTextCannotGiveShowsNothing) {
    struct Case {
        std::optional<std::u16string> text;
        int32_t count;
    };
    // The count must lie between 0 and the text's length, and a missing string has length 0. So 4
    // is one too many for "abc", and 1 is too many for no string.
    const Case cases[] = {{u"abc", -1}, {u"abc", INT32_MIN}, {u"abc", 4}, {std::nullopt, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(Export(c.text, c.count), 0);
    }
    // The count is checked before the dialog opens, so the user is not asked for a file that
    // cannot be written.
    EXPECT_TRUE(dialogs.Requests().empty());
}

TEST_F(SettingsFilesTest, ExportThatCannotWriteKeepsTheOldFile) {
    struct Case {
        const char* what;
        std::function<void(test::MemoryFileSystem&)> fault;
        uint8_t result;
    };
    const Case cases[] = {
        {"cancelled", [](test::MemoryFileSystem&) {}, 0},
        {"create refused", [](test::MemoryFileSystem& f) { f.RefuseCreate(u"/s/a.cfg"); }, 1},
        {"write fails", [](test::MemoryFileSystem& f) { f.FailWrites(true); }, 1},
        {"replace fails", [](test::MemoryFileSystem& f) { f.FailCommits(true); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file system for each case keeps one case's fault from reaching the next. The
        // platform below takes it in place of the fixture's files but shares the fixture's
        // dialogs, so answers are still queued there.
        test::MemoryFileSystem fresh;
        Platform p{clock, fresh, devices, usb, spooler, dialogs};
        Module m{p};
        CPrnCtrl control{m};
        fresh.Put(u"/s/a.cfg", "keep me");
        c.fault(fresh);
        // Result 0 belongs to the cancelled case alone, so it also selects the empty answer that
        // stands for cancelling.
        dialogs.Answer(c.result == 0 ? std::nullopt : std::optional<std::u16string>(u"/s/a.cfg"));
        uint8_t result = 0xEE;
        EXPECT_EQ(control.Export(u"new text", 8, result), kSOk);
        EXPECT_EQ(result, c.result);
        // The old file must survive a failure at any stage, even when only the final replacement
        // fails, and no pending replacement may remain.
        EXPECT_EQ(fresh.Contents(u"/s/a.cfg"), "keep me");
        EXPECT_EQ(fresh.PendingReplacements(), 0);
    }
}

TEST_F(SettingsFilesTest, ExportWritesInPiecesTheFileTakes) {
    // Six units are 12 bytes, so one write cannot take them all. Export has to go on from where
    // the last write stopped, even in the middle of a unit: the first three bytes end after the
    // low byte of "b".
    files.LimitWriteChunk(3);
    dialogs.Answer(u"/s/a.cfg");
    EXPECT_EQ(Export(u"abcdef", 6), 2);
    EXPECT_EQ(files.Contents(u"/s/a.cfg"), Utf16Le(u"abcdef"));
}

TEST_F(SettingsFilesTest, ImportTakesTheBytesAsLittleEndianUnits) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string expected;
    };
    // Seven bytes give three units and the last byte is dropped; 34 12 becomes U+1234. The
    // byte-order mark literal is split in two because the "a" would otherwise be read as another
    // hex digit of \xfe.
    const Case cases[] = {
        {"empty file: an empty string", "", u""},
        {"odd last byte dropped", Bytes("a\0b\0c\0d"), u"abc"},
        {"one byte: nothing", "z", u""},
        {"byte-order mark kept",
         Bytes("\xff\xfe"
               "a\0"),
         u"\ufeffa"},
        {"high bytes", "\x34\x12\xff\xff", u"\u1234\uffff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files.Put(u"/s/in.cfg", c.bytes);
        dialogs.Answer(u"/s/in.cfg");
        std::optional<std::u16string> text;
        EXPECT_EQ(ctrl.Import(text), kSOk);
        // An empty file still gives a string, unlike a failed import, which gives none.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.expected);
    }
    EXPECT_EQ(files.OpenSharings().back(), FileSharing::Read);
}

TEST_F(SettingsFilesTest, ImportFailures) {
    struct Case {
        const char* what;
        std::function<void(test::MemoryFileSystem&)> setup;
        bool cancel;
        HResult status;
    };
    // A cancelled dialog or a file that cannot be opened still returns kSOk; a file that opens but
    // cannot be read or is too large returns kSFalse. The last size, 2^32 + 2, would become 2 if
    // cut to 32 bits and match the real two bytes, so the limit has to be tested on the full
    // 64-bit size.
    const Case cases[] = {
        {"cancelled", [](test::MemoryFileSystem& f) { f.Put(u"/s/in.cfg", "ab"); }, true, kSOk},
        {"missing", [](test::MemoryFileSystem&) {}, false, kSOk},
        {"cannot be opened",
         [](test::MemoryFileSystem& f) {
             f.Put(u"/s/in.cfg", "ab");
             f.RefuseOpen(u"/s/in.cfg");
         },
         false, kSOk},
        {"read fails",
         [](test::MemoryFileSystem& f) {
             f.Put(u"/s/in.cfg", "ab");
             f.FailReads(true);
         },
         false, kSFalse},
        {"too large for an automation string",
         [](test::MemoryFileSystem& f) {
             f.Put(u"/s/in.cfg", "ab");
             f.ReportSize(u"/s/in.cfg", (uint64_t{1} << 31) + 2);
         },
         false, kSFalse},
        {"size that wraps at 32 bits",
         [](test::MemoryFileSystem& f) {
             f.Put(u"/s/in.cfg", "ab");
             f.ReportSize(u"/s/in.cfg", (uint64_t{1} << 32) + 2);
         },
         false, kSFalse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::MemoryFileSystem fresh;
        Platform p{clock, fresh, devices, usb, spooler, dialogs};
        Module m{p};
        CPrnCtrl control{m};
        c.setup(fresh);
        dialogs.Answer(c.cancel ? std::nullopt : std::optional<std::u16string>(u"/s/in.cfg"));
        // Starts with a value, so the check below proves that Import clears it on every failure.
        std::optional<std::u16string> text = u"stale";
        EXPECT_EQ(control.Import(text), c.status);
        EXPECT_FALSE(text.has_value());
    }
}

TEST_F(SettingsFilesTest, ImportGivesBackWhatExportWrote) {
    // The printer symbol U+1F5A8 takes two UTF-16 units, and size() counts both. The lone
    // surrogate comes back only if units are copied without checking or converting them.
    const std::u16string texts[] = {
        u"065066067", u"Gr\u00fc\u00dfe \u4e2d\u6587 \U0001F5A8 \ufeff end",
        std::u16string{u'\0', u'\uffff',
                       char16_t{0xD800}},  // a null, the top unit, a lone surrogate
    };
    for (const std::u16string& text : texts) {
        // Each dialog needs its own answer: this one is for the save, the one after it for the
        // open.
        dialogs.Answer(u"/s/round.cfg");
        ASSERT_EQ(Export(text, static_cast<int32_t>(text.size())), 2);
        dialogs.Answer(u"/s/round.cfg");
        std::optional<std::u16string> back;
        EXPECT_EQ(ctrl.Import(back), kSOk);
        EXPECT_EQ(back, text);
    }
}

TEST_F(SettingsFilesTest, GetDownLoadFileReturnsTheChosenPathWhenItCanBeRead) {
    struct Case {
        const char* what;
        std::u16string path;
        bool put;
        bool refuse;
        std::optional<std::u16string> expected;
    };
    // The locked file exists but refuses to open, so GetDownLoadFile must try the file and not
    // merely look for it. A readable path comes back unchanged, with its space and accented
    // letter.
    const Case cases[] = {
        {"readable", u"/fw/Image 2.0 \u00e9.mot", true, false, u"/fw/Image 2.0 \u00e9.mot"},
        {"missing", u"/fw/none.mot", false, false, std::nullopt},
        {"exists, cannot be read", u"/fw/locked.mot", true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.put) files.Put(c.path, "S0030000FC\n");
        if (c.refuse) files.RefuseOpen(c.path);
        dialogs.Answer(c.path);
        std::optional<std::u16string> path = u"stale";
        EXPECT_EQ(ctrl.GetDownLoadFile(path), kSOk);
        EXPECT_EQ(path, c.expected);
    }
    dialogs.Answer(std::nullopt);
    std::optional<std::u16string> cancelled = u"stale";
    EXPECT_EQ(ctrl.GetDownLoadFile(cancelled), kSOk);
    EXPECT_FALSE(cancelled.has_value());
}

TEST_F(SettingsFilesTest, FileSizeIsTheLow32BitsOrZero) {
    files.Put(u"/fw/a.mot", std::string(1000, 'S'));
    files.Put(u"/fw/empty.mot", "");
    files.Put(u"/fw/huge.mot", "");
    // The reported size 2^32 + 5 keeps only its low 32 bits, so 5 is expected.
    files.ReportSize(u"/fw/huge.mot", (uint64_t{1} << 32) + 5);
    files.Put(u"/fw/locked.mot", "abc");
    files.RefuseOpen(u"/fw/locked.mot");
    struct Case {
        std::optional<std::u16string> path;
        uint32_t expected;
    };
    // A result of 0 does not tell an empty file from a missing, locked or unnamed one.
    const Case cases[] = {
        {u"/fw/a.mot", 1000}, {u"/fw/empty.mot", 0},  {u"/fw/huge.mot", 5},
        {u"/fw/missing", 0},  {u"/fw/locked.mot", 0}, {std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? std::string(c.path->begin(), c.path->end()) : "none");
        // None of the expected sizes, so a size left unset fails the check.
        uint32_t size = 0xEEEE;
        EXPECT_EQ(ctrl.FileSize(c.path, size), kSOk);
        EXPECT_EQ(size, c.expected);
    }
    // The first file opened here is /fw/a.mot, and FileSize opens it with no sharing, whereas
    // Import uses Read.
    EXPECT_EQ(files.OpenSharings().front(), FileSharing::None);
    EXPECT_TRUE(dialogs.Requests().empty());
}

// They touch no port and write nothing to the log.
TEST_F(SettingsFilesTest, MembersLeaveTheLogAndThePortsAlone) {
    ctrl.openLogFile(u"/log");
    files.Put(u"/s/a.cfg", Bytes("a\0"));
    // Answers are used in the order queued: Export gets b.cfg, then Import and GetDownLoadFile get
    // a.cfg. Export therefore leaves a.cfg at its two bytes, which the size check at the end
    // relies on.
    dialogs.Answer(u"/s/b.cfg");
    dialogs.Answer(u"/s/a.cfg");
    dialogs.Answer(u"/s/a.cfg");
    uint8_t result = 0;
    ctrl.Export(u"x", 1, result);
    std::optional<std::u16string> text;
    ctrl.Import(text);
    ctrl.GetDownLoadFile(text);
    uint32_t size = 0;
    ctrl.FileSize(u"/s/a.cfg", size);
    // Saved before the comparison, so that any entry the members had logged would be in the file.
    ctrl.saveLogFile();
    EXPECT_EQ(files.Contents(u"/log"), "");
    EXPECT_EQ(module.ActivePort.load(), nullptr);
    EXPECT_EQ(size, 2u);
}

}  // namespace
}  // namespace prnctrl
