#include "platform/null_platform.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/system_devices.h"
#include "platform/win32/spooler.h"
#include "platform/win32/usb_registry.h"

namespace prnctrl {

Platform& SystemPlatform() {
    static SystemClock clock;
    static SystemFileSystem files;
    static SystemDevices devices;
    static Win32UsbInterfaces registry;
    static UsbRegistryWalk usb(registry);
    static Win32Spooler spooler;
    static SystemFileDialogs dialogs;
    static Platform platform{clock, files, devices, usb, spooler, dialogs};
    return platform;
}

}  // namespace prnctrl
