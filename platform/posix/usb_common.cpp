/*
 * Finds the printer interfaces on the USB bus and names them by where they are plugged in rather
 * than by vendor or serial number. ListUsbPrinterInterfaces walks the devices in the shared libusb
 * context and fills in a UsbLocation for each match. UsbDevicePath turns a location into text, and
 * ParseUsbDevicePath turns such text back into a location. Libusb's error codes are mapped to
 * DeviceError separately.
 */
#include "platform/posix/usb_common.h"

#include <libusb.h>

#include <algorithm>
#include <mutex>
#include <tuple>

#include "platform/utf.h"

namespace prnctrl {

namespace {

constexpr uint8_t kPrinterClass = 7;  // LIBUSB_CLASS_PRINTER

// Takes at most three digits from pos and leaves pos behind them. "256" fails as too large for a
// byte. Of "1234" only 123 is taken, and the caller then fails on the 4 where it expects a
// separator or the end.
bool ParseNumber(const std::string& text, size_t& pos, uint8_t& value) {
    size_t start = pos;
    unsigned n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
        n = n * 10 + static_cast<unsigned>(text[pos] - '0');
        ++pos;
    }
    if (pos == start || n > 255) return false;
    value = static_cast<uint8_t>(n);
    return true;
}

}  // namespace

// The context is created on first use, by one thread even if several ask at once, and is kept for
// the rest of the process. A failed start is not tried again: each later call returns null too, so
// callers must check.
libusb_context* UsbContext() {
    static std::once_flag once;
    static libusb_context* context = nullptr;
    std::call_once(once, [] {
        if (libusb_init(&context) != 0) context = nullptr;
    });
    return context;
}

// Compares bus, then the port chain, then configuration and interface. Ports compare as numbers,
// so port 2 comes before port 10, unlike in the text form.
bool UsbLocation::operator<(const UsbLocation& other) const {
    return std::tie(bus, ports, configuration, interface) <
           std::tie(other.bus, other.ports, other.configuration, other.interface);
}

// Bus 1, ports 2 and 4, configuration 1 and interface 0 give "1-2.4:1.0", the form sysfs uses for
// interface folders.
std::string FormatLocation(const UsbLocation& location) {
    std::string text = std::to_string(location.bus) + "-";
    for (size_t i = 0; i < location.ports.size(); ++i) {
        if (i != 0) text += ".";
        text += std::to_string(location.ports[i]);
    }
    text += ":" + std::to_string(location.configuration) + "." + std::to_string(location.interface);
    return text;
}

std::u16string UsbDevicePath(const UsbLocation& location) {
    return Utf8ToUtf16("usb:" + FormatLocation(location));
}

// Accepts only the complete form, with at least one port and nothing after the interface number.
// The result is built in a local, so location is untouched on failure.
bool ParseUsbDevicePath(const std::u16string& path, UsbLocation& location) {
    const std::string text = Utf16ToUtf8(path);
    if (text.rfind("usb:", 0) != 0) return false;
    UsbLocation l;
    size_t pos = 4;
    if (!ParseNumber(text, pos, l.bus) || pos >= text.size() || text[pos] != '-') return false;
    ++pos;
    for (;;) {
        uint8_t port = 0;
        if (!ParseNumber(text, pos, port)) return false;
        l.ports.push_back(port);
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            continue;
        }
        break;
    }
    if (pos >= text.size() || text[pos] != ':') return false;
    ++pos;
    if (!ParseNumber(text, pos, l.configuration) || pos >= text.size() || text[pos] != '.') {
        return false;
    }
    ++pos;
    if (!ParseNumber(text, pos, l.interface) || pos != text.size()) return false;
    location = l;
    return true;
}

// Fills in only the bus and the ports; configuration and interface are left to the caller. The
// ports stay empty for a root hub or when libusb reports an error.
UsbLocation LocationOf(libusb_device* device) {
    UsbLocation l;
    l.bus = libusb_get_bus_number(device);
    uint8_t ports[8];  // USB allows seven tiers below the root
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    if (n > 0) l.ports.assign(ports, ports + n);
    return l;
}

std::vector<UsbPrinterInterface> ListUsbPrinterInterfaces() {
    std::vector<UsbPrinterInterface> found;
    libusb_context* context = UsbContext();
    if (context == nullptr) return found;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    // A failed listing returns a negative count, so the loop does not run.
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor dd{};
        if (libusb_get_device_descriptor(device, &dd) != 0) continue;
        libusb_config_descriptor* config = nullptr;
        // A device that is not configured has no active descriptor and is passed over.
        if (libusb_get_active_config_descriptor(device, &config) != 0) continue;
        const UsbLocation at = LocationOf(device);
        for (uint8_t f = 0; f < config->bNumInterfaces; ++f) {
            const libusb_interface& itf = config->interface[f];
            for (int a = 0; a < itf.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = itf.altsetting[a];
                // The class is checked for each alternate setting, since a printer setting need
                // not be the first.
                if (alt.bInterfaceClass != kPrinterClass) continue;
                UsbPrinterInterface p;
                p.location = at;
                p.location.configuration = config->bConfigurationValue;
                p.location.interface = alt.bInterfaceNumber;
                p.vendorId = dd.idVendor;
                p.productId = dd.idProduct;
                found.push_back(p);
                break;  // one entry per interface, whatever its alternate settings
            }
        }
        libusb_free_config_descriptor(config);
    }
    // The 1 also drops the list's reference to each device. The results hold plain numbers, so
    // they outlive it.
    if (list != nullptr) libusb_free_device_list(list, 1);
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.location < b.location; });
    return found;
}

// Codes without a case of their own, such as a timeout, become Other.
DeviceError DeviceErrorFromLibusb(int error) {
    switch (error) {
        case LIBUSB_SUCCESS:
            return DeviceError::None;
        case LIBUSB_ERROR_ACCESS:
            return DeviceError::AccessDenied;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return DeviceError::NotConnected;
        case LIBUSB_ERROR_BUSY:
            return DeviceError::Busy;
        case LIBUSB_ERROR_NOT_SUPPORTED:
        case LIBUSB_ERROR_PIPE:  // the printer stalled the request: it does not do it
            return DeviceError::NotSupported;
        default:
            return DeviceError::Other;
    }
}

}  // namespace prnctrl
