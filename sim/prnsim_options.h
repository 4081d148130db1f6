#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/faults.h"

namespace prnsim {

struct PrnsimOptions {
    std::string link;
    std::string usbGadget;  // --usb-gadget DIR: a FunctionFS folder instead of a link
    uint32_t baud = 9600;
    std::vector<Fault> faults;
    std::string repliesPath;
    bool verbose = false;
    bool force = false;    // --force: take the link even from a live target
    bool instant = false;  // --instant: bytes move at once instead of at the line's pace
};

enum class OptionsResult : uint8_t { Run, Help, Version, Error };

// The arguments after the program name. Error sets a message for the user.
OptionsResult ParsePrnsimOptions(const std::vector<std::string>& args, PrnsimOptions& options,
                                 std::string& error);
std::string PrnsimHelp();
// Rates a serial line can be set to.
bool StandardBaud(uint32_t baud);

}  // namespace prnsim
