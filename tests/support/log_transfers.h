#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "log/log_file.h"

namespace prnctrl::test {

// One transfer as the log shows it: its record text and the bytes of its hex dump.
struct LoggedTransfer {
    std::string record;
    std::vector<uint8_t> bytes;
    bool operator==(const LoggedTransfer&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LoggedTransfer& t) {
    os << '"' << t.record << "\" [";
    for (uint8_t b : t.bytes) os << ' ' << std::hex << int(b) << std::dec;
    return os << " ]";
}

// Splits a log into its transfers: "<stamp>~~<stamp><record>" lines and the dump lines after.
inline std::vector<LoggedTransfer> Transfers(const std::string& log) {
    std::vector<LoggedTransfer> out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find("\r\n", pos);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(pos, end - pos);
        pos = end + 2;
        if (!line.empty() && line[0] == '\t') {
            if (out.empty()) continue;
            for (size_t i = 1; i + 2 <= 49 && i + 1 < line.size() && line[i] != ' '; i += 3) {
                out.back().bytes.push_back(
                    static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
            }
        } else if (line.size() > 2 * CLogFile::kTimestampLength + 2 &&
                   line.compare(CLogFile::kTimestampLength, 2, "~~") == 0) {
            out.push_back({line.substr(2 * CLogFile::kTimestampLength + 2), {}});
        }
    }
    return out;
}

}  // namespace prnctrl::test
