// prnctl completion: the scripts made from prnctl's own command tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_prnctl.h"
#include "tests/support/test_directory.h"

namespace prnctrl::cli {
namespace {

using Outcome = prnctrl::test::PrnctlOutcome;
using prnctrl::test::RunPrnctl;

#ifndef _WIN32
// Sources the bash script in bash and completes each line of words, the last word the one
// being typed; the candidates of each, one line per completion.
std::vector<std::string> CompleteInBash(const std::string& script,
                                        const std::vector<std::string>& lines) {
    // A fresh directory holds the script, so bash can source it from a file instead of taking the
    // whole text through another layer of quoting.
    const test::TestDirectory dir("prnctl_completion");
    const std::string path = (dir.path() / "prnctl.bash").string();
    std::ofstream(path) << script;
    // The helper t does by hand what bash does at a Tab press: its arguments become COMP_WORDS and
    // the last index becomes COMP_CWORD. For "prnctl eds r" that is three words and index 2.
    // COMPREPLY is emptied first so that candidates of one line cannot show up in the next.
    std::string command = "bash -c 'source \"" + path +
                          "\"; t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); "
                          "COMPREPLY=(); _prnctl; echo \"${COMPREPLY[*]}\"; }; ";
    // The lines go in unquoted so that bash splits them into words. They sit inside the
    // single-quoted argument of bash -c, so they must hold no single quote.
    for (const std::string& line : lines) command += "t " + line + "; ";
    // Errors of bash join the output and so turn up as extra lines in the result.
    command += "' 2>&1";
    std::vector<std::string> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        // A completion without candidates still adds an empty string, which keeps the results in
        // step with the lines.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        out.push_back(line);
    }
    pclose(pipe);
    return out;
}

TEST(PrnctlCompletion, BashCompletesCommandsJobsOptionsAndMembers) {
    const Outcome script = RunPrnctl({"completion", "bash"});
    ASSERT_EQ(script.code, 0) << script.err;
    const struct {
        const char* line;
        const char* candidates;
    } cases[] = {
        {"prnctl up", "update"},
        {"prnctl po", "ports"},
        {"prnctl eds r", "read reset"},
        {"prnctl eds s", "set"},
        // The value of --serial is no command: eds stays the command after it.
        {"prnctl --serial /dev/null eds read 0 --fo", "--form"},
        {"prnctl test 22 --any", "--any-command"},
        {"prnctl call getEDSV", "getEDSVal"},
        {"prnctl help env", "environment"},
        {"prnctl --show-c", "--show-config"},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(c.line);
    const std::vector<std::string> got = CompleteInBash(script.out, lines);
    // This has to stop the test, because the loop below indexes got by the number of lines. The
    // first line of output is printed since it holds bash's message if the script did not load.
    ASSERT_EQ(got.size(), lines.size()) << (got.empty() ? "" : got.front());
    for (size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(got[k], cases[k].candidates) << cases[k].line;
    }
}
#endif

TEST(PrnctlCompletion, EachShellHasItsScript) {
    const struct {
        const char* shell;
        const char* holds;
    } cases[] = {
        {"bash", "complete -F _prnctl prnctl\n"},
        {"zsh", "#compdef prnctl\n"},
        {"fish", "complete -c prnctl -n '__fish_seen_subcommand_from eds' -a get\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = RunPrnctl({"completion", c.shell});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(c.holds), std::string::npos) << c.shell;
    }
    // An unknown shell counts as a bad argument: exit code 2 and a message naming the three
    // choices.
    const Outcome bad = RunPrnctl({"completion", "tcsh"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("completion needs a shell: bash, zsh or fish, got 'tcsh'"),
              std::string::npos)
        << bad.err;
}

TEST(PrnctlCompletion, HelpListsTheCommandsAndTellsTheEnvironment) {
    const Outcome list = RunPrnctl({"help", "--list"});
    EXPECT_EQ(list.code, 0);
    // The line end in front and the tab behind pin the match to a whole command name at the start
    // of a line.
    EXPECT_NE(list.out.find("\nports\tevery printer prnctl could reach"), std::string::npos)
        << list.out;
    // Searching backwards from position 0 can match only at the very start, so run must be the
    // first entry with no heading above it.
    EXPECT_EQ(list.out.rfind("run\trun a script of member calls", 0), 0u) << list.out;
    const Outcome env = RunPrnctl({"help", "environment"});
    EXPECT_EQ(env.code, 0);
    EXPECT_NE(env.out.find("PRNCTRL_COMn=PATH"), std::string::npos) << env.out;
}

}  // namespace
}  // namespace prnctrl::cli
