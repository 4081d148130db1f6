#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/memory_device.h"
#include "platform/null_platform.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "sim/output_scheduler.h"
#include "sim/printer_model.h"
#include "sim/sim_usb_printers.h"

namespace prnsim {

// How a simulated parallel port answers an IEEE 1284 negotiation.
enum class Negotiation : uint8_t {
    Grant,         // grants the requested mode bits the printer supports
    GrantNone,     // succeeds with both granted masks 0
    Refuse,        // the request fails
    NotConnected,  // the request fails with the driver's "device not connected"
};

// Every IEEE 1284 mode: what a simulated parallel printer supports unless told otherwise.
constexpr prnctrl::Ieee1284Modes kAllModes = prnctrl::Ieee1284Modes::FromBits(0xFFFF);

// A printer behind one in-memory device: the model, and the device's far end driven by it.
class SimPrinter final : public prnctrl::IParallelLine, public prnctrl::IUsbPrinter {
public:
    SimPrinter(LineKind line, uint32_t baud, prnctrl::IClock& clock,
               std::shared_ptr<prnctrl::MemoryFarEnd> far, OutputScheduler& scheduler);
    SimPrinter(const SimPrinter&) = delete;
    SimPrinter& operator=(const SimPrinter&) = delete;
    ~SimPrinter() override;

    PrinterModel& Model() { return model_; }
    prnctrl::MemoryFarEnd& FarEnd() { return *far_; }

    // Shortcuts to the model.
    void AddFault(const Fault& fault) { model_.AddFault(fault); }
    std::vector<Request> Requests() const { return model_.Requests(); }

    // Parallel port: the negotiation answer and the IEEE 1284 mode bits the printer supports.
    void SetNegotiation(Negotiation answer, prnctrl::Ieee1284Modes supportedModes = kAllModes);
    // The modes of the last negotiation request and its answer.
    uint32_t NegotiationRequests() const;
    prnctrl::Ieee1284Masks LastRequestedMasks() const;
    prnctrl::Ieee1284Masks LastGrantedMasks() const;
    // ECP channel addresses set, and the USB line value of vendor request 1.
    uint8_t ReadAddress() const;
    uint8_t WriteAddress() const;
    uint8_t UsbLineValue() const;
    // The IEEE 1284 device identifier the device returns, with its 2-byte length in front.
    void SetDeviceId(const std::string& id);

    // The device's requests, as the printer answers them: the parallel port's on a parallel
    // line, the USB printer class's on a USB one (the device identifier on both).
    bool QueryStatus(prnctrl::ParallelStatus& status, prnctrl::DeviceError& error) override;
    bool Initialise(prnctrl::DeviceError& error) override;
    bool Negotiate(const prnctrl::Ieee1284Masks& wanted, prnctrl::Ieee1284Masks& granted,
                   prnctrl::DeviceError& error) override;
    bool SetChannel(prnctrl::IoDir dir, uint8_t address, prnctrl::DeviceError& error) override;
    bool GetDeviceId(uint8_t* buffer, uint32_t& size, prnctrl::DeviceError& error) override;
    bool GetPortStatus(uint8_t* buffer, uint32_t& size, prnctrl::DeviceError& error) override;
    bool VendorRequest(uint8_t request, uint8_t value, prnctrl::DeviceError& error) override;

private:
    void OnWrite(const uint8_t* data, size_t length);
    bool Answer(const uint8_t* data, size_t size, uint8_t* out, uint32_t& outSize,
                prnctrl::DeviceError& error);

    PrinterModel model_;
    std::shared_ptr<prnctrl::MemoryFarEnd> far_;
    OutputScheduler& scheduler_;

    mutable std::mutex lock_;
    Negotiation negotiation_ = Negotiation::Grant;
    prnctrl::Ieee1284Modes supportedModes_ = kAllModes;
    uint32_t negotiations_ = 0;
    prnctrl::Ieee1284Masks requested_{};
    prnctrl::Ieee1284Masks granted_{};
    uint8_t readAddress_ = 0;
    uint8_t writeAddress_ = 0;
    uint8_t usbLine_ = 0;
    std::string deviceId_ = kDeviceId;
};

struct UsbPrinterOptions {
    prnctrl::UsbLink link = prnctrl::UsbLink::Attached;
    bool listed = true;  // false: the device is there, the USB printer list does not name it
};

namespace detail {
// Members the Platform base refers to; constructed before it.
struct SimPlatformParts {
    SimPlatformParts(prnctrl::IClock* clock, prnctrl::IFileSystem* files,
                     prnctrl::ISpooler* spooler);
    prnctrl::SystemClock systemClock;
    prnctrl::SystemFileSystem systemFiles;
    prnctrl::SystemFileDialogs systemDialogs;
    prnctrl::NoSpooler noSpooler;
    prnctrl::IClock& clockRef;
    prnctrl::IFileSystem& filesRef;
    prnctrl::ISpooler& spoolerRef;
    prnctrl::MemoryDeviceProvider memoryDevices;
    SimUsbPrinters usbPrinters;
    OutputScheduler scheduler;
    std::vector<std::unique_ptr<SimPrinter>> printers;
};
}  // namespace detail

// A complete platform whose devices are simulated printers: serial "COM<n>", parallel "LPT<n>:"
// and USB interfaces listed in its own interface registry. Clock, files and spooler are the
// system's unless given (the simulator uses the same clock as the component); the file dialogs
// are the system's.
//
//   SimPlatform sim;
//   SimPrinter& com1 = sim.AttachSerialPrinter(1, 9600);
//   Module module(sim);   // anything that takes a prnctrl::Platform&
class SimPlatform : private detail::SimPlatformParts, public prnctrl::Platform {
public:
    SimPlatform();
    explicit SimPlatform(prnctrl::IClock& clock);
    SimPlatform(prnctrl::IClock* clock, prnctrl::IFileSystem* files, prnctrl::ISpooler* spooler);
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;
    ~SimPlatform();

    SimPrinter& AttachSerialPrinter(unsigned comNumber, uint32_t baud = 9600);
    SimPrinter& AttachParallelPrinter(unsigned lptNumber);
    SimPrinter& AttachUsbPrinter(uint16_t vid, uint16_t pid, const UsbPrinterOptions& options = {});

    // The printer behind a device path ("COM1", "LPT1:", a USB interface path), or null.
    SimPrinter* Printer(const std::u16string& path);
    // The device path of the index-th USB printer attached.
    std::u16string UsbPath(size_t index) const;

    prnctrl::MemoryDeviceProvider& Devices() { return memoryDevices; }
    SimUsbPrinters& UsbPrinters() { return usbPrinters; }
    prnctrl::Platform& AsPlatform() { return *this; }

private:
    SimPrinter& Attach(const std::u16string& path, prnctrl::DeviceKind kind, LineKind line,
                       uint32_t baud);
    std::vector<std::pair<std::u16string, SimPrinter*>> paths_;
    std::vector<std::u16string> usbPaths_;
};

}  // namespace prnsim
