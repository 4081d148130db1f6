/*
 * Exercises CLogFile against an in-memory file system and a hand-set clock, so that expected file
 * contents can be spelled out byte for byte. Open gives the log its buffer and, if the file can be
 * created, a file. Records and hex dumps gather in the buffer and reach the file on a flush, which
 * a test asks for, a full buffer forces, or Close and destruction bring about. The fixture tests
 * read the result back through Written(), while a separate test lets two threads share one log and
 * then takes the file apart piece by piece.
 */
#include "log/log_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/failing_allocation.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_files.h"

namespace prnctrl {
namespace {

using test::FakeClock;
using test::MemoryFileSystem;

const std::u16string kPath = u"log.txt";

class LogFileTest : public ::testing::Test {
protected:
    // The clock stands still unless a test moves it, so records in the fixture tests start with
    // "09-05-03+0007 : ", each field padded with zeros.
    LogFileTest() { clock.SetLocalTime({9, 5, 3, 7}); }

    // Flushes and returns what the file holds.
    std::string Written() {
        // Records stay in the buffer until a flush, so the file must be read after it. Contents
        // accumulate: a second call returns the earlier bytes as well.
        log.Flush();
        return files.Contents(kPath);
    }

    FakeClock clock;
    MemoryFileSystem files;
    // Declared last so that it is destroyed first: the log's destructor still writes its buffer to
    // files, which must be alive then.
    CLogFile log{clock, files};
};

TEST_F(LogFileTest, RecordLayoutIsByteExact) {
    ASSERT_TRUE(log.Open(kPath));
    log.WriteRecord(u"Disconnect", true);
    const std::string expected = "09-05-03+0007 : Disconnect\r\n";
    // Checks the literal itself: 16 bytes of timestamp, 10 of text and 2 of line end make 28.
    EXPECT_EQ(expected.size(), 28u);
    EXPECT_EQ(Written(), expected);
}

// Text and line end are independent: a missing text still leaves the timestamp, and the flag alone
// decides whether "\r\n" follows.
TEST_F(LogFileTest, RecordWithoutTextIsTheTimestampAlone) {
    ASSERT_TRUE(log.Open(kPath));
    log.WriteRecord(std::nullopt, false);
    log.WriteRecord(std::nullopt, true);
    EXPECT_EQ(Written(), "09-05-03+0007 : 09-05-03+0007 : \r\n");
}

TEST_F(LogFileTest, RecordWithoutLineEndContinuesTheLine) {
    ASSERT_TRUE(log.Open(kPath));
    log.WriteRecord(u"~~", false);
    // Moving the clock between the two records shows that each takes its own time, even when it
    // continues a line begun by another.
    clock.SetLocalTime({23, 59, 59, 999});
    log.WriteRecord(u"Read Data", true);
    EXPECT_EQ(Written(), "09-05-03+0007 : ~~23-59-59+0999 : Read Data\r\n");
}

TEST_F(LogFileTest, TextConversionKeepsAsciiAndWritesOtherUnitsHighByteFirst) {
    ASSERT_TRUE(log.Open(kPath));
    // U+7C7B: both bytes; U+0100: high byte only, the zero low byte is left out; stops at NUL.
    const char16_t text[] = {u'A', 0x7C7B, 0x0100, u'z', 0, u'X'};
    // The length is given explicitly so that the view reaches past the NUL to the 'X'. The
    // expected text ends at 'z', so the NUL ends the text and not the length of the view.
    log.WriteRecord(std::u16string_view(text, 6), true);
    EXPECT_EQ(Written(), std::string("09-05-03+0007 : A\x7C\x7B\x01z\r\n"));
}

TEST_F(LogFileTest, RecordNumberAppendsSignedDecimal) {
    ASSERT_TRUE(log.Open(kPath));
    log.WriteRecordNumber(u"PID : ", -5, true);
    // The number follows the text with no separator, hence "Set Timeout0"; the blank in "PID : -5"
    // comes from the caller's text.
    log.WriteRecordNumber(u"Set Timeout", 0, true);
    log.WriteRecordNumber(std::nullopt, 7, true);  // no text: nothing
    EXPECT_EQ(Written(), "09-05-03+0007 : PID : -5\r\n09-05-03+0007 : Set Timeout0\r\n");
}

TEST_F(LogFileTest, RecordNumberIsCutAt255Units) {
    ASSERT_TRUE(log.Open(kPath));
    const std::u16string text(250, u'x');
    // 250 units of text and the 8 of "-1234567" make 258. The cut at 255 leaves room for 5 of the
    // number, "-1234". The limit does not count the timestamp.
    log.WriteRecordNumber(text, -1234567, false);
    const std::string written = Written();
    ASSERT_EQ(written.size(), CLogFile::kTimestampLength + 255);
    EXPECT_EQ(written.substr(CLogFile::kTimestampLength), std::string(250, 'x') + "-1234");
}

TEST_F(LogFileTest, RecordsAndDumpsAreWrittenWholeWhenNoMemoryIsLeft) {
    if (!test::FailAllocations::Available()) GTEST_SKIP() << "operator new cannot be replaced here";
    ASSERT_TRUE(log.Open(kPath));
    {
        // Open has already made the buffer, so the records below have to manage without
        // allocating. The scope ends before Written(), which builds strings and needs memory
        // again.
        test::FailAllocations noMemory;
        log.WriteRecord(u"Disconnect", true);
        log.WriteRecordNumber(u"PID : ", -5, true);
        const uint8_t bytes[] = {0x1D, 0x03};
        log.WriteHexDump(bytes, 2);
    }
    EXPECT_EQ(Written(), "09-05-03+0007 : Disconnect\r\n09-05-03+0007 : PID : -5\r\n\t1D 03 " +
                             std::string(45, ' ') + "..\r\n");
}

// One dump and the exact bytes it must produce; name becomes the suffix of the generated test's
// name.
struct DumpCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string expected;
};

// LogFileTest already brings ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HexDumpTest : public LogFileTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(HexDumpTest, LineLayout) {
    ASSERT_TRUE(log.Open(kPath));
    const auto& c = GetParam();
    log.WriteHexDump(c.bytes.data(), static_cast<uint16_t>(c.bytes.size()));
    EXPECT_EQ(Written(), c.expected);
}

// Counts up from first for n bytes, wrapping past 0xFF to 0. Iota(17, 0x41) runs from 'A' to 'Q',
// one byte more than a dump line holds.
std::vector<uint8_t> Iota(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// A short line is padded so that its text column lines up with a full one: n bytes are followed by
// 3 * (16 - n) + 3 spaces, which is 48 for one byte and 33 for six. In the text column bytes below
// 0x20 become a full stop, while 0x20, 0x7F and higher values stand as they are. The names become
// part of test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Dumps, HexDumpTest,
    ::testing::Values(
        DumpCase{"Empty", {}, ""},
        DumpCase{"FullLine", Iota(16, 0x41),
                 "\t41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP\r\n"},
        DumpCase{"SeventeenBytes", Iota(17, 0x41),
                 "\t41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP\r\n"
                 "\t51 " +
                     std::string(48, ' ') + "Q\r\n"},
        DumpCase{"FullStopRuleAndUpperCase",
                 {0x1F, 0x20, 0x7F, 0xFF, 0x00, 0xab},
                 "\t1F 20 7F FF 00 AB " + std::string(33, ' ') + ". \x7F\xFF.\xAB\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFileTest, HexDumpLineLengths) {
    ASSERT_TRUE(log.Open(kPath));
    const auto bytes = Iota(17, 0);
    log.WriteHexDump(bytes.data(), 16);
    EXPECT_EQ(Written().size(), CLogFile::kHexLineLength);
    log.WriteHexDump(bytes.data(), 17);
    // The file still holds the first dump's 70 bytes: tab, 16 * 3 hex columns, 3 spaces, 16
    // characters and the line end. The second dump adds another full line and one of 1 + 3 + 48 +
    // 1 + 2 = 55 bytes.
    EXPECT_EQ(Written().size(), 70u + 70u + 55u);
}

TEST_F(LogFileTest, ExactFitIsAppendedAndOneByteMoreFlushesFirst) {
    ASSERT_TRUE(log.Open(kPath));
    const uint32_t overhead = CLogFile::kTimestampLength;
    log.WriteRecord(std::u16string(1000, u'a'), false);
    // The first record took 1016 bytes. Taking the timestamp off the remaining room gives the text
    // length that fills the buffer to the last byte.
    const uint32_t free = CLogFile::kCapacity - log.Used();
    log.WriteRecord(std::u16string(free - overhead, u'b'), false);
    EXPECT_EQ(log.Used(), CLogFile::kCapacity);
    EXPECT_EQ(files.Contents(kPath), "");  // nothing flushed yet

    log.WriteRecord(std::nullopt, false);  // 16 bytes that no longer fit
    EXPECT_EQ(files.Contents(kPath).size(), CLogFile::kCapacity);
    EXPECT_EQ(log.Used(), overhead);

    // One byte more than the free room flushes first.
    log.Flush();
    log.WriteRecord(std::u16string(CLogFile::kCapacity - overhead - 1, u'c'), false);
    EXPECT_EQ(log.Used(), CLogFile::kCapacity - 1);
    // These 18 bytes meet one free byte. The record is not split to fill the gap: the buffer is
    // flushed and the whole record starts the empty one, so Used() is 16 + 2.
    log.WriteRecord(u"de", false);
    EXPECT_EQ(log.Used(), overhead + 2);
}

TEST_F(LogFileTest, RecordLargerThanTheBufferIsWrittenWhole) {
    ASSERT_TRUE(log.Open(kPath));
    log.WriteRecord(u"first", true);
    // With timestamp and line end this record is kCapacity + 28 bytes, too much even for an empty
    // buffer. The records around it show that what was buffered earlier goes out first and that
    // the log carries on afterwards.
    const std::u16string huge(CLogFile::kCapacity + 10, u'h');
    log.WriteRecord(huge, true);
    log.WriteRecord(u"after", true);
    const std::string written = Written();
    EXPECT_EQ(written, "09-05-03+0007 : first\r\n09-05-03+0007 : " + std::string(huge.size(), 'h') +
                           "\r\n09-05-03+0007 : after\r\n");
}

// A live view sees exactly what the file gets, records larger than the buffer included, and
// cannot make a record fail by throwing.
TEST_F(LogFileTest, ObserverSeesWhatTheFileGetsAndCannotBreakIt) {
    ASSERT_TRUE(log.Open(kPath));
    std::string seen;
    // The lambda refers to a local, while log belongs to the fixture and outlives the test body.
    // Such an observer must be replaced or cleared before the body ends.
    log.SetObserver([&](std::string_view text) { seen += text; });
    log.WriteRecord(u"Connect device", true);
    const uint8_t bytes[] = {0x1D, 0x03, 0x00};
    log.WriteHexDump(bytes, sizeof bytes);
    log.WriteRecordNumber(u"Set Timeout", 300, true);
    log.WriteRecord(std::u16string(CLogFile::kCapacity + 10, u'x'), true);
    EXPECT_EQ(seen, Written());
    log.SetObserver([](std::string_view) { throw std::runtime_error("view gone"); });
    log.WriteRecord(u"still written", true);
    EXPECT_NE(Written().find("still written"), std::string::npos);
    log.SetObserver(nullptr);
}

TEST_F(LogFileTest, RecordsBeforeAnyOpenAreLost) {
    log.WriteRecord(u"lost", true);
    const uint8_t b = 1;
    log.WriteHexDump(&b, 1);
    // The buffer comes with Open, not with the first record, so there was nowhere to keep the two
    // writes above.
    EXPECT_FALSE(log.HasBuffer());
    ASSERT_TRUE(log.Open(kPath));
    EXPECT_EQ(Written(), "");
}

TEST_F(LogFileTest, OpenWithoutPathBuffersAndLaterOpenKeepsTheRecords) {
    // Open reports failure for want of a file, yet leaves a buffer behind. Records written from
    // here on wait in it for a later Open that succeeds.
    EXPECT_FALSE(log.Open(std::nullopt));
    EXPECT_TRUE(log.HasBuffer());
    EXPECT_FALSE(log.HasFile());
    log.WriteRecord(u"kept", true);
    ASSERT_TRUE(log.Open(kPath));
    EXPECT_EQ(Written(), "09-05-03+0007 : kept\r\n");
}

TEST_F(LogFileTest, FlushWithoutFileDropsTheBuffer) {
    files.RefuseCreate(u"bad");
    EXPECT_FALSE(log.Open(u"bad"));
    log.WriteRecord(u"dropped", true);
    // This flush is what loses the record: with no file to take it, the buffer is emptied all the
    // same. Without the flush, the later Open would have kept the record, as in the test above.
    log.Flush();
    EXPECT_EQ(log.Used(), 0u);
    ASSERT_TRUE(log.Open(kPath));
    EXPECT_EQ(Written(), "");
}

TEST_F(LogFileTest, SecondOpenRecordsNothingOfItselfAndCreatesNoFile) {
    ASSERT_TRUE(log.Open(kPath));
    // What openLogFile does: the path as a record, then Open.
    log.WriteRecord(u"other.txt", true);
    // True here means that a log file is open, not that this path is: the first file stays in use
    // and goes on receiving the records.
    EXPECT_TRUE(log.Open(u"other.txt"));
    EXPECT_FALSE(files.Exists(u"other.txt"));
    EXPECT_EQ(files.CreateCount(), 1);
    EXPECT_EQ(Written(), "09-05-03+0007 : other.txt\r\n");
}

TEST_F(LogFileTest, OpenTruncatesAnExistingFile) {
    files.Put(kPath, "old contents");
    ASSERT_TRUE(log.Open(kPath));
    EXPECT_EQ(Written(), "");
}

TEST_F(LogFileTest, CloseWritesOutTheBufferedRecords) {
    ASSERT_TRUE(log.Open(kPath));
    log.WriteRecord(u"saved", true);
    log.Flush();
    log.WriteRecord(u"tail", true);
    // Close writes out the tail, then lets go of both file and buffer, which puts the log back in
    // the state it had before any Open.
    log.Close();
    EXPECT_EQ(files.Contents(kPath), "09-05-03+0007 : saved\r\n09-05-03+0007 : tail\r\n");
    EXPECT_FALSE(log.HasFile());
    EXPECT_FALSE(log.HasBuffer());
    log.WriteRecord(u"after close", true);  // Idle again: dropped
    EXPECT_EQ(files.Contents(kPath), "09-05-03+0007 : saved\r\n09-05-03+0007 : tail\r\n");
    // Opened again, it records again.
    ASSERT_TRUE(log.Open(u"again.txt"));
    log.WriteRecord(u"again", true);
    log.Close();
    EXPECT_EQ(files.Contents(u"again.txt"), "09-05-03+0007 : again\r\n");
}

// With no file open, Close leaves the buffer in place, unlike a Close that ends a real file.
TEST_F(LogFileTest, CloseWithoutFileKeepsTheBufferOfAFailedOpen) {
    EXPECT_FALSE(log.Open(std::nullopt));
    log.Close();
    EXPECT_TRUE(log.HasBuffer());
}

TEST_F(LogFileTest, DestructionWritesOutTheBuffer) {
    {
        // The inner scope ends the log's life before the file is read, with neither Flush nor
        // Close called.
        CLogFile scoped(clock, files);
        ASSERT_TRUE(scoped.Open(u"scoped.txt"));
        scoped.WriteRecord(u"at unload", true);
    }
    EXPECT_EQ(files.Contents(u"scoped.txt"), "09-05-03+0007 : at unload\r\n");
}

TEST_F(LogFileTest, FailedWriteDropsTheRestAndLaterRecordsAreWritten) {
    ASSERT_TRUE(log.Open(kPath));
    log.WriteRecord(u"lost", true);
    files.FailWrites(true);
    // A failed write is not retried: the buffer is emptied anyway, so the record is lost but the
    // log can take new ones.
    log.Flush();
    EXPECT_EQ(log.Used(), 0u);
    files.FailWrites(false);
    log.WriteRecord(u"later", true);
    EXPECT_EQ(Written(), "09-05-03+0007 : later\r\n");
}

TEST_F(LogFileTest, FlushLoopsOverPartialWrites) {
    ASSERT_TRUE(log.Open(kPath));
    // The record is 16 + 15 + 2 = 33 bytes, so at 7 bytes a write it takes at least five writes,
    // each going on where the last one stopped.
    files.LimitWriteChunk(7);
    log.WriteRecord(u"in small pieces", true);
    EXPECT_EQ(Written(), "09-05-03+0007 : in small pieces\r\n");
}

}  // namespace
}  // namespace prnctrl

namespace prnctrl {
namespace {

// Records and dumps from two threads never interleave inside a record or a line, and none is
// lost, also across the flushes that a full buffer forces.
TEST(LogFileThreads, ConcurrentWritersKeepEveryRecordWhole) {
    test::FakeClock clock;
    test::MemoryFileSystem files;
    CLogFile log(clock, files);
    ASSERT_TRUE(log.Open(u"threads.txt"));
    constexpr int kRecords = 3000;
    // The lambda takes no lock, so keeping records whole rests on CLogFile alone. Each round
    // writes one record and a 20-byte dump, which makes one full line and one of 4 bytes.
    auto writer = [&](char16_t tag) {
        const std::u16string text(40, tag);
        const uint8_t dump[20] = {};
        for (int i = 0; i < kRecords; ++i) {
            log.WriteRecord(text, true);
            log.WriteHexDump(dump, sizeof dump);
        }
    };
    std::thread a(writer, u'a');
    std::thread b(writer, u'b');
    a.join();
    b.join();
    // Comes after both joins, so that no writer is still at work when the last buffered bytes go
    // to the file.
    log.Close();

    const std::string all = files.Contents(u"threads.txt");
    const std::string recordA = "00-00-00+0000 : " + std::string(40, 'a') + "\r\n";
    const std::string recordB = "00-00-00+0000 : " + std::string(40, 'b') + "\r\n";
    const std::string full = "\t" +
                             [] {
                                 std::string s;
                                 for (int i = 0; i < 16; ++i) s += "00 ";
                                 return s;
                             }() +
                             "   " + std::string(16, '.') + "\r\n";
    // Four bytes leave 12 empty columns: 12 * 3 + 3 = 39 spaces before the text.
    const std::string tail = "\t00 00 00 00 " + std::string(39, ' ') + "....\r\n";
    // Each record and each dump line stands whole; between them the threads may alternate.
    const std::string* pieces[] = {&recordA, &recordB, &full, &tail};
    int counts[4] = {};
    size_t pos = 0;
    // Walks the file from the start, taking one whole piece at a time. No piece is a prefix of
    // another, so at most one can match at a position, and a record cut short or mixed with
    // another matches none.
    while (pos < all.size()) {
        int matched = -1;
        for (int k = 0; k < 4 && matched < 0; ++k) {
            if (all.compare(pos, pieces[k]->size(), *pieces[k]) == 0) matched = k;
        }
        // Must stop the test here: matched would be -1 and is used as an index below.
        ASSERT_GE(matched, 0) << "torn record at byte " << pos;
        ++counts[matched];
        pos += pieces[matched]->size();
    }
    const int countA = counts[0], countB = counts[1];
    // Both threads write one full and one short dump line per round, so each kind comes to 2 *
    // 3000 = 6000. A smaller count would mean a line lost without leaving a tear.
    EXPECT_EQ(counts[2], 2 * kRecords);
    EXPECT_EQ(counts[3], 2 * kRecords);
    EXPECT_EQ(countA, kRecords);
    EXPECT_EQ(countB, kRecords);
}

}  // namespace
}  // namespace prnctrl
