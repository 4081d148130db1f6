#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_probe.h"

namespace prnctrl::cli {

// A setting prnctl would connect with, as the report shows it.
struct DoctorSetting {
    std::string name;
    std::string value;
    // The value as a number, which JSON gives as one (the timeout in ms); none for a word.
    std::optional<uint32_t> number;
};

// The outcome of one Connect of --probe.
struct DoctorProbe {
    std::string transport;  // "serial", "parallel", "USB"
    bool answered = false;
    std::string line;  // what prnctl connect says
};

struct DoctorInput {
    SystemFindings findings;
    std::vector<DoctorSetting> settings;
    std::vector<DoctorProbe> probes;
};

// Writes the report, each finding with what to do about it, as text or as one JSON object.
// Returns the exit code: 0 when a printer answered, or nothing is wrong and no probe was made;
// 1 otherwise (probes that all failed are a problem). Text from the system is shown with its
// control characters escaped.
int WriteDoctorReport(const DoctorInput& input, bool json, std::ostream& out);

}  // namespace prnctrl::cli
