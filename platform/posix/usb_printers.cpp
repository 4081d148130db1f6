#include "platform/posix/usb_printers.h"

#include <fstream>

#include "platform/utf.h"

namespace prnctrl {

namespace {

// A serial number descriptor holds at most 126 UTF-16 units, which UTF-8 makes 378 bytes.
constexpr size_t kMaxSerialBytes = 378;

std::string SerialOf(const std::string& sysRoot, const std::string& location) {
    const std::string device = location.substr(0, location.find(':'));
    std::ifstream in(sysRoot + "/bus/usb/devices/" + device + "/serial");
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    if (line.size() > kMaxSerialBytes) line.resize(kMaxSerialBytes);
    return line;
}

}  // namespace

UsbPrinterEntry SystemUsbPrinters::EntryOf(const UsbPrinterInterface& p,
                                           const std::string& sysRoot) {
    UsbPrinterEntry e;
    e.vid = p.vendorId;
    e.pid = p.productId;
    const std::string location = FormatLocation(p.location);
    e.location = Utf8ToUtf16(location);
    e.serial = Utf8ToUtf16(SerialOf(sysRoot, location));
    e.path = UsbDevicePath(p.location);
    e.link = UsbLink::Attached;  // listed means attached
    return e;
}

std::vector<UsbPrinterEntry> SystemUsbPrinters::List() {
    std::vector<UsbPrinterEntry> entries;
    for (const UsbPrinterInterface& p : ListUsbPrinterInterfaces()) {
        entries.push_back(EntryOf(p, "/sys"));
    }
    return entries;
}

}  // namespace prnctrl
