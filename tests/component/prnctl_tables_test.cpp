// prnctl tables on the built-in simulated printer: the listing, loading a file, deleting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/prnctl.h"
#include "cli/tables_command.h"
#include "control/exchg_tbl.h"
#include "platform/utf.h"
#include "sim/images.h"
#include "tests/support/log_transfers.h"
#include "tests/support/test_directory.h"

namespace prnctrl::cli {
namespace {

namespace fs = std::filesystem;

// The simulated printer's tables as prnctl tables lists them.
constexpr const char* kListing =
    "# exchange tables of the printer: 2 tables, 2 items\n"
    "table 1\n"
    "data 0102\n"
    "item key=41 attr0_3=01 value=4243 attr4_6=00 word20=0000 word22=0000 attr7_9=00 "
    "attr12_15=00 word18=0000 attr10_11=00\n"
    "item key=44 attr0_3=02 value= attr4_6=00 word20=0000 word22=0000 attr7_9=00 attr12_15=00 "
    "word18=0000 attr10_11=00\n"
    "table 2\n";

// Runs prnctl commands inside the test process, with string streams in place of the console.
// Files, File and Read work in a directory of the fixture's own, so a test can hand prnctl a
// tables file and a log by path and look into the log afterwards.
class PrnctlTablesTest : public ::testing::Test {
protected:
    // Each call makes fresh streams and then replaces out and err, so they hold the text of the
    // last run alone. A test that needs an earlier output has to copy it first. Standard input is
    // empty.
    int Run(std::vector<std::string> args) {
        std::istringstream in;
        std::ostringstream o;
        std::ostringstream e;
        const int code = Prnctl(args, in, o, e);
        out = o.str();
        err = e.str();
        return code;
    }
    // Gives the full path, ready to go on a command line. An existing file of that name is
    // truncated, which the loops below use to start each round with an empty log. The unnamed
    // stream is closed at the end of its statement, so the contents are written out before the
    // path is returned.
    std::string File(const std::string& name, const std::string& contents) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    // Binary mode keeps the line ends as they are in the file. A file that cannot be opened gives
    // an empty string and no error.
    std::string Read(const std::string& name) {
        std::ifstream f(dir_ / name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::string out;
    std::string err;

private:
    // Has to stay ahead of dir_, which is initialised from it: members are built in the order of
    // their declaration.
    prnctrl::test::TestDirectory files{"prnctl_tables_"};
    const fs::path& dir_ = files.path();
};

TEST_F(PrnctlTablesTest, ListsEveryTableItsDataAndItsItems) {
    ASSERT_EQ(Run({"--sim=serial", "tables"}), 0) << err;
    EXPECT_EQ(out, kListing);
    // The raw form holds the same ten fields in the same order, without their names. An empty
    // value leaves nothing between its semicolons, as in 44;02;;00.
    ASSERT_EQ(Run({"--sim=usb", "tables", "--raw"}), 0) << err;
    EXPECT_EQ(out,
              "# exchange tables of the printer: 2 tables, 2 items\n"
              "table 1\n"
              "data 0102\n"
              "item 41;01;4243;00;0000;0000;00;00;0000;00\n"
              "item 44;02;;00;0000;0000;00;00;0000;00\n"
              "table 2\n");
}

// The listing loaded back builds the very image the printer had sent, whichever form it is in.
TEST_F(PrnctlTablesTest, LoadOfTheListingWritesTheSameImage) {
    ASSERT_EQ(Run({"--sim=serial", "tables", "--raw"}), 0) << err;
    // A copy, because the runs in the loop replace out.
    const std::string raw = out;
    for (const std::string& listing : {std::string(kListing), raw}) {
        const std::string tables = File("tables.txt", listing);
        // Emptied for each round, so that the count of writes below is that of one load.
        const std::string log = File("log.txt", "");
        ASSERT_EQ(Run({"--sim=serial", "--log", log, "tables", "load", tables}), 0) << err;
        EXPECT_EQ(out, "the printer took the exchange tables (2 tables, 2 items, 628 bytes)\n");
        std::vector<test::LoggedTransfer> writes;
        for (const auto& t : test::Transfers(Read("log.txt")))
            if (t.record == "Write Data ") writes.push_back(t);
        ASSERT_EQ(writes.size(), 2u);
        // The command goes out first and the image second. The command's last two bytes are the
        // image's length, high byte first: 0x02 0x74 is 2 * 256 + 116 = 628, the size the message
        // names.
        EXPECT_EQ(writes[0].bytes, (std::vector<uint8_t>{0x1D, 0x02, 0x63, 0x02, 0x74}));
        // The log's dump lines hold 16 bytes each; the parser reads them all.
        EXPECT_EQ(writes[1].bytes, prnsim::DefaultExchangeImage());
    }
}

TEST_F(PrnctlTablesTest, AFileIsCheckedAndBuiltBeforeAnythingIsSent) {
    struct Case {
        std::string contents;
        // What must come right after the file's path. The check uses rfind at position 0, which
        // matches at the very start of err, so nothing may be printed before the message.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", ": holds no tables"},
        {"# only a comment\n", ": holds no tables"},
        {"bogus\n", ":1: 'bogus': expected table, data or item"},
        {"item key=41\n", ":1: item before the first table"},
        {"table one\n", ":1: table one: expected the emulation type"},
        {"table 1\ndata 123\n", ":2: data 123: expected hex digits, two per byte"},
        {"table 1\n\nitem value=41\n", ":3: item: the item has no key"},
        {"table 1\nitem key=41 kye=1\n", ":2: item: no field 'kye'"},
        {"table 1\nitem key=41 key=42\n", ":2: item: key is given twice"},
        {"table 1\nitem key=41 attr0_3=10\n", ":2: item: attr0_3=10 is above 0F"},
        {"table 1\nitem key=41 attr4_6=08\n", ":2: item: attr4_6=08 is above 07"},
        {"table 1\nitem key=41 attr10_11=04\n", ":2: item: attr10_11=04 is above 03"},
        {"table 1\nitem key=41 word18=12\n", ":2: item: word18=12: expected 4 hex digits"},
        // The former names are read, and told as given.
        {"table 1\nitem key=41 attr2=10\n", ":2: item: attr2=10 is above 0F"},
        {"table 1\nitem key=41 attr2=01 attr0_3=01\n", ":2: item: attr0_3 is given twice"},
        {"table 1\nitem key=" + std::string(512, 'A') + "\n",
         ":2: item: key=" + std::string(512, 'A') + ": expected 1 to 255 bytes"},
        {"table 1\nitem 41;zz\n", ":2: item 41;zz: expected NAME=HEX fields"},
        // Refused by the image being built, with the reason in words.
        {"table 5\n", ":1: the emulation type must be 1 to 4"},
        {"table 1\ntable 2  # again\ntable 1\n",
         ":3: the image holds a table of this emulation type already"},
        {"table 1\ndata " + std::string(510, '0') + "\n",
         ":2: the table data must be at most 254 bytes"},
        {"table 1\nitem key=42\nitem key=41\n", ":3: the item was refused"},
    };
    for (const Case& c : cases) {
        const std::string log = File("log.txt", "");
        const std::string tables = File("tables.txt", c.contents);
        EXPECT_EQ(Run({"--sim=serial", "--log", log, "tables", "load", tables}), 2) << c.contents;
        // The message names the file and the line.
        EXPECT_EQ(err.rfind("prnctl: " + tables + c.error, 0), 0u) << c.contents << "\n" << err;
        EXPECT_EQ(out, "");
        // A connection would leave this record in the log, so its absence shows that the file was
        // refused before the printer was approached.
        EXPECT_EQ(Read("log.txt").find("Connect device"), std::string::npos) << c.contents;
    }
}

TEST_F(PrnctlTablesTest, NamedFieldsInAnyOrderAndLeftOutFieldsAreZero) {
    const std::string tables = File("tables.txt",
                                    "table 3\n"
                                    "item attr10_11=03 word18=ABCD key=6162 attr12_15=0f\n"
                                    "item key=63 word9=1234 attr8=01 word5=0005 attr4=02\n");
    const std::string log = File("log.txt", "");
    ASSERT_EQ(Run({"--sim=serial", "--log", log, "tables", "load", tables}), 0) << err;
    // What was written, loaded back, lists the fields as given.
    std::vector<uint8_t> image;
    // The command ahead of the image is 5 bytes long, so a write of more than 5 bytes is the
    // image.
    for (const auto& t : test::Transfers(Read("log.txt")))
        if (t.record == "Write Data " && t.bytes.size() > 5) image = t.bytes;
    CExchgTbl check;
    ASSERT_TRUE(check.LoadImage(image.data(), static_cast<uint32_t>(image.size())));
    std::optional<std::u16string> text;
    check.QueryText(3, 0, text);
    // The fields come back in their fixed order: the key given third is first, attr0_3 was left
    // out and is 00, the value is empty, and 0f is listed as 0F.
    EXPECT_EQ(text, u"6162;00;;00;0000;0000;00;0F;ABCD;03");
    EXPECT_EQ(host::NamedItem(Utf16ToUtf8(*text)),
              "key=6162 attr0_3=00 value= attr4_6=00 word20=0000 word22=0000 attr7_9=00 "
              "attr12_15=0F word18=ABCD attr10_11=03");
    // The former names land in the same fields.
    check.QueryText(3, 1, text);
    // The number in these former names is the field's place in the item text, counted from 1:
    // attr4 is the fourth, word5 the fifth, attr8 the eighth and word9 the ninth.
    EXPECT_EQ(text, u"63;00;;02;0005;0000;00;01;1234;00");
}

TEST_F(PrnctlTablesTest, DeleteAndTheUsualArgumentErrors) {
    ASSERT_EQ(Run({"--sim=parallel", "tables", "delete"}), 0) << err;
    EXPECT_EQ(out, "the printer deleted its exchange tables\n");

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The first case has no transport and fails for that. The others give --sim, so that the error
    // is the one about the job, the file or the option.
    const std::vector<Case> cases = {
        {{"tables"}, "tables needs a transport"},
        {{"--sim", "tables", "load"}, "tables load needs a file"},
        {{"--sim", "tables", "load", "/nonexistent/tables.txt"},
         "cannot read '/nonexistent/tables.txt'"},
        {{"--sim", "tables", "--bogus"}, "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args), 2) << c.error;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
    // Help needs no transport and goes to out. The first command spells out its type because the
    // type of the loop's list is deduced from it.
    for (const std::vector<std::string>& help : {std::vector<std::string>{"tables", "--help"},
                                                 {"tables", "load", "--help"},
                                                 {"tables", "delete", "--help"},
                                                 {"help", "tables"}}) {
        EXPECT_EQ(Run(help), 0);
        EXPECT_NE(out.find("Usage: prnctl"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace prnctrl::cli
