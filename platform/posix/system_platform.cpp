#include "platform/null_platform.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace prnctrl {

Platform& SystemPlatform() {
    static SystemClock clock;
    static SystemFileSystem files;
    static NoDevices devices;
    static NoUsbInterfaces usb;
    static NoSpooler spooler;
    static Platform platform{clock, files, devices, usb, spooler};
    return platform;
}

}  // namespace prnctrl
