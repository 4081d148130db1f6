#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/port_base.h"

namespace prnctrl {

// Values of a registered USB printer interface, by kind, with the key path below the interface
// subkey where each one lives.
enum class UsbValueKind : uint8_t {
    DeviceInstance = 0,   // "DeviceInstance" in the interface subkey itself
    SymbolicLink = 1,     // "SymbolicLink" in "#": the device path to open
    Linked = 2,           // "Linked" in "#\Control": present while registered, 1 while attached
    PortDescription = 3,  // "Port Description" in "#\Device Parameters"
    PortNumber = 4,       // "Port Number" in "#\Device Parameters"
};

// The longest device path the port remembers, in UTF-16 units (a Win32 MAX_PATH less its
// terminator).
constexpr size_t kMaxRememberedPath = 259;
// Key paths (interface name and components, with separators and terminator) fit this many units.
constexpr size_t kMaxInterfaceKeyPath = 256;
// The text buffer a value is read into, in bytes; the registry value itself may be 520 at most.
constexpr uint32_t kInterfaceValueBytes = 522;
constexpr uint32_t kMaxRegistryValueBytes = 520;
// ReadPortValue wants room for at least this many bytes.
constexpr uint32_t kMinPortValueBytes = 6;
// ReopenPort looks through the interface list this many times.
constexpr int kReopenDiscoveryPasses = 10;
// The pause between closing and reopening: the printer re-enumerates meanwhile.
constexpr uint32_t kUsbReopenPauseMs = 3000;
// Discovery stops here even if the list never reports its end, so that a registry that fails
// at every index cannot keep a lookup going for ever.
constexpr uint32_t kMaxInterfaceIndex = 0x10000;

// The port status bits that carry a firmware download's verdict.
constexpr uint8_t kUsbStatusSelected = 0x10;
constexpr uint8_t kUsbStatusPaperEmpty = 0x20;

// Vendor requests carried by the printer class driver's vendor command.
constexpr uint8_t kUsbVendorSetLine = 1;
constexpr uint8_t kUsbVendorReset = 2;

// The USB printer, found among the registered printer interfaces and optionally filtered by
// vendor and product identifier. Its device path is remembered so that the next open tries it
// first.
class CUSBPort final : public CBPort {
public:
    CUSBPort(Platform& platform, PortShared& shared);

    // Opens the remembered path, else the first interface with a "Linked" value that opens.
    bool OpenPort(const PortOpenParams* params, OpenOptions options) override;
    // Closes, pauses 3000 ms and opens the remembered path (unless rediscover) or up to ten
    // passes of interfaces whose "Linked" reads 1. Fails when the port is not open.
    bool ReopenPort(bool rediscover) override;
    // Vendor request 1 with value, sent every time; records the line value on success.
    bool SetLine(uint8_t value) override;
    // The IEEE 1284 device identifier as the class driver delivers it.
    bool GetDeviceId(uint8_t* buffer, uint32_t& size) override;
    // The printer's one-byte port status (bit 3 not error, bit 4 selected, bit 5 paper empty).
    bool GetPortStatus(uint8_t* buffer, uint32_t& size) override;
    // Open, and a matching interface has a "Linked" value (of any number).
    bool CheckConnected() override;
    // Vendor request 2 with value 0.
    bool ResetDevice() override;
    // From the port status: selected clear is accepted, selected and paper empty refused.
    LineVerdict ReadVerdictLine() override;

    // Stores both identifiers and forgets the remembered path when either differs; 0 = no filter.
    void SetIds(uint16_t pid, uint16_t vid);
    void GetIds(uint16_t& pid, uint16_t& vid) const;

    // The text of value kind of the index-th interface whose name matches the identifiers, or
    // none. noMore is set when the list is exhausted or cannot be opened.
    std::optional<std::u16string> GetInterfaceValue(uint8_t kind, uint32_t index, bool& noMore);
    // Reads value kind at keyPath (below the interface class key) into text, as UTF-16 with a
    // terminator. size: the capacity in bytes on entry; the value's stored length on exit, or
    // the length needed when the capacity is too small.
    bool ReadPortValue(const std::vector<std::u16string>& keyPath, uint8_t kind, uint8_t* text,
                       uint32_t& size);
    // Whether an interface name carries the stored identifiers ("VID_xxxx", "PID_xxxx").
    bool MatchIds(std::u16string_view name) const;
    // Position of pattern in text, comparing text upper-cased with pattern as given; -1 if none.
    static int32_t FindNoCase(std::u16string_view text, std::u16string_view pattern);

    const std::u16string& RememberedPath() const { return path_; }
    // Why the last OpenPort or ReopenPort found nothing to open: the most telling device error
    // of its attempts (AccessDenied and Busy before the rest), None when it opened a device or
    // never tried one (no matching interface).
    DeviceError OpenFailure() const { return openFailure_; }

private:
    // One pass over the interface list; opens the first entry whose "Linked" passes accept.
    bool Discover(bool attachedOnly, OpenOptions options);
    bool TryOpen(const std::u16string& path, OpenOptions options);
    void Remember(const std::u16string& path);
    bool VendorRequest(uint8_t request, uint8_t value);

    std::u16string path_;
    uint16_t pid_ = 0;
    uint16_t vid_ = 0;
    DeviceError openFailure_ = DeviceError::None;
};

}  // namespace prnctrl
