/*
 * Exercises CExchgTbl, which holds one binary image of tables and items, from two sides: images
 * made by the simulator are loaded and queried as text, and images built step by step are read
 * back through the same queries. A build begins with emulType -1 and finishes with -2; in between,
 * item index -1 adds a table, -2 sets its data and -3 adds an item. Queries answer only after a
 * load or a finish. The image header takes 20 bytes, a table header 272 and an item header 28; the
 * offsets used in the tests follow from these.
 */
#include "control/exchg_tbl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "sim/images.h"

namespace prnctrl {
namespace {

using Bytes = std::vector<uint8_t>;

// Images put together by the simulator, independent of the builder under test; Put32 and
// Seal change them by hand.
void Put32(Bytes& b, size_t at, uint32_t v) {
    // Big-endian, as the image stores its numbers: 0x00010203 goes in as 00 01 02 03. The four
    // bytes must already exist, since nothing here grows the vector.
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

uint32_t Get32(const uint8_t* p) {
    // Each shifted byte is widened to uint32_t first; as an int, a first byte of 0x80 or more
    // would be shifted into the sign bit.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

Bytes Item(const Bytes& key, const Bytes& value, uint32_t attributes = 0) {
    return prnsim::ExchangeItem(key, value, attributes);
}

Bytes Table(uint32_t id, const Bytes& data, const std::vector<Bytes>& items) {
    return prnsim::ExchangeTableOf(id, data, items);
}

// Length and checksum again after a test changed the image.
void Seal(Bytes& image) {
    // The sum starts behind the 20-byte header, so the fields written below do not change it.
    // Changes to the tables have to come before this call, because it sums the bytes as they
    // stand.
    uint32_t sum = 0;
    for (size_t i = 20; i < image.size(); ++i) sum += image[i];
    Put32(image, 8, sum);
    Put32(image, 12, static_cast<uint32_t>(image.size()));
}

Bytes Image(const std::vector<Bytes>& tables) {
    return prnsim::ExchangeImageOf(tables);
}

// Table 1 with data 01 02 and two items, table 2 empty.
Bytes SampleImage() {
    // The first item takes 28 + 1 + 2 = 31 bytes, rounded up to 32, the second 28 + 2 = 30, also
    // 32. Table 1 is 272 + 64 = 336 bytes, table 2 a bare 272, and the image 20 + 336 + 272 = 628.
    return Image(
        {Table(1, {0x01, 0x02}, {Item({0x41}, {0x42, 0x43}, 0x1), Item({0x44, 0x45}, {}, 0x2)}),
         Table(2, {}, {})});
}

std::optional<std::string> Query(CExchgTbl& t, int16_t emulType, int16_t itemIdx) {
    // The start value shows that a failed query clears the text: one that left it alone would
    // break the check below, where status 0 and a present text must go together.
    std::optional<std::u16string> text = u"stale";
    const int16_t status = t.QueryText(emulType, itemIdx, text);
    EXPECT_EQ(status == 0, text.has_value());
    if (!text) return std::nullopt;
    return Utf16ToUtf8(*text);
}

int16_t Step(CExchgTbl& t, int16_t emulType, int16_t itemIdx, const std::string& text = "") {
    return t.BuildStep(emulType, itemIdx, Utf8ToUtf16(text));
}

bool Load(CExchgTbl& t, const Bytes& image) {
    return t.LoadImage(image.data(), static_cast<uint32_t>(image.size()));
}

// Begin and table 1.
void BeginWithTable(CExchgTbl& t) {
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_EQ(Step(t, -1, 0), 0);
    ASSERT_EQ(Step(t, 1, -1), 0);
}

TEST(ExchgTblImageCheck, TakesOnlyImagesWithMagicLengthAndChecksum) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        bool taken;
    };
    // The case with 65537 bytes is not sealed: its header still says 628 and its checksum still
    // fits, so it is the number of bytes given that gets it refused. The three FF bytes added in
    // another case lie past the stated length and stay out of the sum. The two sealed sizes
    // bracket the limit of the length field: 65535 is taken, 65536 is not.
    const std::vector<Case> cases = {
        {"as built", [](Bytes&) {}, true},
        {"wrong magic", [](Bytes& b) { b[3] = 'X'; }, false},
        {"checksum one over", [](Bytes& b) { Put32(b, 8, Get32(b.data() + 8) + 1); }, false},
        {"checksum one under", [](Bytes& b) { Put32(b, 8, Get32(b.data() + 8) - 1); }, false},
        {"length below the header", [](Bytes& b) { Put32(b, 12, 19); }, false},
        {"length past the bytes given", [](Bytes& b) { Put32(b, 12, Get32(b.data() + 12) + 1); },
         false},
        {"length 65536 with as many bytes",
         [](Bytes& b) {
             b.resize(65536, 0);
             Seal(b);
         },
         false},
        {"length 65535 with as many bytes",
         [](Bytes& b) {
             b.resize(65535, 0);
             Seal(b);
         },
         true},
        {"more bytes given than the length",
         [](Bytes& b) {
             b.insert(b.end(), {0xFF, 0xFF, 0xFF});
         },
         true},
        {"more than 65536 bytes given", [](Bytes& b) { b.resize(65537, 0); }, false},
        {"fewer than 20 bytes", [](Bytes& b) { b.resize(19); }, false},
        // The check reads nothing past the header but the checksum's bytes.
        {"a table count that cannot be", [](Bytes& b) { Put32(b, 16, 0xFFFFFFFF); }, true},
    };
    for (const Case& c : cases) {
        Bytes image = SampleImage();
        c.change(image);
        CExchgTbl t;
        EXPECT_EQ(Load(t, image), c.taken) << c.name;
        EXPECT_EQ(t.Valid(), c.taken) << c.name;
    }
    CExchgTbl t;
    EXPECT_FALSE(t.LoadImage(nullptr, 0));
}

TEST(ExchgTblImageCheck, ARefusedLoadKeepsWhatWasHeld) {
    CExchgTbl t;
    ASSERT_TRUE(Load(t, SampleImage()));
    // Table 3 would list as 0003;0000, so the answer below can only come from the image loaded
    // first.
    Bytes bad = Image({Table(3, {}, {})});
    bad[0] = 'X';
    EXPECT_FALSE(Load(t, bad));
    EXPECT_EQ(Query(t, -1, 0), "0001;0002;0002;0000");

    // A refused load does not end a build either.
    BeginWithTable(t);
    EXPECT_FALSE(Load(t, bad));
    EXPECT_TRUE(t.Building());
    // An item step gives -5 without a current table; 0 shows that the table added before the
    // refused load is still there.
    EXPECT_EQ(Step(t, 1, -3, "41"), 0);
}

TEST(ExchgTblQuery, TableListOfLoadedImages) {
    struct Case {
        const char* name;
        Bytes image;
        std::optional<std::string> list;
    };
    // Each table gives two groups of four hex digits, its id and its item count: 0001;0003 is
    // table 1 with three items. Loading does not look at ids, so a bad one shows only in the query
    // and fails the whole list: tables 1 and 5 give nothing, not 0001;0000. Id 0 is listed here
    // although a build step refuses it.
    const std::vector<Case> cases = {
        {"one table with two items", Image({Table(1, {}, {Item({0x41}, {}), Item({0x42}, {})})}),
         "0001;0002"},
        {"two tables",
         Image({Table(1, {}, {Item({1}, {}), Item({2}, {}), Item({3}, {})}), Table(2, {}, {})}),
         "0001;0003;0002;0000"},
        {"no tables", Image({}), std::nullopt},
        {"table id 0", Image({Table(0, {}, {})}), "0000;0000"},
        {"table id 5", Image({Table(1, {}, {}), Table(5, {}, {})}), std::nullopt},
        // Only the lowest byte is looked at; the list shows the low 16 bits.
        {"table id 0x10004", Image({Table(0x10004, {}, {})}), "0004;0000"},
        {"table id 0x105", Image({Table(0x105, {}, {})}), std::nullopt},
    };
    for (const Case& c : cases) {
        CExchgTbl t;
        ASSERT_TRUE(Load(t, c.image)) << c.name;
        // No image here has an item 7; the index plays no part when emulType is -1.
        EXPECT_EQ(Query(t, -1, 7), c.list) << c.name;
    }
}

TEST(ExchgTblQuery, TableDataAndItems) {
    CExchgTbl t;
    ASSERT_TRUE(Load(t, SampleImage()));
    struct Case {
        int16_t emulType;
        int16_t itemIdx;
        std::optional<std::string> text;
    };
    // An item reads back as ten fields, starting with key, attributes and value. An empty value
    // leaves its field empty, as in 4445;02;; while unset numbers show as zeros of their full
    // width.
    const std::vector<Case> cases = {
        {1, -1, "0102"},
        {1, 0, "41;01;4243;00;0000;0000;00;00;0000;00"},
        {1, 1, "4445;02;;00;0000;0000;00;00;0000;00"},
        {1, 2, std::nullopt},  // past the item count
        {1, -2, std::nullopt},
        {1, -300, std::nullopt},
        {2, -1, std::nullopt},  // a table without data
        {2, 0, std::nullopt},
        {3, -1, std::nullopt},  // no such table
        {-3, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Query(t, c.emulType, c.itemIdx), c.text) << c.emulType << "/" << c.itemIdx;
    }
}

TEST(ExchgTblQuery, NothingBeforeAnImageIsHeldOrWhileOneIsBuilt) {
    CExchgTbl t;
    EXPECT_EQ(Query(t, -1, 0), std::nullopt);
    BeginWithTable(t);
    ASSERT_EQ(Step(t, 1, -3, "41"), 0);
    EXPECT_EQ(Query(t, -1, 0), std::nullopt);
    EXPECT_EQ(Query(t, 1, 0), std::nullopt);
    ASSERT_EQ(Step(t, -2, 0), 0);
    EXPECT_EQ(Query(t, -1, 0), "0001;0001");
}

// Images whose walks would lead outside the image or the table: each such query fails, the
// ones before the fault still answer.
TEST(ExchgTblQuery, MalformedImagesFailTheQueriesThatWouldLeaveThem) {
    // Offsets in SampleImage: table 1 at 20, its first item at 292 (size 32), its second at
    // 324 (size 32); table 2 at 356.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        int16_t emulType;
        int16_t itemIdx;
    };
    // Each query is picked so that its walk needs the broken field. Table 2 is asked for when
    // table 1's size is 271, because the way to it leads over that size. An item size of 0 would
    // keep the walk on the first item, so item 1 is asked for. Size 36 makes the second item end
    // at 324 + 36 = 360, past the table's end at 356. A key of 200 needs 28 + 200 + 2 = 230 bytes
    // in an item of 32.
    const std::vector<Case> cases = {
        {"more tables counted than there are", [](Bytes& b) { Put32(b, 16, 3); }, -1, 0},
        {"a huge table count", [](Bytes& b) { Put32(b, 16, 0xFFFFFFFF); }, 4, -1},
        {"table size 0", [](Bytes& b) { Put32(b, 20 + 264, 0); }, -1, 0},
        {"table size below its header", [](Bytes& b) { Put32(b, 20 + 264, 271); }, 2, -1},
        {"table size past the image", [](Bytes& b) { Put32(b, 20 + 264, 0x10000); }, 1, 0},
        {"image cut inside a table header",
         [](Bytes& b) {
             // Table 2 starts at 356, so 100 of its 272 header bytes are left.
             b.resize(356 + 100);
             Seal(b);
         },
         -1, 0},
        {"table data length 255", [](Bytes& b) { Put32(b, 20 + 4, 255); }, 1, -1},
        {"table data length past the area", [](Bytes& b) { Put32(b, 20 + 4, 0x10000); }, 1, -1},
        {"more items counted than there are", [](Bytes& b) { Put32(b, 20 + 268, 3); }, 1, 2},
        {"item size 0", [](Bytes& b) { Put32(b, 292, 0); }, 1, 1},
        {"item size past the table", [](Bytes& b) { Put32(b, 324, 36); }, 1, 1},
        {"key and value past the item size", [](Bytes& b) { b[292 + 24] = 200; }, 1, 0},
        {"item without a key", [](Bytes& b) { b[324 + 24] = 0; }, 1, 1},
        {"item header past the table",
         [](Bytes& b) {
             // The table now ends at 20 + 324 = 344, which leaves the second item, at 324, only 20
             // of the 28 bytes of its header.
             Put32(b, 20 + 264, 272 + 32 + 20);
             Put32(b, 20 + 268, 2);
         },
         1, 1},
    };
    for (const Case& c : cases) {
        Bytes image = SampleImage();
        c.change(image);
        // The load has to succeed so that the query is what meets the fault; without a new sum,
        // images changed behind the header would be refused for their checksum.
        Seal(image);
        // Seal sets the length to what is there; the cut image keeps its cut length.
        CExchgTbl t;
        ASSERT_TRUE(Load(t, image)) << c.name;
        EXPECT_EQ(Query(t, c.emulType, c.itemIdx), std::nullopt) << c.name;
    }

    // What comes before a fault is read as usual.
    Bytes image = SampleImage();
    // Table 1 now claims a third item and the image a third table. Item 1 and the table data lie
    // before the gaps and are found, but the list has to visit every counted table and fails.
    Put32(image, 20 + 268, 3);
    Put32(image, 16, 3);
    Seal(image);
    CExchgTbl t;
    ASSERT_TRUE(Load(t, image));
    EXPECT_EQ(Query(t, 1, 1), "4445;02;;00;0000;0000;00;00;0000;00");
    EXPECT_EQ(Query(t, 1, -1), "0102");
    EXPECT_EQ(Query(t, -1, 0), std::nullopt);
}

TEST(ExchgTblBuild, StepCodes) {
    // A local type named Step would hide the helper function that the loop below calls.
    struct Step_ {
        int16_t emulType;
        int16_t itemIdx;
        std::string text;
        int16_t code;
    };
    struct Case {
        const char* name;
        std::vector<Step_> steps;
    };
    // 254 bytes, the longest table data accepted; one more byte gives -6.
    const std::string bytes254(508, 'A');
    // The codes as these steps show them: -1 no build is running, -2 table id outside 1 to 4, -3
    // table already added, -5 no table added yet, -6 data too long, -7 an item index that stands
    // for no step. Where two apply, order matters: id 0 before a begin gives -1, not -2, and a bad
    // id without a current table gives -2, not -5.
    const std::vector<Case> cases = {
        {"nothing before a begin",
         {{1, -1, "", -1}, {1, -2, "01", -1}, {1, -3, "41", -1}, {-2, 0, "", -1}, {0, -1, "", -1}}},
        {"table ids",
         {{-1, 0, "", 0},
          {0, -1, "", -2},
          {5, -1, "", -2},
          {-3, -1, "", -2},
          {1, -1, "", 0},
          {4, -1, "", 0},
          {1, -1, "", -3},
          {4, -1, "", -3}}},
        {"no current table",
         {{-1, 0, "", 0}, {1, -2, "01", -5}, {1, -3, "41", -5}, {1, -4, "", -5}, {1, 0, "", -5}}},
        {"bad emulType before the current table is looked at",
         {{-1, 0, "", 0}, {7, -2, "01", -2}, {0, -3, "41", -2}}},
        {"item indices with a current table",
         {{-1, 0, "", 0}, {1, -1, "", 0}, {1, -4, "", -7}, {1, 0, "", -7}, {1, 9, "", -7}}},
        {"table data lengths",
         {{-1, 0, "", 0},
          {1, -1, "", 0},
          {1, -2, bytes254, 0},
          {1, -2, bytes254 + "AA", -6},
          {1, -2, "", 0},
          // Conversion stops at the first non-digit.
          {1, -2, "0102zz0304", 0}}},
        {"the data and items go to the table added last, whatever emulType says",
         {{-1, 0, "", 0}, {2, -1, "", 0}, {4, -2, "AB", 0}, {3, -3, "41", 0}}},
        {"finishing ends the build",
         {{-1, 0, "", 0}, {1, -1, "", 0}, {-2, 0, "", 0}, {-2, 0, "", -1}, {2, -1, "", -1}}},
        {"beginning again discards",
         {{-1, 0, "", 0}, {1, -1, "", 0}, {-1, 0, "", 0}, {1, -1, "", 0}}},
    };
    for (const Case& c : cases) {
        CExchgTbl t;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step_& s = c.steps[i];
            EXPECT_EQ(Step(t, s.emulType, s.itemIdx, s.text), s.code) << c.name << ", step " << i;
        }
    }
}

TEST(ExchgTblBuild, AnAbsentTextIsEmpty) {
    CExchgTbl t;
    BeginWithTable(t);
    // Without a text there is no key, so the item is refused. Empty table data is accepted, and
    // the query then fails as for a table that never had any.
    EXPECT_EQ(t.BuildStep(1, -3, std::nullopt), -8);
    EXPECT_EQ(t.BuildStep(1, -2, std::nullopt), 0);
    ASSERT_EQ(t.BuildStep(1, -3, u"41"), 0);
    ASSERT_EQ(Step(t, -2, 0), 0);
    EXPECT_EQ(Query(t, 1, -1), std::nullopt);
}

TEST(ExchgTblBuild, KeysAscendStrictly) {
    struct Case {
        std::vector<std::string> keys;
        std::vector<int16_t> codes;
    };
    // Keys compare byte by byte, and a key that begins another one sorts first: 41 goes before
    // 4142, so the reverse order is refused. A trailing zero byte counts, which puts 4100 after
    // 41. In the last case 510 digits are 255 bytes, the longest key; the next one would sort
    // after it, so its 256 bytes are what gets it refused.
    const std::vector<Case> cases = {
        {{"41", "4142", "42"}, {0, 0, 0}},
        {{"42", "42"}, {0, -8}},
        {{"4142", "41"}, {0, -8}},
        {{"41", "41"}, {0, -8}},
        {{"42", "41"}, {0, -8}},
        // Bytes compare unsigned.
        {{"7F", "80"}, {0, 0}},
        {{"80", "7F"}, {0, -8}},
        {{"4100", "41"}, {0, -8}},
        // A refused key leaves the previous one in place.
        {{"50", "40", "51"}, {0, -8, 0}},
        {{"", ";01", "zz"}, {-8, -8, -8}},
        {{std::string(510, '1'), std::string(512, '2')}, {0, -8}},
    };
    for (const Case& c : cases) {
        CExchgTbl t;
        BeginWithTable(t);
        for (size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(Step(t, 1, -3, c.keys[i]), c.codes[i]) << c.keys[0] << ", key " << i;
        }
    }

    // A new table starts a new order.
    CExchgTbl t;
    BeginWithTable(t);
    ASSERT_EQ(Step(t, 1, -3, "42"), 0);
    ASSERT_EQ(Step(t, 2, -1), 0);
    EXPECT_EQ(Step(t, 2, -3, "41"), 0);
}

TEST(ExchgTblBuild, ValuesOver255BytesAreRefusedWhole) {
    CExchgTbl t;
    BeginWithTable(t);
    // 512 digits make 256 bytes. The refused item leaves nothing behind: the same key is accepted
    // in the next step, which a remembered 41 would forbid, and the list counts one item.
    EXPECT_EQ(Step(t, 1, -3, "41;00;" + std::string(512, 'E')), -8);
    EXPECT_EQ(Step(t, 1, -3, "41;00;" + std::string(510, 'E')), 0);
    ASSERT_EQ(Step(t, -2, 0), 0);
    EXPECT_EQ(Query(t, -1, 0), "0001;0001");
    EXPECT_EQ(Query(t, 1, 0), "41;00;" + std::string(510, 'E') + ";00;0000;0000;00;00;0000;00");
}

TEST(ExchgTblBuild, ItemTextsReadBack) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Fields count from 1. Field 2 keeps four bits: 1F becomes 0F. Field 4 keeps three: 09 is
    // binary 1001, so 001 stays and the bit above lands in field 7 as 01. Reading stops at a bad
    // character but keeps what came before: with 0x in field 4, the key, attributes and value
    // survive and the 0001 behind it is lost. The FF fields in the last case come after the tenth
    // and are ignored.
    const std::vector<Case> cases = {
        {"41;0F;;07;12AB;56CD;07;0F;9ABC;03", "41;0F;;07;12AB;56CD;07;0F;9ABC;03"},
        {"41;01;4243;02;0001;0002;03;04;0005;01", "41;01;4243;02;0001;0002;03;04;0005;01"},
        {"41", "41;00;;00;0000;0000;00;00;0000;00"},
        // Field 2 alone is masked to its width.
        {"41;1F", "41;0F;;00;0000;0000;00;00;0000;00"},
        // A larger field 4 sets bits of field 7 above it.
        {"41;00;42;09", "41;00;42;01;0000;0000;01;00;0000;00"},
        // Field 7 is read as two bytes of which the first counts.
        {"41;;;;;;0304", "41;00;;00;0000;0000;03;00;0000;00"},
        // A short two-byte field is filled up after the bytes given.
        {"41;;;;12", "41;00;;00;1200;0000;00;00;0000;00"},
        {"41;;;;123456;7", "41;00;;00;1234;0700;00;00;0000;00"},
        // A lone last digit is a byte of its own value.
        {"123;5", "1203;05;;00;0000;0000;00;00;0000;00"},
        {"4a;0f;bC", "4A;0F;BC;00;0000;0000;00;00;0000;00"},
        // A character that is no digit ends the item: every later field is zero.
        {"41;zz", "41;00;;00;0000;0000;00;00;0000;00"},
        {"41;zz;4243;02", "41;00;;00;0000;0000;00;00;0000;00"},
        {"41;05;4243;0x;0001", "41;05;4243;00;0000;0000;00;00;0000;00"},
        {"41;05;4243;02;00 1", "41;05;4243;02;0000;0000;00;00;0000;00"},
        {"41;01;;;;;;;;;FF;FF", "41;01;;00;0000;0000;00;00;0000;00"},
    };
    for (const Case& c : cases) {
        CExchgTbl t;
        BeginWithTable(t);
        ASSERT_EQ(Step(t, 1, -3, c.in), 0) << c.in;
        ASSERT_EQ(Step(t, -2, 0), 0);
        EXPECT_EQ(Query(t, 1, 0), c.out) << c.in;
    }
}

TEST(ExchgTblBuild, ItemSizesRoundUpToWords) {
    struct Case {
        std::string text;
        uint32_t size;
    };
    // Behind the 28-byte item header, four bytes of key and value end exactly at 32; a fifth makes
    // 33, which rounds up to 36.
    const std::vector<Case> cases = {
        {"4142;00;43", 32}, {"41", 32},         {"41424344;00;45", 36},
        {"41424344", 32},   {"4142434445", 36},
    };
    for (const Case& c : cases) {
        CExchgTbl t;
        BeginWithTable(t);
        // A new item goes to the end of the image, so the length before the step is also the
        // item's offset.
        const uint32_t before = t.Length();
        ASSERT_EQ(Step(t, 1, -3, c.text), 0);
        EXPECT_EQ(t.Length() - before, c.size) << c.text;
        EXPECT_EQ(Get32(t.Image() + before), c.size) << c.text;
        // The table's size field already includes the item while the build is still running.
        EXPECT_EQ(Get32(t.Image() + 20 + 264), 272 + c.size) << c.text;
    }
}

TEST(ExchgTblBuild, ShorterDataSetLaterLeavesTheTail) {
    CExchgTbl t;
    BeginWithTable(t);
    ASSERT_EQ(Step(t, 1, -2, "010203"), 0);
    ASSERT_EQ(Step(t, 1, -2, "AA"), 0);
    ASSERT_EQ(Step(t, -2, 0), 0);
    EXPECT_EQ(Query(t, 1, -1), "AA");
    // The data area begins 8 bytes into the table header. The length field limits what a query
    // shows, so the leftover 02 and 03 are in the image but not in the answer.
    const uint8_t* data = t.Image() + 20 + 8;
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{0xAA, 0x02, 0x03, 0x00}));
}

TEST(ExchgTblBuild, AFinishedImageCarriesItsChecksumAndLengthAndLoadsElsewhere) {
    CExchgTbl t;
    ASSERT_EQ(Step(t, -1, 0), 0);
    ASSERT_EQ(Step(t, -2, 0), 0);
    EXPECT_EQ(t.Length(), 20u);
    // An image without tables is the header alone: the sum over no bytes is 0 and the length is
    // 20.
    EXPECT_EQ(Bytes(t.Image(), t.Image() + 20),
              (Bytes{'C', 'T', 'S', 'R', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0}));

    BeginWithTable(t);
    ASSERT_EQ(Step(t, 1, -2, "0102"), 0);
    ASSERT_EQ(Step(t, 1, -3, "41;01;4243;02;0001;0002;03;04;0005;01"), 0);
    ASSERT_EQ(Step(t, 1, -3, "44;02"), 0);
    ASSERT_EQ(Step(t, 2, -1), 0);
    ASSERT_EQ(Step(t, -2, 0), 0);
    const uint32_t length = t.Length();
    // The items need 28 + 1 + 2 = 31 and 28 + 1 = 29 bytes, and both round up to 32.
    EXPECT_EQ(length, 20u + 272 + 32 + 32 + 272);
    uint32_t sum = 0;
    for (uint32_t i = 20; i < length; ++i) sum += t.Image()[i];
    EXPECT_EQ(Get32(t.Image() + 8), sum);
    EXPECT_EQ(Get32(t.Image() + 12), length);
    EXPECT_EQ(Get32(t.Image() + 16), 2u);

    CExchgTbl other;
    ASSERT_TRUE(other.LoadImage(t.Image(), length));
    EXPECT_EQ(Query(other, -1, 0), "0001;0002;0002;0000");
    EXPECT_EQ(Query(other, 1, -1), "0102");
    EXPECT_EQ(Query(other, 1, 0), "41;01;4243;02;0001;0002;03;04;0005;01");
    EXPECT_EQ(Query(other, 1, 1), "44;02;;00;0000;0000;00;00;0000;00");
}

// The fill bytes are zero, so that what an earlier build left in the buffer never reaches a
// later image or its checksum.
TEST(ExchgTblBuild, TheSameStepsBuildTheSameBytes) {
    auto build = [](CExchgTbl& t) {
        BeginWithTable(t);
        ASSERT_EQ(Step(t, 1, -3, "41;00;42"), 0);  // one fill byte
        ASSERT_EQ(Step(t, -2, 0), 0);
    };
    CExchgTbl fresh;
    build(fresh);
    CExchgTbl reused;
    BeginWithTable(reused);
    // The longer item of FF values leaves nonzero bytes in the buffer where the next build puts
    // its shorter item and the fill behind it.
    ASSERT_EQ(Step(reused, 1, -3, "41;FF;FFFFFFFF;FF;FFFF;FFFF;FF;FF;FFFF;FF"), 0);
    ASSERT_EQ(Step(reused, -2, 0), 0);
    build(reused);
    ASSERT_EQ(reused.Length(), fresh.Length());
    EXPECT_EQ(Bytes(reused.Image(), reused.Image() + reused.Length()),
              Bytes(fresh.Image(), fresh.Image() + fresh.Length()));
}

TEST(ExchgTblBuild, LoadingAbandonsABuild) {
    CExchgTbl t;
    BeginWithTable(t);
    ASSERT_TRUE(Load(t, SampleImage()));
    EXPECT_FALSE(t.Building());
    EXPECT_EQ(Step(t, 1, -3, "41"), -1);
    EXPECT_EQ(Step(t, -2, 0), -1);
    EXPECT_EQ(Query(t, -1, 0), "0001;0002;0002;0000");
}

// An item of exactly `size` bytes, with a key that sorts after every key of a smaller n.
std::string ItemOfSize(uint32_t n, uint32_t size) {
    // Key and value share what the 28-byte header leaves, at most 255 bytes each. For size 540, k
    // is 255 and v is min(257, 255) = 255; 28 + 510 = 538 then rounds up to 540. For size 96, k is
    // 68 and v is 0. The size has to be a multiple of four from 32 to 540.
    const uint32_t k = std::min<uint32_t>(size - 28, 255);
    const uint32_t v = std::min<uint32_t>(size - 28 - k, 255);  // the rest is fill
    char prefix[5];
    // These four digits become the first two key bytes, high byte first, and so decide the order
    // whatever the key's length. n may not exceed FFFF, or the buffer would cut it.
    std::snprintf(prefix, sizeof prefix, "%04X", n);
    return prefix + std::string(2 * (k - 2), '0') + ";00;" + std::string(2 * v, 'E');
}

TEST(ExchgTblBuild, RoomRunsOutAtTheCapacity) {
    CExchgTbl t;
    BeginWithTable(t);
    // Fill up to 100 bytes below the capacity.
    uint32_t n = 0;
    for (;;) {
        // No item is larger than the room, so the length stays at or below the capacity less 100
        // and the unsigned subtraction cannot wrap.
        const uint32_t room = kImageCapacity - t.Length() - 100;
        if (room == 0) break;
        uint32_t size = std::min<uint32_t>(room, 540);
        // A rest below 32 bytes could hold no further item. With room for 560, a size of 540 would
        // leave 20; taking 508 leaves 52, which one more item fills.
        if (room - size > 0 && room - size < 32) size -= 32;
        ASSERT_EQ(Step(t, 1, -3, ItemOfSize(n++, size)), 0) << n;
    }
    // With 100 bytes left, the 272 of a table header do not fit. An item of 100 would fill the
    // capacity to the last byte and is refused too, while 96 leaves 4 bytes and is taken.
    EXPECT_EQ(Step(t, 2, -1), -4);
    EXPECT_EQ(Step(t, 1, -3, ItemOfSize(n, 100)), -8);
    EXPECT_EQ(Step(t, 1, -3, ItemOfSize(n, 96)), 0);
    ASSERT_EQ(Step(t, -2, 0), 0);
    EXPECT_EQ(t.Length(), kImageCapacity - 4);
    EXPECT_EQ(
        Query(t, -1, 0), "0001;" + [&] {
            char count[5];
            // The loop added n items and the 96-byte one makes n + 1.
            std::snprintf(count, sizeof count, "%04X", n + 1);
            return std::string(count);
        }());
}

TEST(ExchgTblQuery, ATableListLongerThanTheBlockBufferFails) {
    // Each table takes 8 bytes of the 1024-byte block buffer: a list of more tables than fit
    // fails as a whole.
    std::vector<Bytes> tables(128, Table(1, {}, {}));
    CExchgTbl t;
    // Loading accepts 128 tables with the same id, where a build would answer the second with -3.
    // Their 128 * 8 = 1024 bytes equal the buffer size, and even that exact fit fails; 127 tables
    // take 1016.
    ASSERT_TRUE(Load(t, Image(tables)));
    EXPECT_EQ(Query(t, -1, 0), std::nullopt);
    tables.resize(127);
    ASSERT_TRUE(Load(t, Image(tables)));
    const std::optional<std::string> list = Query(t, -1, 0);
    ASSERT_TRUE(list);
    // Each table gives 0001;0000 and a separator, ten characters, with no separator after the
    // last.
    EXPECT_EQ(list->size(), 127u * 10 - 1);
}

}  // namespace
}  // namespace prnctrl
