#pragma once

#include <cstdint>
#include <string>

#include "platform/usb_printers.h"
#include "ports/port_base.h"

namespace prnctrl {

// The longest device path the port remembers, in UTF-16 units (a Win32 MAX_PATH less its
// terminator).
constexpr size_t kMaxRememberedPath = 259;
// ReopenPort looks through the list of printers this many times.
constexpr int kReopenDiscoveryPasses = 10;
// The pause between closing and reopening: the printer re-enumerates meanwhile.
constexpr uint32_t kUsbReopenPauseMs = 3000;

// The port status bits that carry a firmware download's verdict.
constexpr uint8_t kUsbStatusSelected = 0x10;
constexpr uint8_t kUsbStatusPaperEmpty = 0x20;

// Vendor requests carried by the printer class driver's vendor command.
constexpr uint8_t kUsbVendorSetLine = 1;
constexpr uint8_t kUsbVendorReset = 2;

// The USB printer, found in the platform's list of USB printers and optionally filtered by
// vendor and product identifier. Its device path is remembered so that the next open tries it
// first.
class CUSBPort final : public CBPort {
public:
    CUSBPort(Platform& platform, PortShared& shared);

    // Opens the remembered path, else the first listed printer whose link is known and whose
    // device opens.
    bool OpenPort(const PortOpenParams* params, OpenOptions options) override;
    // Closes, pauses 3000 ms and opens the remembered path (unless rediscover) or up to ten
    // passes of attached printers. Fails when the port is not open.
    bool ReopenPort(bool rediscover) override;
    // Vendor request 1 with value, sent every time; records the line value on success.
    bool SetLine(uint8_t value) override;
    // The IEEE 1284 device identifier as the class driver delivers it.
    bool GetDeviceId(uint8_t* buffer, uint32_t& size) override;
    // The printer's one-byte port status (bit 3 not error, bit 4 selected, bit 5 paper empty).
    bool GetPortStatus(uint8_t* buffer, uint32_t& size) override;
    // Open, and a listed printer matches the identifiers (whatever its link).
    bool CheckConnected() override;
    // Vendor request 2 with value 0.
    bool ResetDevice() override;
    // From the port status: selected clear is accepted, selected and paper empty refused.
    LineVerdict ReadVerdictLine() override;

    // Stores both identifiers and forgets the remembered path when either differs; 0 = no filter.
    void SetIds(uint16_t pid, uint16_t vid);
    void GetIds(uint16_t& pid, uint16_t& vid) const;

    // Whether a listed printer carries the stored identifiers: always while either is 0, never
    // for a printer whose identifiers the system could not tell.
    bool MatchIds(const UsbPrinterEntry& printer) const;

    const std::u16string& RememberedPath() const { return path_; }
    // Why the last OpenPort or ReopenPort found nothing to open: the most telling device error
    // of its attempts (AccessDenied and Busy before the rest), None when it opened a device or
    // never tried one (no matching printer).
    DeviceError OpenFailure() const { return openFailure_; }

private:
    // One pass over the list; opens the first matching printer whose link the pass accepts.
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
