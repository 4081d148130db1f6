#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb_registry.h"

namespace prnsim {

// One registered USB printer interface: the subkey name (with "VID_xxxx&PID_xxxx" in it), the
// "SymbolicLink" value under "#" and the REG_DWORD "Linked" under "#\Control".
struct UsbInterfaceEntry {
    std::u16string name;
    std::optional<std::u16string> symbolicLink;
    std::optional<uint32_t> linked;
    bool enumFails = false;  // enumerating this index fails (not the end of the list)
};

// The USB printer interface list, in the registry's shape. Key and value names compare
// without regard to letter case, as in the registry.
class SimUsbRegistry final : public prnctrl::IUsbInterfaceRegistry {
public:
    size_t Add(UsbInterfaceEntry entry);
    void SetLinked(size_t index, std::optional<uint32_t> linked);
    void SetClassKeyOpens(bool opens);
    size_t Count() const;
    UsbInterfaceEntry Entry(size_t index) const;

    bool OpenClassKey() override;
    prnctrl::EnumStatus EnumInterface(uint32_t index, std::u16string& name) override;
    bool QueryValue(const std::vector<std::u16string>& keyPath, const std::u16string& valueName,
                    uint32_t maxBytes, prnctrl::RegistryValue& value) override;

private:
    mutable std::mutex lock_;
    std::vector<UsbInterfaceEntry> entries_;
    bool classKeyOpens_ = true;
};

}  // namespace prnsim
