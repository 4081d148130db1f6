#pragma once

// The USB printer listing of Windows: a walk over the registered interfaces of the USB printer
// interface class {28D78FAD-5A12-11D1-AE5B-0000F803A8C2}, with the registry's rules of which key
// names, which values and which buffer sizes count. It reads the registry through
// IUsbInterfaceRegistry and includes no system header, so that its rules are tested over a fake
// registry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb_printers.h"

namespace prnctrl {

enum class EnumStatus : uint8_t { Ok, NoMore, Error };

// A registry value as stored: a DWORD, or raw bytes (a UTF-16 string with its terminator).
struct RegistryValue {
    bool isDword = false;
    uint32_t dword = 0;
    std::vector<uint8_t> bytes;
};

// The interface class key of the registry: one subkey per interface whose name carries
// "VID_xxxx" and "PID_xxxx".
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

// Values of a registered USB printer interface, by kind, with the key path below the interface
// subkey where each one lives.
enum class UsbValueKind : uint8_t {
    DeviceInstance = 0,   // "DeviceInstance" in the interface subkey itself
    SymbolicLink = 1,     // "SymbolicLink" in "#": the device path to open
    Linked = 2,           // "Linked" in "#\Control": present while registered, 1 while attached
    PortDescription = 3,  // "Port Description" in "#\Device Parameters"
    PortNumber = 4,       // "Port Number" in "#\Device Parameters"
};

// Key paths (interface name and components, with separators and terminator) fit this many units.
constexpr size_t kMaxInterfaceKeyPath = 256;
// The text buffer a value is read into, in bytes; the registry value itself may be 520 at most.
constexpr uint32_t kInterfaceValueBytes = 522;
constexpr uint32_t kMaxRegistryValueBytes = 520;
// ReadPortValue wants room for at least this many bytes.
constexpr uint32_t kMinPortValueBytes = 6;
// The walk stops here even if the list never reports its end, so that a registry that fails at
// every index cannot keep a lookup going for ever.
constexpr uint32_t kMaxInterfaceIndex = 0x10000;

// Lists every interface subkey that has a "Linked" value, in the registry's order: the
// identifiers read from its name, its "SymbolicLink" as the path, and "Linked" as the link
// (a text beginning with "1" is attached, any other text detached, an empty one unknown). A
// subkey whose name cannot be read is passed over; a class key that does not open lists nothing.
class UsbRegistryWalk final : public IUsbPrinterList {
public:
    explicit UsbRegistryWalk(IUsbInterfaceRegistry& registry) : registry_(registry) {}

    std::vector<UsbPrinterEntry> List() override;

    // The text of value kind of the index-th interface subkey, or none. noMore is set when the
    // list is exhausted or cannot be opened.
    std::optional<std::u16string> GetInterfaceValue(uint8_t kind, uint32_t index, bool& noMore);
    // Reads value kind at keyPath (below the interface class key) into text, as UTF-16 with a
    // terminator. size: the capacity in bytes on entry; the value's stored length on exit, or
    // the length needed when the capacity is too small.
    bool ReadPortValue(const std::vector<std::u16string>& keyPath, uint8_t kind, uint8_t* text,
                       uint32_t& size);

    // The identifier after tag ("VID_", "PID_") in an interface name: up to four hex digits of
    // either case. None when the tag is missing, stands at the very start or has no digit.
    static std::optional<uint16_t> ReadId(std::u16string_view name, std::u16string_view tag);
    // Position of pattern in text, comparing text upper-cased with pattern as given; -1 if none.
    static int32_t FindNoCase(std::u16string_view text, std::u16string_view pattern);
    // The entry an interface name and its two values make: identifiers, the device instance part
    // of the name as location (and as serial where the device gave its own serial number: such an
    // instance has no '&'), the link's path and state.
    static UsbPrinterEntry EntryOf(std::u16string_view name, const std::u16string& linked,
                                   const std::optional<std::u16string>& link);

private:
    // The name of the index-th subkey, or none; noMore as for GetInterfaceValue.
    std::optional<std::u16string> InterfaceName(uint32_t index, bool& noMore);
    std::optional<std::u16string> ValueOf(const std::u16string& name, uint8_t kind);

    IUsbInterfaceRegistry& registry_;
};

}  // namespace prnctrl
