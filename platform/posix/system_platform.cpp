#include "platform/null_platform.h"
#include "platform/platform.h"
#include "platform/system_devices.h"
#ifdef PRNCTRL_HAVE_LIBUSB
#include "platform/posix/usb_printers.h"
#endif
#include "platform/system.h"

namespace prnctrl {

Platform& SystemPlatform() {
    static SystemClock clock;
    static SystemFileSystem files;
    static SystemDevices devices;
#ifdef PRNCTRL_HAVE_LIBUSB
    static SystemUsbPrinters usb;
#else
    static NoUsbPrinters usb;
#endif
    // No spooler holds a serial or parallel port open here: print queues open the device only
    // while a job prints.
    static NoSpooler spooler;
    static SystemFileDialogs dialogs;
    static Platform platform{clock, files, devices, usb, spooler, dialogs};
    return platform;
}

}  // namespace prnctrl
