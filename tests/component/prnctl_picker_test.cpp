// prnctl's answers to the file dialogs: --pick, the terminal prompt, and cancelling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/prnctl.h"
#include "tests/support/test_directory.h"

namespace prnctrl::cli {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// A path as a script's string and prnctl's output spell it: Windows backslashes doubled.
std::string Escaped(const std::string& path) {
    // Doubles each backslash and copies the other characters as they are, so `a\b` becomes `a\\b`,
    // while a path without backslashes comes back unchanged.
    std::string s;
    for (char c : path) {
        if (c == '\\') s += '\\';
        s += c;
    }
    return s;
}

// Gives a test its own directory, named after the test and the process tag, and takes the display
// variables out of the environment until the destructor puts them back.
class PrnctlPickerTest : public ::testing::Test {
protected:
    PrnctlPickerTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("prnctl_picker_" + std::string(info->name()) + "_" + test::ProcessTag());
        // Leftovers of an earlier run under the same name would spoil checks that a file or folder
        // does not exist, so the directory starts empty.
        fs::remove_all(dir);
        fs::create_directories(dir);
#ifndef _WIN32
        // No desktop chooser may answer in place of prnctl.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, after which the pointer from getenv may no
            // longer be valid. A variable that was not set is not recorded, so the destructor
            // leaves it unset.
            if (value != nullptr) saved[name] = value;
            unsetenv(name);
        }
#endif
    }
    ~PrnctlPickerTest() override {
#ifndef _WIN32
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
#endif
        // The error_code overload does not throw on a failed removal. An exception leaving this
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string Path(const std::string& name) const {
        return (dir / name).string();
    }
    void Write(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // a later Run opens the file. Binary mode keeps NULs and line ends as given.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, not as an error.
    std::string Read(const std::string& name) const {
        std::ifstream f(dir / name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Calls Prnctl with string streams for its input, output and errors. `terminal` tells it
    // whether to treat the input as a terminal, whatever the stream really is.
    static Outcome Run(const std::vector<std::string>& args, const std::string& input = "",
                       bool terminal = false) {
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        Outcome r;
        r.code = Prnctl(args, in, out, err, terminal);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    fs::path dir;
    std::map<std::string, std::string> saved;
};

// Export uses the first pick, the two Imports the second and third, and GetDownLoadFile the
// fourth. FileSize is given its path and uses none; its 11 is the ten characters of the S-record
// plus the newline.
TEST_F(PrnctlPickerTest, PicksAnswerTheDialogsInOrder) {
    Write("fw.mot", "S0030000FC\n");
    const Outcome r = Run({"--pick", Path("saved"), "--pick", Path("saved.cfg"), "--pick", "",
                           "--pick", Path("fw.mot"), "run", "-"},
                          "Export \"0010\" 4\nImport\nImport\nGetDownLoadFile\n"
                          "FileSize \"" +
                              Escaped(Path("fw.mot")) + "\"\n");
    EXPECT_EQ(r.code, 0) << r.err;
    // The saved name gets the default extension; the empty pick cancels its dialog.
    EXPECT_EQ(r.out, "2\n\"0010\"\nnone\n\"" + Escaped(Path("fw.mot")) + "\"\n11\n");
    // The four exported characters are stored as two bytes each, low byte first, which makes 8.
    // The literal is split because `\0` followed by a digit would be read as one octal escape, and
    // the length is given because the text holds NULs.
    EXPECT_EQ(Read("saved.cfg"), std::string("0\0"
                                             "0\0"
                                             "1\0"
                                             "0\0",
                                             8));
    EXPECT_EQ(r.err, "");
}

// A refused pick is used up, not offered to the next dialog: Import spends the first and Export
// the second, so the second Import finds none left. GetDownLoadFile is cancelled too but adds no
// further message.
TEST_F(PrnctlPickerTest, PicksTheDialogWouldRefuseCancelIt) {
    const Outcome r =
        Run({"--pick", Path("missing.cfg"), "--pick", Path("no/folder/a.cfg"), "run", "-"},
            "Import\nExport \"ab\" 2\nImport\nGetDownLoadFile\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "none\n0\nnone\nnone\n");
    EXPECT_EQ(r.err, "prnctl: " + Path("missing.cfg") + ": no such file\n" +
                         "prnctl: " + Path("no/folder/a.cfg") + ": no such folder\n" +
                         "prnctl: no --pick left for the file to open (cfg(*.cfg)): the dialog "
                         "is cancelled\n");
    // Refusing the save path must not create its missing folder.
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(PrnctlPickerTest, PickMustBeUtf8) {
    // The byte 0xFF cannot occur in UTF-8. The mistake counts as a bad argument, hence exit code
    // 2.
    const Outcome r = Run({"--pick", "a\xff.cfg", "call", "Import"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--pick: the path is not valid UTF-8"), std::string::npos) << r.err;
}

#ifndef _WIN32
// Linux without a graphical session: prnctl asks on the terminal. (Windows shows its own
// dialogs.)
TEST_F(PrnctlPickerTest, TerminalPromptShowsTheFilterAndAsksAgainForAMissingFile) {
    // Two UTF-16 characters, low byte first; without the length the string would end at the first
    // NUL.
    Write("in.cfg", std::string("h\0i\0", 4));
    const Outcome r =
        Run({"call", "Import"}, Path("missing.cfg") + "\n" + Path("in.cfg") + "\n", true);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "\"hi\"\n");
    const std::string prompt = "prnctl: file to open (cfg(*.cfg)), empty to cancel: ";
    // The prompt ends without a newline, so the complaint about the missing file follows on the
    // same line before the prompt is shown again.
    EXPECT_EQ(r.err, prompt + "prnctl: " + Path("missing.cfg") + ": no such file\n" + prompt);
}

// Cancelling is an ordinary result: Export prints 0 and the exit code stays 0, both for an empty
// line and for input that has run out.
TEST_F(PrnctlPickerTest, TerminalPromptCancels) {
    struct Case {
        const char* what;
        std::string input;
    };
    const Case cases[] = {{"an empty line", "\n"}, {"the end of input", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = Run({"call", "Export", "abc", "3"}, c.input, true);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "0\n");
        // rfind with position 0 can match at the start alone, so this is a starts-with check that
        // leaves the rest of the error text open.
        EXPECT_EQ(r.err.rfind("prnctl: file to save as (cfg(*.cfg)), empty to cancel: ", 0), 0u)
            << r.err;
    }
}

// Three dialogs are cancelled here, yet the whole error text equals one copy of the notice, so a
// notice per dialog would fail the comparison.
TEST_F(PrnctlPickerTest, WithoutTerminalOrPickDialogsAreCancelledAndSaidOnce) {
    const std::string said =
        "prnctl: no terminal to ask for a file: file dialogs are cancelled (--pick PATH answers "
        "them)\n";
    const Outcome r = Run({"run", "-"}, "Import\nGetDownLoadFile\nExport \"a\" 1\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "none\nnone\n0\n");
    EXPECT_EQ(r.err, said);
    // A script read from the terminal leaves nothing there to answer with.
    const Outcome fromTerminal = Run({"run", "-"}, "Import\n", true);
    EXPECT_EQ(fromTerminal.out, "none\n");
    EXPECT_EQ(fromTerminal.err, said);
}
#endif

}  // namespace
}  // namespace prnctrl::cli
