#pragma once

#include <atomic>
#include <cstdint>

#include "log/log_file.h"
#include "platform/platform.h"
#include "ports/port_base.h"

namespace prnctrl {

// Settings shared by every control object of a process, never saved. Atomic because the
// firmware update thread reads them while the caller's thread may change them.
struct ModuleSettings {
    std::atomic<uint32_t> Timeout{5000};  // ms without a byte before a read gives up
};

// The module-wide objects of one loaded component, built in this order and torn down in reverse.
// The real component has one per process; a test builds its own on a fake platform.
class Module {
public:
    explicit Module(Platform& platform);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    Platform& platform;
    ModuleSettings settings;
    // Ring storage and thread state the three ports share; built before them, outlives them.
    PortShared portShared;

    // The ports go here, in this order: the USB port, the parallel port, the serial port.
    // Then the exchange-table image.

    CLogFile TheLogFile;

    // The one open port all printer traffic goes through, or none. Set only by Connect.
    std::atomic<CBPort*> ActivePort{nullptr};
};

}  // namespace prnctrl
