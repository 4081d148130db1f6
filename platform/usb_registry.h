#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prnctrl {

enum class EnumStatus : uint8_t { Ok, NoMore, Error };

// A registry value as stored: a DWORD, or raw bytes (a UTF-16 string with its terminator).
struct RegistryValue {
    bool isDword = false;
    uint32_t dword = 0;
    std::vector<uint8_t> bytes;
};

// The list of registered USB printer interfaces, as the interface class key of the registry
// holds them: one subkey per interface whose name carries "VID_xxxx" and "PID_xxxx".
class IUsbInterfaceRegistry {
public:
    virtual ~IUsbInterfaceRegistry() = default;
    // Whether the interface class key can be opened.
    virtual bool OpenClassKey() = 0;
    // Name of the subkey at index. NoMore past the end; Error for any other failure.
    virtual EnumStatus EnumInterface(uint32_t index, std::u16string& name) = 0;
    // Opens keyPath below the class key one component at a time and reads valueName there.
    // False when a component does not open or the value is missing or longer than maxBytes.
    virtual bool QueryValue(const std::vector<std::u16string>& keyPath,
                            const std::u16string& valueName, uint32_t maxBytes,
                            RegistryValue& value) = 0;
};

}  // namespace prnctrl
