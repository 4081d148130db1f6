// What a new user meets first: where an error points, call on a connected printer, --version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/exchange_tables.h"
#include "prnctrl/version.h"
#include "tests/support/run_prnctl.h"
#include "tests/support/test_directory.h"

namespace prnctrl::cli {
namespace {

// A serial device that is not there: a path on POSIX, a port name on Windows.
#ifdef _WIN32
constexpr const char* kNoSuchSerialPort = "COM250";
#else
constexpr const char* kNoSuchSerialPort = "/nonexistent/tty";
#endif

using Outcome = prnctrl::test::PrnctlOutcome;
using prnctrl::test::RunPrnctl;

// An error points at the help of the command (and job) it came from.
TEST(PrnctlErrors, PointAtTheCommandsHelp) {
    // The hint goes as deep as the command line was understood. "eds bogus" names no job, so the
    // help of eds is offered, while "eds read x" had reached the job read. For the bad baud rate
    // only the start of the hint is checked, which leaves open whose help it names.
    const struct {
        std::vector<std::string> args;
        const char* hint;
    } cases[] = {
        {{"--bogus"}, "Try 'prnctl --help'."},
        {{"nosuchcommand"}, "Try 'prnctl --help'."},
        {{"status", "extra"}, "Try 'prnctl status --help'."},
        {{"eds", "bogus"}, "Try 'prnctl eds --help'."},
        {{"--sim", "eds", "read", "x"}, "Try 'prnctl eds read --help'."},
        {{"--sim", "test", "7"}, "Try 'prnctl test --help'."},
        {{"--sim", "test", "22", "--bogus"}, "Try 'prnctl test --help'."},
        {{"--baud", "x", "connect"}, "Try 'prnctl"},
    };
    for (const auto& c : cases) {
        const Outcome r = RunPrnctl(c.args);
        EXPECT_EQ(r.code, 2) << c.args.front() << r.err;
        EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
    }
}

// call connects first on a chosen transport, so that a member that talks to the printer finds
// it; --no-connect and Connect itself do not.
TEST(PrnctlCall, ConnectsFirstUnlessTold) {
    // The same members run with and without the connection, which shows what it changes:
    // isConnected gives 1 or 0, and getEDS gives text or none. Both ways the exit code is 0.
    // Connect 1 prints 3, its own result, and no connection is made ahead of it.
    const struct {
        std::vector<std::string> args;
        // Only the start of the output is compared, by rfind at position 0, so the rest of the EDS
        // text may vary.
        const char* out;
        // Whether err tells of a connection made before the member is called.
        bool connects;
    } cases[] = {
        {{"--sim", "call", "getEDS", "0", "2"}, "\"PRNSIM EDS", true},
        {{"--sim", "call", "isConnected"}, "1\n", true},
        {{"--sim", "call", "--no-connect", "getEDS", "0", "2"}, "none\n", false},
        {{"--sim", "call", "--no-connect", "isConnected"}, "0\n", false},
        {{"--sim", "call", "Connect", "1"}, "3\n", false},
        // Without a transport nothing is connected.
        {{"call", "Timeout"}, "5000\n", false},
    };
    for (const auto& c : cases) {
        const Outcome r = RunPrnctl(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        EXPECT_EQ(r.err.find("connecting over") != std::string::npos, c.connects) << r.err;
    }
}

TEST(PrnctlCall, APrinterThatDoesNotAnswerEndsTheCallBeforeIt) {
    // The short time limit keeps the failing connection from holding up the test.
    const Outcome r =
        RunPrnctl({"--serial", kNoSuchSerialPort, "--timeout", "100", "call", "getEDS", "0", "2"});
    // The member is not called at all after a failed connection. With --no-connect, getEDS would
    // print none and end with 0, so the code tells the two apart.
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("prnctl: no printer"), std::string::npos) << r.err;
}

// --usb VID:PID:SERIAL asks for that one printer, and says which when none is there.
TEST(PrnctlUsb, ASerialNumberNarrowsTheChoice) {
    // A printer that is not found is a result of connect: it is told on out and ends with 1. The
    // spellings refused below are errors of the command line, told on err with code 2.
    const Outcome none = RunPrnctl({"--usb", "1a2b:0c3d:NOPE-1", "--timeout", "100", "connect"});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.out.find("no printer: USB (VID:PID 1a2b:0c3d, serial number NOPE-1) was not "
                            "found"),
              std::string::npos)
        << none.out << none.err;
    // A colon with no serial number after it, a serial number with a space in it, and a USB
    // printer asked for together with the simulated ones.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } refused[] = {
        {{"--usb=1a2b:0c3d:", "connect"}, "expected VID:PID or VID:PID:SERIAL"},
        {{"--usb=1a2b:0c3d:a b", "connect"}, "expected VID:PID or VID:PID:SERIAL"},
        {{"--sim", "--usb=1a2b:0c3d:X", "connect"}, "--sim brings its own printers"},
    };
    for (const auto& c : refused) {
        const Outcome r = RunPrnctl(c.args);
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// --json gives one object of the command's result, numbers as numbers, with the exit code the
// text form has.
TEST(PrnctlJson, EachCommandsShape) {
    // The result is the number the Connect member returns, 3 over serial, while connected is a
    // true boolean.
    const Outcome connect = RunPrnctl({"--sim=serial", "--json", "connect"});
    EXPECT_EQ(connect.code, 0) << connect.err;
    const nlohmann::json c = nlohmann::json::parse(connect.out);
    EXPECT_EQ(c["connected"], true);
    EXPECT_EQ(c["result"], 3);
    EXPECT_EQ(c["over"], "serial");
    EXPECT_EQ(c["says"], "connected over serial (COM1, simulated) at 9600 baud");

    // A failed connection still prints an object that can be parsed. Its "over" is null, not left
    // out, so a reader can rely on the key.
    const Outcome none = RunPrnctl({"--serial", kNoSuchSerialPort, "--json", "connect"});
    EXPECT_EQ(none.code, 1);
    const nlohmann::json n = nlohmann::json::parse(none.out);
    EXPECT_EQ(n["connected"], false);
    EXPECT_EQ(n["over"], nullptr);

    // Without a transport status succeeds and shows the settings, with null for the printer. The
    // option is taken after the command as well as before it.
    const Outcome status = RunPrnctl({"--json", "status", "--timeout", "700"});
    EXPECT_EQ(status.code, 0) << status.err;
    const nlohmann::json s = nlohmann::json::parse(status.out);
    EXPECT_EQ(s["printer"], nullptr);
    EXPECT_EQ(s["Timeout"], 700);
    EXPECT_EQ(s["baud"], 9600);
    EXPECT_EQ(s["ioMode"], 1);
    const nlohmann::json sim = nlohmann::json::parse(RunPrnctl({"--sim", "--json", "status"}).out);
    EXPECT_EQ(sim["printer"]["connected"], true);
    EXPECT_EQ(sim["isConnected"], 1);
}

TEST(PrnctlJson, AVerdictJobAndTheCommandsWithoutJson) {
    // The whole output is compared, so the order of the keys and the single line end are fixed
    // too.
    const Outcome reset = RunPrnctl({"--sim", "--json", "eds", "reset", "1"});
    EXPECT_EQ(reset.code, 0) << reset.err;
    EXPECT_EQ(reset.out,
              "{\"done\":true,\"job\":\"reset\",\"says\":\"the printer carried out reset 1 "
              "(command 18)\"}\n");
    // A command with no JSON form refuses --json before it sends anything, rather than print
    // text where a program waits for JSON.
    for (const char* command : {"call", "run", "restart", "mac"}) {
        const Outcome r = RunPrnctl({"--sim", "--json", command});
        EXPECT_EQ(r.code, 2) << command;
        EXPECT_NE(r.err.find(std::string(command) + " has no JSON form"), std::string::npos)
            << r.err;
        // A connection made for a command is announced on err, as the call tests show, so its
        // absence means the refusal came first.
        EXPECT_EQ(r.err.find("connecting"), std::string::npos) << r.err;
    }
}

// The tables as one object, each item's fields by name in the item text's order; a load and a
// delete as their verdict.
TEST(PrnctlJson, TheExchangeTables) {
    const Outcome listed = RunPrnctl({"--sim", "--json", "tables"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    // ordered_json keeps the keys in the order they were printed. The plain json type sorts them
    // by name, and the comparison of the field order below would then say nothing.
    const nlohmann::ordered_json t = nlohmann::ordered_json::parse(listed.out);
    EXPECT_EQ(t["items"], 2);
    ASSERT_EQ(t["tables"].size(), 2u);
    EXPECT_EQ(t["tables"][0]["id"], 1);
    EXPECT_EQ(t["tables"][0]["data"], "0102");
    const nlohmann::ordered_json& item = t["tables"][0]["items"][0];
    std::vector<std::string> names;
    for (const auto& field : item.items()) names.push_back(field.key());
    std::vector<std::string> expected;
    // Taken from the program's own list of fields, so a field added there is expected here without
    // a change to the test.
    for (const host::ItemField& field : host::kItemFields) expected.push_back(field.name);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(item["key"], "41");
    EXPECT_EQ(item["value"], "4243");
    // A table without items has an empty array, not null and not a missing key.
    EXPECT_EQ(t["tables"][1]["items"], nlohmann::ordered_json::array());

    // With --raw an item is one string in the semicolon form instead of an object with named
    // fields.
    const Outcome raw = RunPrnctl({"--sim", "--json", "tables", "--raw"});
    EXPECT_EQ(nlohmann::json::parse(raw.out)["tables"][0]["items"][0],
              "41;01;4243;00;0000;0000;00;00;0000;00");

    const test::TestDirectory dir("prnctl_json_tables");
    const std::string file = (dir.path() / "tables.txt").string();
    // The unnamed stream closes at the end of the statement, so the file is complete before prnctl
    // reads it.
    std::ofstream(file) << "table 1\nitem key=41 value=42\n";
    // A load and a delete give the same three keys as the reset above, with the sentence of the
    // text form under "says".
    const Outcome load = RunPrnctl({"--sim", "--json", "tables", "load", file});
    EXPECT_EQ(load.code, 0) << load.err;
    EXPECT_EQ(load.out,
              "{\"done\":true,\"job\":\"load\",\"says\":\"the printer took the exchange tables "
              "(1 table, 1 item, 324 bytes)\"}\n");
    const Outcome removed = RunPrnctl({"--sim", "--json", "tables", "delete"});
    EXPECT_EQ(removed.out,
              "{\"done\":true,\"job\":\"delete\",\"says\":\"the printer deleted its exchange "
              "tables\"}\n");
}

TEST(PrnctlJson, TheLogAsJsonLines) {
    const test::TestDirectory dir("prnctl_json_log");
    const std::string log = (dir.path() / "run.log").string();
    // This run is here to produce a log for the next one to read.
    ASSERT_EQ(RunPrnctl({"--sim", "--log", log, "test", "22"}).code, 0);
    const Outcome r = RunPrnctl({"--json", "log", log});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<nlohmann::json> lines;
    size_t at = 0;
    // Takes the text up to each line end and goes on behind it. For two lines of 5 characters the
    // ends are at 5 and 11 and the second piece starts at 6. Text after the last line end would
    // not be parsed.
    for (size_t end = r.out.find('\n'); end != std::string::npos;
         at = end + 1, end = r.out.find('\n', at)) {
        lines.push_back(nlohmann::json::parse(r.out.substr(at, end - at)));
    }
    // The checks below use the second and the last line, so the test stops here if there are fewer
    // than three.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[1]["line"].get<std::string>().find("open usb"), std::string::npos);
    // The last object is the summary, with the totals for the whole log.
    EXPECT_EQ(lines.back()["malformed"], 0);
    EXPECT_GE(lines.back()["transfers"], 2);
}

TEST(PrnctlVersion, NamesTheControlToo) {
    const Outcome r = RunPrnctl({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("prnctl ") + PRNCTRL_VERSION + "\ncontrol " + PRNCTRL_VERSION +
                         " (built into prnctl)\n");
}

#ifndef _WIN32
// Sets a variable for the test's time, putting back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied into a string before setenv runs, because the pointer getenv
        // returns need not stay valid after the variable is changed.
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that was not set is removed again, since one set to an empty string is not
        // the same as none.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// A config folder of the test's own, with the file's text (none for no file).
class ConfigHome {
public:
    // XDG_CONFIG_HOME is set even when there is no file to write, so that the settings of whoever
    // runs the tests cannot reach them.
    explicit ConfigHome(const char* text) : dir_("prnctl_config"), env_("XDG_CONFIG_HOME", Dir()) {
        if (text == nullptr) return;
        // Opening a file for writing creates the file but not the folder it is in.
        std::filesystem::create_directories(dir_.path() / "prnctrl");
        std::ofstream(dir_.path() / "prnctrl" / "prnctl.conf") << text;
    }
    std::string Dir() const { return dir_.path().string(); }

private:
    // Has to stay ahead of env_, whose initialiser calls Dir() and so reads dir_. At the end env_
    // goes first, and the variable is put back before the directory object is destroyed.
    test::TestDirectory dir_;
    ScopedEnv env_;
};

// PRNCTRL_COMn names the printer of every command, not only of a script's Connect.
TEST(PrnctlDefaults, TheEnvironmentsPortServesEveryCommand) {
    const ConfigHome home(nullptr);
    const ScopedEnv com("PRNCTRL_COM1", "/nonexistent/prnctl-tty");
    // None of these commands names a transport, so the variable is the one source of the port.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"connect"}, {"test", "22"}, {"eds", "read", "0"}}) {
        std::vector<std::string> args = {"--timeout", "100"};
        args.insert(args.end(), command.begin(), command.end());
        const Outcome r = RunPrnctl(args);
        // Code 1 and not 2: the transport was settled and only the printer behind it is missing.
        EXPECT_EQ(r.code, 1) << command[0] << r.out << r.err;
        // The two outputs are joined because connect tells its failure on out, while other
        // commands may use err.
        EXPECT_NE((r.out + r.err).find("serial (COM1 = /nonexistent/prnctl-tty)"),
                  std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(r.err.find("needs a transport"), std::string::npos) << r.err;
    }
    // The command line wins.
    const Outcome sim = RunPrnctl({"--sim=usb", "connect"});
    EXPECT_EQ(sim.code, 0) << sim.err;
    EXPECT_EQ(sim.out, "connected over USB (simulated)\n");
}

TEST(PrnctlDefaults, TheConfigFileNamesThePrinterAndSettings) {
    // The order of the two lines matters, as --show-config gives the line number each setting came
    // from.
    const ConfigHome home("transport = sim\ntimeout = 700\n");
    const Outcome r = RunPrnctl({"connect"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "connected over USB (simulated)\n");
    // Every setting checked here comes with its source: the baud rate from the command line, the
    // other two from the file.
    const Outcome shown = RunPrnctl({"--baud", "19200", "--show-config"});
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("config file  " + home.Dir() + "/prnctrl/prnctl.conf (read)\n"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("transport    sim  (config file line 1)\n"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("baud         19200  (--baud)\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("timeout      700  (config file line 2)\n"), std::string::npos)
        << shown.out;
    const nlohmann::json j = nlohmann::json::parse(RunPrnctl({"--json", "--show-config"}).out);
    EXPECT_EQ(j["timeout"]["value"], 700);
    EXPECT_EQ(j["transport"]["from"], "config file line 1");
    // The environment wins over the file.
    const ScopedEnv com("PRNCTRL_COM2", "/dev/null");
    EXPECT_NE(RunPrnctl({"--show-config"}).out.find("transport    serial  (PRNCTRL_COM2)"),
              std::string::npos);
}

TEST(PrnctlDefaults, AMistakeInTheConfigFileRunsNothing) {
    const ConfigHome home("transport = sim\nspeed = 3\n");
    // The first line of the file is valid and names a printer, yet connect does not run: one
    // unknown setting is enough for code 2 and an empty out.
    const Outcome r = RunPrnctl({"connect"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("prnctl.conf: line 2: 'speed' is no setting"), std::string::npos) << r.err;
    // --show-config still works with such a file, ends with 0 and marks the line at fault, so it
    // can be used to find the mistake.
    const Outcome shown = RunPrnctl({"--show-config"});
    EXPECT_EQ(shown.code, 0);
    EXPECT_NE(shown.out.find("  !! line 2: 'speed' is no setting"), std::string::npos) << shown.out;
}
#endif

}  // namespace
}  // namespace prnctrl::cli
