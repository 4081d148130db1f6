// The Linux file dialogs: the desktop's chooser, found on PATH, when a graphical session is
// there; the host program's picker otherwise. Stand-in choosers record their arguments.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/utf.h"
#include "tests/support/test_directory.h"

namespace prnctrl {
namespace {

namespace fs = std::filesystem;

// Only the save request carries a default extension (cfg), so an added suffix can show up only in
// answers to this one.
const FileDialogRequest kSave{FileDialogKind::Save, u"cfg(*.cfg)", u"*.cfg", u"cfg", 0x1C00};
const FileDialogRequest kOpen{FileDialogKind::Open, u"mot(*.mot)", u"*.mot", u"", 0x1800};

// Each test runs with its own folder as the whole PATH and with no session variables, so choosers
// and desktop settings of the machine cannot affect it. The environment belongs to the process, so
// the destructor puts it back.
class PosixFileDialogsTest : public ::testing::Test {
protected:
    PosixFileDialogsTest() {
        dir = fs::temp_directory_path() /
              ("prnctrl_dialogs_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               test::ProcessTag());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Values are saved before they are cleared. A nullopt marks a variable that was not set,
        // which the destructor unsets again instead of leaving it empty.
        for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"}) {
            const char* value = std::getenv(name);
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            unsetenv(name);
        }
        setenv("PATH", dir.c_str(), 1);
    }
    ~PosixFileDialogsTest() override {
        // The pickers the tests install capture locals by reference, and those are gone once the
        // test body ends.
        SetHostFilePicker(nullptr);
        for (const auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::error_code ec;
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the process.
        fs::remove_all(dir, ec);
    }

    // A chooser that records its arguments, one a line, and prints the answer file when there is
    // one (success) or ends with 1 (cancelled). Shell builtins only: PATH holds just the test's
    // folder.
    void InstallChooser(const std::string& name) {
        const fs::path script = dir / name;
        // The temporary stream closes at the end of this statement. Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "printf '%s\\n' \"$@\" > '" << (dir / (name + ".args")).string()
                              << "'\n"
                              << "[ -f '" << (dir / "answer").string() << "' ] || exit 1\n"
                              << "while IFS= read -r line; do printf '%s\\n' \"$line\"; done < '"
                              << (dir / "answer").string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    void AnswerWith(const std::string& path) { std::ofstream(dir / "answer") << path << "\n"; }
    // Each run overwrites the record, so this shows the latest call. An empty result means the
    // chooser never ran: even without arguments, printf would write one blank line.
    std::vector<std::string> Arguments(const std::string& name) const {
        std::ifstream f(dir / (name + ".args"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(f, line);) lines.push_back(line);
        return lines;
    }
    std::string Program(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
    std::map<std::string, std::optional<std::string>> saved;
    // Built before the constructor body and the tests change the environment, so the tests rely on
    // Show reading it at each call.
    SystemFileDialogs dialogs;
};

TEST_F(PosixFileDialogsTest, ZenityWithTheFilterAndTheSaveMode) {
    InstallChooser("zenity");
    setenv("DISPLAY", ":7", 1);
    AnswerWith("/home/u/printer");
    // The answer has no extension, so the request's cfg is added: printer becomes printer.cfg. The
    // newline the chooser prints is not part of the path.
    EXPECT_EQ(dialogs.Show(kSave), u"/home/u/printer.cfg");
    EXPECT_EQ(Arguments("zenity"),
              (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                        "--file-filter=cfg(*.cfg) | *.cfg"}));

    // The space and the two UTF-8 bytes of one accented letter check that the whole line is taken
    // and converted to UTF-16.
    AnswerWith("/home/u/fw \xc3\xa9.mot");
    EXPECT_EQ(dialogs.Show(kOpen), u"/home/u/fw \u00e9.mot");
    EXPECT_EQ(Arguments("zenity"),
              (std::vector<std::string>{"--file-selection", "--file-filter=mot(*.mot) | *.mot"}));
}

TEST_F(PosixFileDialogsTest, KdialogOnKde) {
    // Both choosers are installed, so the desktop name decides and not which one is available.
    InstallChooser("zenity");
    InstallChooser("kdialog");
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    AnswerWith("/home/u/a.cfg");
    EXPECT_EQ(dialogs.Show(kSave), u"/home/u/a.cfg");
    // kdialog takes a start folder and wants the pattern before the label, the reverse of zenity's
    // filter.
    EXPECT_EQ(Arguments("kdialog"),
              (std::vector<std::string>{"--getsavefilename", ".", "*.cfg|cfg(*.cfg)"}));
    EXPECT_EQ(dialogs.Show(kOpen), u"/home/u/a.cfg");
    EXPECT_EQ(Arguments("kdialog"),
              (std::vector<std::string>{"--getopenfilename", ".", "*.mot|mot(*.mot)"}));
    EXPECT_TRUE(Arguments("zenity").empty());
}

TEST_F(PosixFileDialogsTest, CancelledChooserAsksNoOneElse) {
    // Without an answer file the script exits with 1, which counts as a cancel.
    InstallChooser("zenity");
    setenv("DISPLAY", ":7", 1);
    bool asked = false;
    // This picker would return a path, so a wrong fallback would fail both checks below.
    SetHostFilePicker([&](const FileDialogRequest&) {
        asked = true;
        return std::optional<std::u16string>(u"/x.cfg");
    });
    EXPECT_EQ(dialogs.Show(kOpen), std::nullopt);
    EXPECT_FALSE(asked);
}

TEST_F(PosixFileDialogsTest, HostPickerWithoutAGraphicalSessionOrChooser) {
    std::vector<FileDialogRequest> asked;
    // Captured by reference, so later assignments change what the installed picker returns.
    std::optional<std::u16string> answer = u"relative/name";
    SetHostFilePicker([&](const FileDialogRequest& r) {
        asked.push_back(r);
        return answer;
    });
    const std::u16string cwd = Utf8ToUtf16(fs::current_path().string());
    // A relative answer is resolved against the current folder, and the extension is added as for
    // a chooser.
    EXPECT_EQ(dialogs.Show(kSave), cwd + u"/relative/name.cfg");
    // A graphical session without any chooser installed.
    setenv("DISPLAY", ":7", 1);
    answer = u"/abs/fw.mot";
    EXPECT_EQ(dialogs.Show(kOpen), u"/abs/fw.mot");
    // Stops the test here if the count is wrong, because the indexing below would run past the
    // end.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], kSave);
    EXPECT_EQ(asked[1], kOpen);

    answer = std::nullopt;
    EXPECT_EQ(dialogs.Show(kOpen), std::nullopt);
    // A path of 301 characters, slash included, yields no result, not a shortened one.
    answer = u"/" + std::u16string(300, u'a');
    EXPECT_EQ(dialogs.Show(kOpen), std::nullopt);
    SetHostFilePicker(nullptr);
    EXPECT_EQ(dialogs.Show(kOpen), std::nullopt);
}

}  // namespace
}  // namespace prnctrl
#endif
