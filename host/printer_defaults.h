#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/printer_choice.h"

namespace prnctrl::host {

// Where a value of the printer choice came from, as --show-config and doctor tell it.
struct ValueSource {
    std::string value;  // as shown: "serial", "/dev/ttyUSB0", "9600"
    std::string from;   // "--serial", "PRNCTRL_COM1", "config file line 3", "built in"
};

// The printer a user chose once, for every command: the environment (PRNCTRL_COMn, PRNCTRL_LPTn)
// and a small config file. The command line wins over both, the environment over the file.
struct PrinterDefaults {
    // The config file's own path, and whether it was read.
    std::string file;
    bool fileRead = false;
    // What the file gave, before the environment and the command line: unset where it named
    // nothing.
    std::optional<Transport> transport;
    bool sim = false;
    std::optional<std::string> path;
    std::optional<UsbIds> usb;
    std::optional<std::string> usbSerial;
    std::optional<uint32_t> baud;
    std::optional<uint32_t> timeout;
    std::map<std::string, std::string> where;  // key -> "config file line N"
    // The config file's mistakes, one line each ("line 3: 'speed' is not a setting").
    std::vector<std::string> errors;
};

// The config file's text, one "key = value" a line ('#' starts a comment): transport (serial,
// parallel, usb or sim), path, usb (VID:PID or VID:PID:SERIAL), baud, timeout (ms).
PrinterDefaults ParseDefaults(std::string_view text, std::string file);

// Where the config file lives: $XDG_CONFIG_HOME/prnctrl/prnctl.conf, else
// $HOME/.config/prnctrl/prnctl.conf; on Windows %APPDATA%\prnctrl\prnctl.conf. Empty when none
// of those is set. env reads a variable (null for unset).
using EnvReader = std::function<const char*(const char*)>;
std::string DefaultsFile(const EnvReader& env);

// The first PRNCTRL_COMn (n from 1 up), else the first PRNCTRL_LPTn, that is set: the transport,
// its device path and the variable's name. None when no such variable is set.
struct EnvPrinter {
    Transport transport = Transport::None;
    std::string path;
    std::string variable;
};
std::optional<EnvPrinter> PrinterFromEnvironment(const EnvReader& env);

// The sources of the choice that a front end resolved.
struct ChoiceSources {
    ValueSource transport;
    ValueSource path;
    ValueSource baud;
    ValueSource timeout;
};

// Fills what the command line left open in choice: the environment's printer when no transport
// was chosen, else the file's; the file's rate and timeout. given says where the command line's
// own device path came from ("--serial"). Returns where each value came from.
ChoiceSources ApplyDefaults(PrinterChoice& choice, const std::string& given,
                            const std::optional<EnvPrinter>& env, const PrinterDefaults& file);

// "serial", "parallel", "usb", "sim", "any", "none".
std::string_view TransportName(Transport t, bool sim);

}  // namespace prnctrl::host
