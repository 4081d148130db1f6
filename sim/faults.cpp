/*
 * Turns the text of one fault option into a Fault and holds the help text that describes the
 * syntax. ParseFault splits the text at commas, looks the first part up in a table that tells
 * whether the kind takes or needs a value, and reads the remaining parts as limits on command and
 * number of uses. The small number readers above it report bad text by returning false and leave
 * the wording of the error to ParseFault. The result is built in a local Fault, so the caller's
 * one is untouched when parsing fails.
 */
#include "sim/faults.h"

#include <sstream>

#include "platform/hex_digit.h"

namespace prnsim {

namespace {
// At most ten digits are taken, so the running value cannot overflow int64_t before it is compared
// with max. Signs are refused, so a parsed number is never negative and cannot be mistaken for the
// -1 that marks a default. On false, value may already hold a partial number.
bool Number(const std::string& text, int64_t max, int64_t& value) {
    if (text.empty() || text.size() > 10) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

// One or two hexadecimal digits ("1", "0a")
bool HexDigits(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 2) return false;
    value = 0;
    for (char c : text) {
        const int v = prnctrl::HexValue(c);
        if (v < 0) return false;
        value = value * 16 + v;
    }
    return true;
}

// A byte: 0x and one or two hex digits (0x1, 0x02), decimal (18), or one or two hex digits of
// which one is a letter (1a, ff).
bool ByteValue(const std::string& text, int64_t& value) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return HexDigits(text.substr(2), value);
    }
    // Decimal goes first, so "12" is 12 and not 0x12, while "1a" fails here at the letter and
    // becomes 26 below. "256" fails both ways: it is above 255 and has three digits.
    if (Number(text, 255, value)) return true;
    return HexDigits(text, value);
}

// max bounds the values that ParseFault reads with Number; the verdict and firmware kinds have
// their own branches there.
struct KindInfo {
    const char* name;
    FaultKind kind;
    bool takesValue;
    bool needsValue;
    int64_t max;
};
constexpr KindInfo kKinds[] = {
    {"silent", FaultKind::Silent, false, false, 0},
    {"wrong-echo", FaultKind::WrongEcho, true, false, 11},
    {"zero-length", FaultKind::ZeroLength, false, false, 0},
    {"short", FaultKind::ShortReply, true, false, 65534},
    {"drip", FaultKind::Drip, true, true, 60000},
    {"delay", FaultKind::Delay, true, true, 600000},
    {"verdict", FaultKind::Verdict, true, true, 255},
    {"vanish", FaultKind::Vanish, true, true, 1000000000},
    {"firmware", FaultKind::Firmware, true, true, 0},
};
}  // namespace

const char kFaultHelp[] =
    "Faults: --fault KIND[=VALUE][,row=N][,times=N] (repeatable); row=N limits it to command N,\n"
    "times=N to the next N requests it applies to.\n"
    "  silent          carry the request out, answer nothing\n"
    "  wrong-echo[=I]  change echo byte I (default: the last one)\n"
    "  zero-length     data replies announce length 0\n"
    "  short[=N]       data replies send only N data bytes (default: half)\n"
    "  drip=MS         send answers a byte at a time, MS apart\n"
    "  delay=MS        wait MS before answering\n"
    "  verdict=B       answer write-type requests and one-byte tests with byte B (0x1, 0x12,\n"
    "                  1a or decimal 18)\n"
    "  vanish=N        the device vanishes after N more received bytes\n"
    "  firmware=success|failure|none  the verdict shown after a firmware download\n";

bool ParseFault(const std::string& text, Fault& fault, std::string& error) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    // getline yields no part after a trailing comma, so "silent," passes as "silent". An empty
    // part in the middle, as in "silent,,row=1", is kept and refused as a bad option.
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    if (parts.empty() || parts[0].empty()) {
        error = "empty fault";
        return false;
    }
    Fault f;
    const std::string head = parts[0];
    const auto eq = head.find('=');
    // Without '=' eq is npos, and substr then takes the whole head as the name.
    const std::string name = head.substr(0, eq);
    const KindInfo* info = nullptr;
    for (const auto& k : kKinds)
        if (name == k.name) info = &k;
    if (info == nullptr) {
        error = "unknown fault '" + name + "'";
        return false;
    }
    f.kind = info->kind;
    // "drip=" gets here with an empty value and is reported as a bad value; only "drip" without
    // '=' is reported as needing one.
    if (eq != std::string::npos) {
        const std::string value = head.substr(eq + 1);
        if (!info->takesValue) {
            error = "fault '" + name + "' takes no value";
            return false;
        }
        bool ok = false;
        if (f.kind == FaultKind::Firmware) {
            ok = true;
            if (value == "success") {
                f.value = static_cast<int64_t>(FirmwareVerdict::Success);
            } else if (value == "failure") {
                f.value = static_cast<int64_t>(FirmwareVerdict::Failure);
            } else if (value == "none") {
                f.value = static_cast<int64_t>(FirmwareVerdict::None);
            } else {
                ok = false;
            }
        } else if (f.kind == FaultKind::Verdict) {
            ok = ByteValue(value, f.value);
        } else {
            ok = Number(value, info->max, f.value);
        }
        if (!ok) {
            error = "bad value '" + value + "' for fault '" + name + "'";
            return false;
        }
    } else if (info->needsValue) {
        error = "fault '" + name + "' needs a value (" + name + "=...)";
        return false;
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        int64_t n = 0;
        // rfind with position 0 can match only at the start, which makes it a prefix test. A
        // repeated option overwrites the earlier one. times=0 is refused because 0 in Fault::times
        // means no limit.
        if (parts[i].rfind("row=", 0) == 0 && Number(parts[i].substr(4), 52, n)) {
            f.row = static_cast<int>(n);
        } else if (parts[i].rfind("times=", 0) == 0 && Number(parts[i].substr(6), 1000000, n) &&
                   n > 0) {
            f.times = static_cast<uint32_t>(n);
        } else {
            error = "bad fault option '" + parts[i] + "' (row=0..52 or times=1..1000000)";
            return false;
        }
    }
    fault = f;
    return true;
}

}  // namespace prnsim
