/*
 * Finds, opens and drives a USB printer through the base port. An open tries the remembered device
 * path first and then walks the platform's printer list, filtered by the product and vendor ids. A
 * path found by the walk is remembered for the next open, and changing the ids or failing every
 * attempt forgets it. Failed attempts leave their most telling reason in openFailure_. Line
 * setting, reset, device id and status all travel as control requests on the open device.
 */
#include "ports/usb_port.h"

#include "platform/clock.h"

namespace prnctrl {

namespace {

// Ranks why an open failed: a reason the user can act on wins over a plain absence.
int Weight(DeviceError e) {
    switch (e) {
        case DeviceError::AccessDenied:
            return 3;
        case DeviceError::Busy:
            return 2;
        case DeviceError::None:
            return 0;
        default:
            return 1;
    }
}

}  // namespace

CUSBPort::CUSBPort(Platform& platform, PortShared& shared) : CBPort(platform, shared, kPortUsb) {}

bool CUSBPort::MatchIds(const UsbPrinterEntry& printer) const {
    // One id left at zero is enough to match every printer: pid 5 with vid 0 filters nothing.
    if (pid_ == 0 || vid_ == 0) return true;
    return printer.pid == pid_ && printer.vid == vid_;
}

void CUSBPort::SetIds(uint16_t pid, uint16_t vid) {
    if (pid == pid_ && vid == vid_) return;
    pid_ = pid;
    vid_ = vid;
    // The remembered path belongs to a printer with the old ids; kept, it would be opened before
    // the new ids are ever compared.
    path_.clear();
}

void CUSBPort::GetIds(uint16_t& pid, uint16_t& vid) const {
    pid = pid_;
    vid = vid_;
}

bool CUSBPort::TryOpen(const std::u16string& path, OpenOptions options) {
    if (OpenDevice(path, options)) {
        openFailure_ = DeviceError::None;
        return true;
    }
    const DeviceError e = LastDeviceError();
    // Equal weights let the later failure win. AccessDenied (3) followed by Busy (2) stays
    // AccessDenied; Busy followed by AccessDenied becomes AccessDenied.
    if (Weight(e) >= Weight(openFailure_)) openFailure_ = e;
    return false;
}

void CUSBPort::Remember(const std::u16string& path) {
    // A path too long to remember is not kept; neither is the older one it replaces.
    if (path.size() <= kMaxRememberedPath) {
        path_ = path;
    } else {
        path_.clear();
    }
}

// Takes the first matching printer that opens, in list order; one that fails to open does not end
// the walk.
bool CUSBPort::Discover(bool attachedOnly, OpenOptions options) {
    for (const UsbPrinterEntry& printer : platform().usb.List()) {
        if (!MatchIds(printer) || printer.link == UsbLink::Unknown) continue;
        if (attachedOnly && printer.link != UsbLink::Attached) continue;
        if (printer.path.empty()) continue;
        if (TryOpen(printer.path, options)) {
            Remember(printer.path);
            return true;
        }
    }
    return false;
}

bool CUSBPort::OpenPort(const PortOpenParams* params, OpenOptions options) {
    if (!FinishClose() || IsOpen()) return false;
    ApplyParams(params);
    // Reset per open, or a heavier reason from an earlier call would outrank this one's.
    openFailure_ = DeviceError::None;
    if (!path_.empty() && TryOpen(path_, options)) return true;
    if (Discover(false, options)) return true;
    path_.clear();
    return false;
}

// Works on an open port only. When it fails after the close, the port stays closed and the path is
// forgotten.
bool CUSBPort::ReopenPort(bool rediscover) {
    if (!IsOpen()) return false;
    // A thread that did not stop still holds the device: nothing can be opened in its place.
    if (!ClosePort()) return false;
    ClearBuffers(RingClear::kBoth);
    platform().clock.Sleep(kUsbReopenPauseMs);
    openFailure_ = DeviceError::None;
    if (!path_.empty() && !rediscover && TryOpen(path_, OpenOptions::kKeepMode)) return true;
    for (int pass = 0; pass < kReopenDiscoveryPasses; ++pass) {
        if (Discover(true, OpenOptions::kKeepMode)) return true;
    }
    path_.clear();
    return false;
}

// Goes by the printer list and the ids; the open device itself is not asked.
bool CUSBPort::CheckConnected() {
    if (!IsOpen()) return false;
    for (const UsbPrinterEntry& printer : platform().usb.List()) {
        if (MatchIds(printer)) return true;
    }
    return false;
}

namespace {

// The class requests of the device, or null with NotSupported.
IUsbPrinter* PrinterOf(IDevice& device, DeviceError& error) {
    IUsbPrinter* printer = device.UsbPrinter();
    if (printer == nullptr) error = DeviceError::NotSupported;
    return printer;
}

}  // namespace

bool CUSBPort::VendorRequest(uint8_t request, uint8_t value) {
    return ControlRequest([&](IDevice& device, DeviceError& error) {
        IUsbPrinter* printer = PrinterOf(device, error);
        return printer != nullptr && printer->VendorRequest(request, value, error);
    });
}

bool CUSBPort::SetLine(uint8_t value) {
    if (!VendorRequest(kUsbVendorSetLine, value)) return false;
    // Stored after the request succeeds, so a failed one leaves the previous line value.
    SetLineValue(value);
    return true;
}

bool CUSBPort::ResetDevice() {
    return VendorRequest(kUsbVendorReset, 0);
}

bool CUSBPort::GetDeviceId(uint8_t* buffer, uint32_t& size) {
    const uint32_t capacity = size;
    // Zero covers the case where the request body never runs; the body restores the capacity
    // because the printer call reads size as its limit.
    size = 0;
    return ControlRequest([&](IDevice& device, DeviceError& error) {
        IUsbPrinter* printer = PrinterOf(device, error);
        size = capacity;
        if (printer != nullptr && printer->GetDeviceId(buffer, size, error)) return true;
        size = 0;
        return false;
    });
}

bool CUSBPort::GetPortStatus(uint8_t* buffer, uint32_t& size) {
    const uint32_t capacity = size;
    size = 0;
    return ControlRequest([&](IDevice& device, DeviceError& error) {
        IUsbPrinter* printer = PrinterOf(device, error);
        size = capacity;
        if (printer != nullptr && printer->GetPortStatus(buffer, size, error)) return true;
        size = 0;
        return false;
    });
}

LineVerdict CUSBPort::ReadVerdictLine() {
    uint8_t status = 0;
    uint32_t size = 1;
    if (!GetPortStatus(&status, size) || size < 1) return LineVerdict::Undecided;
    // Selected is tested first: when it is clear the verdict is Accepted, whatever the paper bit
    // says.
    if ((status & kUsbStatusSelected) == 0) return LineVerdict::Accepted;
    if (status & kUsbStatusPaperEmpty) return LineVerdict::Refused;
    return LineVerdict::Undecided;
}

}  // namespace prnctrl
