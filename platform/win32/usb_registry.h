#pragma once

#include "platform/win32/usb_registry_walk.h"

namespace prnctrl {

// The registry that UsbRegistryWalk reads: the device-interface class key of
// {28D78FAD-5A12-11D1-AE5B-0000F803A8C2}. Each call opens the class key afresh and closes it
// again, so that the list is the registry's as it stands.
class Win32UsbInterfaces final : public IUsbInterfaceRegistry {
public:
    bool OpenClassKey() override;
    EnumStatus EnumInterface(uint32_t index, std::u16string& name) override;
    bool QueryValue(const std::vector<std::u16string>& keyPath, const std::u16string& valueName,
                    uint32_t maxBytes, RegistryValue& value) override;
};

}  // namespace prnctrl
