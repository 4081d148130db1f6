#pragma once

namespace prnctrl {

class IClock;
class IFileSystem;
class IDeviceProvider;
class IUsbPrinterList;
class ISpooler;
class IFileDialogs;

// Dialogs that cancel at once: what a platform given no dialogs of its own shows.
IFileDialogs& CancelledFileDialogs();

// Everything the component asks of the operating system. The layers above take it by reference,
// so a test puts a fake in each place.
struct Platform {
    IClock& clock;
    IFileSystem& files;
    IDeviceProvider& devices;
    IUsbPrinterList& usb;
    ISpooler& spooler;
    IFileDialogs& dialogs = CancelledFileDialogs();
};

// The platform of the machine the component runs on (Win32 or POSIX).
Platform& SystemPlatform();

}  // namespace prnctrl
