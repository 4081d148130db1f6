#pragma once

#include <mutex>
#include <vector>

#include "platform/posix/usb_common.h"
#include "platform/usb_registry.h"

namespace prnctrl {

// The USB printer interfaces of this machine, laid out as the port reads a registry: one entry
// per printer-class interface, in location order, named like a Windows interface key
// ("##?#USB#VID_xxxx&PID_xxxx#<location>#{...}"). Values: "DeviceInstance", "SymbolicLink" (the
// "usb:<location>" path that the USB device opens) and "Linked", 1 while the device is attached.
// A device that has gone drops out of the list at the next look.
class SystemUsbInterfaces final : public IUsbInterfaceRegistry {
public:
    bool OpenClassKey() override;
    // Index 0 looks at the bus afresh; later indexes read that same picture.
    EnumStatus EnumInterface(uint32_t index, std::u16string& name) override;
    bool QueryValue(const std::vector<std::u16string>& keyPath, const std::u16string& valueName,
                    uint32_t maxBytes, RegistryValue& value) override;

    // The name an interface is listed under.
    static std::u16string InterfaceName(const UsbPrinterInterface& p);

private:
    struct Entry {
        UsbPrinterInterface printer;
        std::u16string name;
    };

    std::mutex lock_;
    std::vector<Entry> entries_;
};

}  // namespace prnctrl
