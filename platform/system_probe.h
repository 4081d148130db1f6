#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace prnctrl {

// Where a look at the system finds its files, and whose access it judges: a test points the
// roots at a fake tree and names a user of its own.
struct ProbeRoots {
    std::string dev = "/dev";
    std::string proc = "/proc";
    std::string sys = "/sys";
    // The user whose access is judged; unset means the one running.
    std::optional<uint32_t> uid;
    std::vector<uint32_t> gids;  // that user's groups, with uid set
};

// Whether the user may open a device node for reading and writing.
struct NodeAccess {
    bool known = true;  // false where the system is not asked (Windows): only opening tells
    bool exists = false;
    bool allowed = false;
    std::string group;  // the node's group when its members may open it and the user may not
    std::string mode;   // "crw-rw----"
};

struct ProcessInfo {
    uint32_t pid = 0;
    std::string name;
};

struct SerialPortFinding {
    std::string path;  // as the system names it: "/dev/ttyUSB0", "COM3"
    std::string kind;  // "USB serial adapter", "USB modem (CDC ACM)", "UART", or the registry's
    NodeAccess access;
    std::vector<ProcessInfo> holders;  // the processes holding it open
    // The USB device behind a USB serial adapter or modem: its identifiers and serial number
    // (empty when it has none); none for a port that is not on USB or that the system does not
    // tell.
    std::optional<uint16_t> usbVid;
    std::optional<uint16_t> usbPid;
    std::string usbSerial;
};

struct UsbPrinterFinding {
    std::string location;  // "1-1.4:1.0"
    uint16_t vid = 0;
    uint16_t pid = 0;
    std::string node;  // "/dev/bus/usb/001/004", empty when not found
    NodeAccess access;
    std::string driver;  // the kernel driver bound to the interface ("usblp"), or empty
};

struct ParallelPortFinding {
    std::string path;
    NodeAccess access;
    std::vector<ProcessInfo> holders;
};

struct SystemFindings {
    std::vector<SerialPortFinding> serial;
    std::vector<UsbPrinterFinding> usb;
    std::vector<ParallelPortFinding> parallel;
    std::optional<bool> ppdevLoaded;  // unknown where the system does not say
    std::optional<bool> lpLoaded;
    std::vector<ProcessInfo> grabbers;  // running programs known to take printer ports
    std::vector<std::string> notLookedAt;
};

// A USB printer-class interface as the bus lists it.
struct UsbInterfaceId {
    std::string location;  // "1-1.4:1.0"
    uint16_t vid = 0;
    uint16_t pid = 0;
};
using UsbLister = std::function<std::vector<UsbInterfaceId>()>;

// The printer-class interfaces of the bus (libusb), or nothing where there is no USB support.
std::vector<UsbInterfaceId> ListUsbPrinters();

// What the system holds that matters to a printer connection. Reads only: no device is opened.
SystemFindings ProbeSystem(const ProbeRoots& roots, const UsbLister& usb);

}  // namespace prnctrl
