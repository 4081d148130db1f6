#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace prnctrl {

// What the system says of the link between a listed printer interface and its device.
enum class UsbLink : uint8_t {
    Unknown,   // listed, but its link state reads as nothing: never opened by a discovery
    Detached,  // the device was linked and is not attached now: only a first open tries it
    Attached,
};

// One USB printer-class interface as the system lists it.
struct UsbPrinterEntry {
    // The identifiers the system names the interface by; none where that name carries none that
    // reads, which no identifier filter matches.
    std::optional<uint16_t> vid;
    std::optional<uint16_t> pid;
    std::u16string serial;    // the device's serial number; empty when it has none or it is unknown
    std::u16string location;  // where the interface sits, as the system names it
    std::u16string path;      // what IDeviceProvider::Open takes; empty when there is none
    UsbLink link = UsbLink::Attached;

    bool operator==(const UsbPrinterEntry&) const = default;
};

// The USB printer interfaces of the machine, in the order the system lists them. Each call looks
// afresh; an empty list when there are none or the list cannot be read.
class IUsbPrinterList {
public:
    virtual ~IUsbPrinterList() = default;
    virtual std::vector<UsbPrinterEntry> List() = 0;
};

}  // namespace prnctrl
