// prnctl eds and the settings file form that Export saves and Import reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/prnctl.h"
#include "tests/support/run_prnctl.h"
#include "tests/support/test_directory.h"

namespace prnctrl::cli {
namespace {

namespace fs = std::filesystem;

using Outcome = prnctrl::test::PrnctlOutcome;
using prnctrl::test::RunPrnctl;

// Gives each test an empty directory of its own, made in the constructor and removed in the
// destructor.
class PrnctlEdsCfgTest : public ::testing::Test {
protected:
    PrnctlEdsCfgTest() {
        // The running test's name is part of the directory name, so tests of this fixture do not
        // meet in one place.
        dir = fs::temp_directory_path() /
              ("prnctl_eds_cfg_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               test::ProcessTag());
        // Clears what a broken-off run may have left under the same name. A missing directory is
        // no error here.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~PrnctlEdsCfgTest() override {
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // Binary mode keeps the zero bytes and line ends as they are. A file that cannot be opened
    // reads as an empty string.
    std::string Read(const std::string& name) const {
        std::ifstream f(dir / name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }

    fs::path dir;
};

// UTF-16 little-endian bytes of ASCII text.
std::string Wide(const std::string& ascii) {
    // Each character becomes itself and a zero byte, so "001" gives the six bytes 30 00 30 00 31
    // 00. No byte order mark is put in front.
    std::string bytes;
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

TEST_F(PrnctlEdsCfgTest, ReadToCfgSavesTheDecimalTextThatWriteFromCfgTakesBack) {
    // The plain decimal output is the yardstick for the saved file. The two ASSERTs stop the test
    // here, since the later checks compute from this text.
    const Outcome decimal = RunPrnctl({"--sim", "eds", "read", "0", "--form", "decimal"});
    ASSERT_EQ(decimal.code, 0) << decimal.err;
    ASSERT_FALSE(decimal.out.empty());
    // Drops the line end that standard output adds. What remains is three digits per byte, so 192
    // digits stand for 64 bytes.
    const std::string digits = decimal.out.substr(0, decimal.out.size() - 1);

    const Outcome saved = RunPrnctl({"--sim", "eds", "read", "0", "--to-cfg", Path("block.cfg")});
    EXPECT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(saved.out, "command 0 answered " + std::to_string(digits.size() / 3) +
                             " bytes, saved as a settings file in " + Path("block.cfg") + "\n");
    // The comparison is exact: the file holds the digits in two bytes each, with no mark before
    // them and no line end after them.
    EXPECT_EQ(Read("block.cfg"), Wide(digits));

    const Outcome written = RunPrnctl({"--sim", "eds", "write", "--from-cfg", Path("block.cfg")});
    EXPECT_EQ(written.code, 0) << written.err;
    EXPECT_EQ(written.out, "the printer took the settings block (" +
                               std::to_string(digits.size() / 3) + " bytes)\n");
}

TEST_F(PrnctlEdsCfgTest, BadUses) {
    Write("letters.cfg", Wide("001x"));
    // Plain bytes that are no valid settings file. They serve to show that the refused write
    // leaves its source alone.
    Write("old.cfg", "keep");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The two --to-cfg clashes are refused for different reasons, a second output file and a
    // second form, but with one message. The last row shows that missing folders are not created
    // for the user.
    const Case cases[] = {
        {{"--sim", "eds", "read", "0", "--to-cfg", Path("a.cfg"), "-o", Path("a.txt")},
         "--to-cfg saves the decimal form"},
        {{"--sim", "eds", "read", "0", "--to-cfg", Path("a.cfg"), "--form", "hex"},
         "--to-cfg saves the decimal form"},
        {{"--sim", "eds", "write", Path("a.txt"), "--from-cfg", Path("old.cfg")},
         "eds write takes FILE or --from-cfg FILE, not both"},
        {{"--sim", "eds", "write", "--from-cfg", Path("missing.cfg")},
         "cannot open the settings file '" + Path("missing.cfg") + "'"},
        {{"--sim", "eds", "write", "--from-cfg", Path("letters.cfg")}, "'x' is not a digit"},
        {{"--sim", "eds", "read", "0", "--to-cfg", Path("no/such/folder.cfg")},
         "cannot create the settings file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome r = RunPrnctl(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(Read("old.cfg"), "keep");
    // The refusal has to come before the output file is opened, or an empty a.cfg would be left
    // behind.
    EXPECT_FALSE(fs::exists(dir / "a.cfg"));
}

}  // namespace
}  // namespace prnctrl::cli
