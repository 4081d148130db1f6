#pragma once

#include "platform/memory/memory_device.h"
#include "platform/null_platform.h"
#include "platform/platform.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_spooler.h"
#include "tests/support/memory_files.h"

namespace prnctrl::test {

// The parts of a test's platform, each of the type the test names, and the Platform over them.
// Unless named: a fake clock, files and devices in memory, a fake spooler, dialogs that cancel
// and no USB printers. A fixture derives from it to reach the parts by their names.
template <typename Clock = FakeClock, typename Devices = MemoryDeviceProvider,
          typename Spooler = FakeSpooler, typename Files = MemoryFileSystem,
          typename Dialogs = NoFileDialogs, typename Usb = NoUsbPrinters>
struct PlatformParts {
    Clock clock;
    Files files;
    Devices devices;
    Usb usb;
    Spooler spooler;
    Dialogs dialogs;
    Platform platform{clock, files, devices, usb, spooler, dialogs};
};

}  // namespace prnctrl::test
