/*
 * Checks how prnctl carries out a firmware update on the simulated printer and how it reports one:
 * as text lines, as a bar on a terminal, as JSON lines and from within a script. The tests write
 * their images, scripts and logs to temporary files, pass the paths to RunPrnctl and compare the
 * exit code, out and err it returns. Its last argument says whether the run is to behave as on a
 * terminal. The temporary files are locals declared before the run, so they exist until its
 * results have been checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/prnctl.h"
#include "tests/support/run_prnctl.h"
#include "tests/support/srecord_image.h"
#include "tests/support/test_directory.h"

namespace prnctrl::cli {
namespace {

// A file in the system's temporary folder, removed again at the end.
class TempFile {
public:
    // The temporary folder is shared, so ProcessTag() goes in front of the name. Within a test the
    // names still have to differ: two objects with one path would overwrite each other's contents,
    // and the first to go would remove the file of both.
    TempFile(const std::string& name, const std::string& contents)
        : path_(std::filesystem::temp_directory_path() / (test::ProcessTag() + "_" + name)) {
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~TempFile() {
        // With an error code remove reports a failure there instead of throwing, and an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    std::string Path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

using Outcome = prnctrl::test::PrnctlOutcome;
using prnctrl::test::RunPrnctl;

TEST(PrnctlUpdate, ATakenImageShowsItsProgressAndEndsWithZero) {
    TempFile image("prnctl_update_good.mot", test::SRecordImage(64));
    struct Case {
        const char* name;
        const char* transport;
        bool terminal;
        const char* progress;  // in out, or in err on a terminal
    };
    const Case cases[] = {
        {"Lines", "--sim=usb", false, "sent 10% ("},
        {"Bar", "--sim=parallel", true, "[##############################] 100.0%"},
    };
    // The last check in the loop compares two truth values, so it fails both when a terminal gets
    // no countdown and when plain output gets one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = RunPrnctl({c.transport, "update", image.Path()}, "", c.terminal);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE((c.terminal ? r.err : r.out).find(c.progress), std::string::npos)
            << r.out << r.err;
        // The verdict line and the ending are expected in out in both cases, even where the
        // progress went to err.
        EXPECT_NE(r.out.find("waiting for the printer's verdict\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("updated: the printer took the image and restarts\n"),
                  std::string::npos)
            << r.out;
        // A terminal counts the verdict wait down: 5 s of pause and 5 s of polls at most.
        EXPECT_EQ(
            r.err.find("waiting for the printer's verdict: at most 0:10 left") != std::string::npos,
            c.terminal)
            << r.err;
    }
}

// --json: an object per line, from the start to the ending, numbers as numbers.
TEST(PrnctlUpdate, JsonLinesFollowTheUpdate) {
    TempFile image("prnctl_update_json.mot", test::SRecordImage(64));
    const Outcome r = RunPrnctl({"--sim=usb", "--json", "update", image.Path()}, "", true);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    std::vector<nlohmann::json> events;
    std::istringstream lines(r.out);
    // Each line has to be a whole JSON value: parse throws on anything else, an empty line
    // included, and that fails the test.
    for (std::string line; std::getline(lines, line);)
        events.push_back(nlohmann::json::parse(line));
    // Stops the test here if there are too few events, since front() and back() need a vector that
    // is not empty.
    ASSERT_GE(events.size(), 3u) << r.out;
    EXPECT_EQ(events.front()["event"], "started");
    EXPECT_GT(events.front()["bytes"].get<int>(), 0);
    int progress = 0;
    bool awaited = false;
    for (const nlohmann::json& e : events) {
        if (e["event"] == "progress") {
            ++progress;
            // The count goes up first, so the first event must say 10, the second 20 and the tenth
            // 100. With the total of 10 below, no step can be missing, doubled or out of order.
            EXPECT_EQ(e["percent"], progress * 10);
        }
        if (e["event"] == "phase" && e["phase"] == "awaitingVerdict") {
            awaited = true;
            EXPECT_EQ(e["wait_seconds_at_most"], 10);
        }
    }
    EXPECT_EQ(progress, 10);
    EXPECT_TRUE(awaited) << r.out;
    EXPECT_EQ(events.back()["event"], "ended");
    EXPECT_EQ(events.back()["ending"], "accepted");
    EXPECT_EQ(events.back()["accepted"], true);
    // No bar on the terminal, whose JSON a program reads.
    EXPECT_EQ(r.err.find("[#"), std::string::npos) << r.err;
}

TEST(PrnctlUpdate, AScriptThatStartsAnUpdateWaitsForItsEndBeforeTheLogCloses) {
    TempFile image("prnctl_update_script.mot", test::SRecordImage(64));
    // The path as a script's string: a Windows path's backslashes are escapes there.
    std::string quoted;
    for (char c : image.Path()) {
        if (c == '\\' || c == '"') quoted.push_back('\\');
        quoted.push_back(c);
    }
    TempFile script("prnctl_update_script.txt", "Connect 3\nupdateVersion \"" + quoted + "\"\n");
    TempFile log("prnctl_update_script.log", "");
    const Outcome r =
        RunPrnctl({"--sim=usb", "--log", log.Path(), "run", script.Path()}, "", false);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // One line for each of the script's two commands. How the update ended is not among them, so
    // the test looks for it in the log.
    EXPECT_EQ(r.out, "1\n1\n");
    EXPECT_NE(r.err.find("waiting for the firmware update to end"), std::string::npos) << r.err;
    std::ifstream in(log.Path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This is logged when the update has succeeded, so the log must still have been open then.
    EXPECT_NE(text.find("Update FW  Success..."), std::string::npos);
}

TEST(PrnctlUpdate, WhatCannotBeUpdatedSaysWhy) {
    TempFile junk("prnctl_update_junk.mot", std::string(3000, 'x'));
    TempFile empty("prnctl_update_empty.mot", "");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        // An empty string here or in err is found in any text, so such a case says nothing about
        // that stream.
        const char* out;
        const char* err;
    };
    // Code 1 is the verdict of the printer, which did get the 3000 bytes of junk. Code 2 is for
    // what prnctl turns down itself: a missing or empty image, no file named, or no transport.
    const Case cases[] = {
        // The simulated printer judges anything but S-records a bad image.
        {"Refused", {"--sim=usb", "update", junk.Path()}, 1, "the printer refused the image\n", ""},
        {"Missing", {"--sim=usb", "update", "/no/such/image.mot"}, 2, "", "not a firmware image"},
        {"Empty", {"--sim=usb", "update", empty.Path()}, 2, "", "not a firmware image"},
        {"NoFile", {"--sim=usb", "update"}, 2, "", "FILE is required"},
        {"NoTransport", {"update", junk.Path()}, 2, "", "update needs a transport"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = RunPrnctl(c.args, "", false);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace prnctrl::cli
