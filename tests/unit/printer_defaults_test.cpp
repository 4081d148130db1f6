/*
 * Checks how a printer's settings are gathered from a config text, from environment variables and
 * from the command line, and which source wins. ParseDefaults and PrinterFromEnvironment produce
 * the inputs that ApplyDefaults merges into a PrinterChoice, and the sources it returns say where
 * a setting came from. The environment is a map passed in through Env, so the process's own
 * variables play no part.
 */
#include "host/printer_defaults.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace prnctrl::host {
namespace {

// The lambda holds its own copy of the map, so a temporary may be passed in, and the pointers it
// returns last as long as that copy. An unset name gives null, while a name set to "" gives an
// empty string.
EnvReader Env(const std::map<std::string, std::string>& vars) {
    return [vars](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

TEST(PrinterDefaults, ParsesTheFileAndNamesEachLine) {
    const PrinterDefaults d = ParseDefaults(
        "# the printer on the desk\n"
        "transport = serial\n"
        "\n"
        "path = /dev/ttyUSB0   # the bridge\r\n"
        "baud=38400\n"
        "timeout = 0x7d0\n",
        "f");
    // The message is evaluated on failure alone, so front() is not reached while the list is
    // empty.
    EXPECT_TRUE(d.errors.empty()) << d.errors.front();
    EXPECT_EQ(d.transport, Transport::Serial);
    EXPECT_EQ(d.path, "/dev/ttyUSB0");
    EXPECT_EQ(d.baud, 38400u);
    // Hexadecimal is accepted: 0x7d0 is 7 * 256 + 13 * 16 = 2000.
    EXPECT_EQ(d.timeout, 2000u);
    EXPECT_EQ(d.where.at("path"), "config file line 4");
}

TEST(PrinterDefaults, MistakesAreNamedByLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"speed = 3\n", "line 1: 'speed' is no setting"},
        {"\ntransport = carrier pigeon\n", "line 2: transport = 'carrier pigeon': expected serial"},
        {"baud = fast\n", "line 1: baud = 'fast': expected a number"},
        {"baud = 99999999999\n", "line 1: baud = '99999999999': expected a number"},
        {"usb = 1a2b\n", "expected VID:PID or VID:PID:SERIAL"},
        {"path =\n", "expected a device path"},
        {"just words\n", "line 1: expected KEY = VALUE"},
    };
    for (const auto& c : cases) {
        const PrinterDefaults d = ParseDefaults(c.text, "f");
        // Stops here unless there is exactly one error, since the next check indexes it. That
        // check looks for a part of the message, so a case may leave out the line number.
        ASSERT_EQ(d.errors.size(), 1u) << c.text;
        EXPECT_NE(d.errors[0].find(c.error), std::string::npos) << d.errors[0];
    }
}

TEST(PrinterDefaults, TheFileLivesInTheConfigFolder) {
#ifndef _WIN32
    EXPECT_EQ(DefaultsFile(Env({{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}})),
              "/x/prnctrl/prnctl.conf");
    EXPECT_EQ(DefaultsFile(Env({{"HOME", "/h"}})), "/h/.config/prnctrl/prnctl.conf");
    // A relative XDG_CONFIG_HOME is to be ignored.
    EXPECT_EQ(DefaultsFile(Env({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})),
              "/h/.config/prnctrl/prnctl.conf");
    // With neither variable set there is no folder to name, and the result is empty.
    EXPECT_EQ(DefaultsFile(Env({})), "");
#else
    EXPECT_EQ(DefaultsFile(Env({{"APPDATA", "C:\\A"}})), "C:\\A\\prnctrl\\prnctl.conf");
#endif
}

TEST(PrinterDefaults, EnvironmentNamesTheFirstPortSet) {
    EXPECT_FALSE(PrinterFromEnvironment(Env({})));
    // A variable set to nothing counts as unset.
    EXPECT_FALSE(PrinterFromEnvironment(Env({{"PRNCTRL_COM1", ""}})));
    const auto lpt = PrinterFromEnvironment(Env({{"PRNCTRL_LPT2", "/dev/parport1"}}));
    ASSERT_TRUE(lpt);
    EXPECT_EQ(lpt->transport, Transport::Parallel);
    EXPECT_EQ(lpt->variable, "PRNCTRL_LPT2");
    const auto com = PrinterFromEnvironment(
        Env({{"PRNCTRL_LPT1", "/dev/parport0"}, {"PRNCTRL_COM7", "/a"}, {"PRNCTRL_COM3", "/b"}}));
    ASSERT_TRUE(com);
    // A COM variable goes before an LPT one even if the LPT number is lower, and among COM
    // variables the lowest number wins: COM3 before COM7.
    EXPECT_EQ(com->path, "/b");
    EXPECT_EQ(com->variable, "PRNCTRL_COM3");
}

// The command line wins over the environment, the environment over the file.
TEST(PrinterDefaults, CommandLineThenEnvironmentThenFile) {
    const PrinterDefaults file = ParseDefaults(
        "transport = parallel\npath = /dev/parport3\nbaud = 19200\ntimeout = 900\n", "f");
    const EnvPrinter env{Transport::Serial, "/dev/ttyACM0", "PRNCTRL_COM1"};

    PrinterChoice given;
    given.transport = Transport::Serial;
    given.devicePath = "/dev/ttyS4";
    given.timeout = 100;
    ChoiceSources s = ApplyDefaults(given, "--serial", env, file);
    EXPECT_EQ(given.devicePath, "/dev/ttyS4");
    EXPECT_EQ(s.path.from, "--serial");
    EXPECT_EQ(given.timeout, 100u);
    EXPECT_EQ(s.timeout.from, "--timeout");
    EXPECT_EQ(given.baud, 19200u);  // the command line left it open
    EXPECT_EQ(s.baud.from, "config file line 3");

    PrinterChoice fromEnv;
    s = ApplyDefaults(fromEnv, "", env, file);
    EXPECT_EQ(fromEnv.transport, Transport::Serial);
    EXPECT_EQ(fromEnv.devicePath, "/dev/ttyACM0");
    EXPECT_EQ(s.transport.from, "PRNCTRL_COM1");

    PrinterChoice fromFile;
    s = ApplyDefaults(fromFile, "", std::nullopt, file);
    EXPECT_EQ(fromFile.transport, Transport::Parallel);
    EXPECT_EQ(fromFile.devicePath, "/dev/parport3");
    EXPECT_EQ(s.path.from, "config file line 2");

    PrinterChoice nothing;
    s = ApplyDefaults(nothing, "", std::nullopt, PrinterDefaults{});
    EXPECT_EQ(nothing.transport, Transport::None);
    EXPECT_EQ(s.baud.from, "built in");
    // The source reads "built in", yet the choice itself stays empty.
    EXPECT_FALSE(nothing.baud);
}

TEST(PrinterDefaults, UsbChoiceWithASerialNumber) {
    // Whatever follows the second colon is the serial number, so "x:y" keeps its colon. An empty
    // serial or one with a blank refuses the whole text.
    const struct {
        const char* text;
        bool ok;
        const char* serial;  // null: none
    } cases[] = {
        {"1a2b:0c3d", true, nullptr},   {"1a2b:0c3d:A0012", true, "A0012"},
        {"1a2b:0c3d:", false, nullptr}, {"1a2b:0c3d:a b", false, nullptr},
        {"1a2b", false, nullptr},       {"1a2b:0c3d:x:y", true, "x:y"},
    };
    for (const auto& c : cases) {
        const auto u = ParseUsbChoice(c.text);
        EXPECT_EQ(u.has_value(), c.ok) << c.text;
        if (!u) continue;
        EXPECT_EQ(u->ids.vid, 0x1a2b);
        EXPECT_EQ(u->serial.has_value(), c.serial != nullptr) << c.text;
        if (c.serial) {
            EXPECT_EQ(*u->serial, c.serial);
        }
    }
}

}  // namespace
}  // namespace prnctrl::host
