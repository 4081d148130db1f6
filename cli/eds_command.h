#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "control/prn_ctrl.h"

namespace prnctrl::cli {

// prnctl eds: read a data command's answer, write a settings block back, reset it. The printer
// is connected by the caller; each job says the printer's verdict in words and returns the exit
// code: 0 the printer answered or took it, 1 it refused or did not answer, 2 bad input.

// The forms `eds read` writes an answer in.
enum class EdsForm : uint8_t {
    Decimal,  // three digits per byte, no count: what `eds write` (and setEDS) takes back
    Hex,      // two upper-case hex digits per byte
    Text,     // one character per byte up to the first zero byte, as UTF-8
    Bytes,    // the bytes as they came
};

// "decimal", "hex", "text", "bytes"; nullopt for any other name.
std::optional<EdsForm> ParseEdsForm(std::string_view name);

// The answer to command `command` in the form asked, to out, or into the file at outputPath
// when given (exactly the form's text then, without a line end).
int EdsRead(CPrnCtrl& ctrl, uint8_t command, EdsForm form,
            const std::optional<std::string>& outputPath, std::ostream& out, std::ostream& err);

// A settings text as a file holds it, checked before anything is sent: blanks and line ends
// anywhere are dropped; the rest must be three-digit bytes (000 to 255) making a header of 24
// bytes and at least one data byte. The digits, or an error naming the file and the place.
struct EdsText {
    std::u16string digits;
    std::string error;
};
EdsText CheckEdsText(const std::string& contents, const std::string& name);

// Writes the block of a checked text with setEDS.
int EdsWrite(CPrnCtrl& ctrl, const std::u16string& digits, std::ostream& out, std::ostream& err);

// resetEDS of an index 0 to 6.
int EdsReset(CPrnCtrl& ctrl, int32_t index, std::ostream& out, std::ostream& err);

// The number of reset commands: INDEX runs from 0 to this minus 1.
int32_t EdsResetCount();

}  // namespace prnctrl::cli
