/*
 * Turns a port name into a device node path and a raw status byte into printer flags. Neither
 * function opens a device; the only outside state read is the environment, and a refused name
 * leaves node untouched.
 */
#include "platform/posix/parallel_lines.h"

#include <linux/parport.h>

#include <cstdlib>

#include "platform/device.h"
#include "platform/utf.h"

namespace prnctrl {

bool ParallelNode(const std::u16string& path, std::string& node, const DevicePaths& paths) {
    std::string name = Utf16ToUtf8(path);
    if (!name.empty() && name[0] == '/') {
        node = name;
        return true;
    }
    if (!name.empty() && name.back() == ':') name.pop_back();
    // At most three digits get through, so n stays within 999 and cannot overflow.
    if (name.size() < 4 || name.size() > 6) return false;
    for (size_t i = 0; i < 3; ++i) {
        if ((name[i] & ~0x20) != "LPT"[i]) return false;
    }
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        n = n * 10 + (name[i] - '0');
    }
    // Leading zeros pass: LPT01 gives 1, the same port as LPT1.
    if (n < 1) return false;
    if (const auto mapped = paths.parallel.find(static_cast<unsigned>(n));
        mapped != paths.parallel.end()) {
        node = mapped->second;
        return true;
    }
    const char* env = std::getenv(("PRNCTRL_LPT" + std::to_string(n)).c_str());
    if (env != nullptr && *env != '\0') {
        node = env;
    } else {
        node = "/dev/parport" + std::to_string(n - 1);
    }
    return true;
}

ParallelStatus ParallelStatusOf(uint8_t reg) {
    ParallelStatus status;
    // The low three bits carry no printer line; left in, they would upset the exact comparisons
    // below.
    const uint8_t lines = reg & 0xF8;
    // BUSY reads inverted in the register: bit 7 set means the line is low.
    if (lines == PARPORT_STATUS_BUSY) {
        status.powerOff = true;
        return status;
    }
    // All lines high reads as 0x78, not 0xF8, because BUSY is inverted.
    if (lines == (PARPORT_STATUS_ACK | PARPORT_STATUS_PAPEROUT | PARPORT_STATUS_SELECT |
                  PARPORT_STATUS_ERROR)) {
        status.notConnected = true;
        return status;
    }
    // For example, 0xDF gives selected, with busy, paperEmpty and offLine false.
    status.busy = !(reg & PARPORT_STATUS_BUSY);
    status.selected = (reg & PARPORT_STATUS_SELECT) != 0;
    status.paperEmpty = (reg & PARPORT_STATUS_PAPEROUT) != 0;
    status.offLine = !(reg & PARPORT_STATUS_ERROR);
    return status;
}

}  // namespace prnctrl
