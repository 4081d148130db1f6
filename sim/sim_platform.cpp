/*
 * Connects a printer model to one end of an in-memory device and gathers such printers into a
 * platform. Bytes written to the device go to the model, and its reaction comes back as output
 * through a shared scheduler, as a delayed settle step or as the device vanishing. Parallel and
 * USB control requests are answered directly, from the model or from fields guarded by a mutex.
 * The platform owns the printers and finds them by device path; the handlers they install capture
 * the printer, so they are removed before it dies.
 */
#include "sim/sim_platform.h"

#include <cstdio>

namespace prnsim {

using prnctrl::DeviceError;
using prnctrl::DeviceKind;
using prnctrl::Ieee1284Masks;
using prnctrl::Ieee1284Modes;
using prnctrl::IoDir;

namespace {
constexpr uint8_t kVendorSetLine = 1;  // USB vendor request: line value
constexpr uint8_t kVendorReset = 2;    // USB vendor request: reset
constexpr char16_t kUsbClassGuid[] = u"{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

// Widens char by char, so it suits only ASCII text, which has the same values in UTF-16.
std::u16string Ascii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}
}  // namespace

SimPrinter::SimPrinter(LineKind line, uint32_t baud, prnctrl::IClock& clock,
                       std::shared_ptr<prnctrl::MemoryFarEnd> far, OutputScheduler& scheduler)
    : model_(line, baud, clock), far_(std::move(far)), scheduler_(scheduler) {
    far_->SetWriteHandler([this](const uint8_t* data, size_t length) { OnWrite(data, length); },
                          true);
    if (line == LineKind::Serial) {
        far_->SetDsr(true);
        far_->SetModemStatusHandler([this] { return prnctrl::ModemStatus{model_.Dsr()}; });
        // Only dropping DTR resets the printer; raising it changes nothing.
        far_->SetDtrHandler([this](bool raised) {
            if (!raised) model_.ResetSignal();
        });
    } else if (line == LineKind::Parallel) {
        far_->SetParallelLine(this);
    } else {
        far_->SetUsbPrinter(this);
    }
}

// The far end is shared and can outlive the printer, while its handlers hold a raw pointer to it,
// so all are cleared whatever the line kind. The scheduler is emptied after the write handler is
// gone, so that a later write cannot queue new work, and because a pending settle callback also
// captures this printer.
SimPrinter::~SimPrinter() {
    far_->SetWriteHandler(nullptr);
    far_->SetParallelLine(nullptr);
    far_->SetUsbPrinter(nullptr);
    far_->SetDtrHandler(nullptr);
    far_->SetModemStatusHandler(nullptr);
    scheduler_.Drop(far_.get());
}

void SimPrinter::OnWrite(const uint8_t* data, size_t length) {
    // Only a serial line has a rate; the model gets 0 for the others.
    const uint32_t rate = model_.Line() == LineKind::Serial ? far_->Config().baudRate : 0;
    Reaction r = model_.Receive(data, length, rate);
    // A vanish overrides the rest of the reaction: queued output is dropped, and outputs or a
    // settle time in the same reaction are ignored.
    if (r.vanish) {
        scheduler_.Drop(far_.get());
        far_->Vanish();
        return;
    }
    if (!r.outputs.empty()) scheduler_.Send(far_, std::move(r.outputs));
    // The model may need a quiet period before it can finish a command, so the rest of its answer
    // is fetched by Settle after that many milliseconds.
    if (r.settleMs != 0) {
        scheduler_.SettleAfter(far_, r.settleMs, [this] {
            Reaction settled = model_.Settle();
            if (!settled.outputs.empty()) scheduler_.Send(far_, std::move(settled.outputs));
        });
    }
}

// On entry outSize is the buffer's capacity, on return the bytes written. The copy is all or
// nothing: 12 bytes into a 10-byte buffer fail with outSize 0, not with the size needed.
bool SimPrinter::Answer(const uint8_t* data, size_t size, uint8_t* out, uint32_t& outSize,
                        DeviceError& error) {
    if (out == nullptr || outSize < size) {
        outSize = 0;
        error = DeviceError::Other;
        return false;
    }
    std::copy(data, data + size, out);
    outSize = static_cast<uint32_t>(size);
    return true;
}

bool SimPrinter::QueryStatus(prnctrl::ParallelStatus& status, DeviceError&) {
    const uint8_t lines = model_.ParallelStatus();
    status = prnctrl::ParallelStatus{};
    status.selected = (lines & kParSelected) != 0;
    status.paperEmpty = (lines & kParPaperEmpty) != 0;
    status.powerOff = (lines & kParPowerOff) != 0;
    return true;
}

bool SimPrinter::Initialise(DeviceError&) {
    model_.ResetSignal();
    return true;
}

bool SimPrinter::Negotiate(const Ieee1284Masks& wanted, Ieee1284Masks& granted,
                           DeviceError& error) {
    std::lock_guard<std::mutex> guard(lock_);
    ++negotiations_;
    requested_ = wanted;
    // Cleared before the answer is chosen, so a refusal and GrantNone both leave zero masks;
    // GrantNone passes both branches below and still succeeds. The request is counted and recorded
    // even when refused.
    granted_ = Ieee1284Masks{};
    if (negotiation_ == Negotiation::Refuse || negotiation_ == Negotiation::NotConnected) {
        error =
            negotiation_ == Negotiation::Refuse ? DeviceError::Other : DeviceError::NotConnected;
        granted = granted_;
        return false;
    }
    if (negotiation_ == Negotiation::Grant) {
        // Each direction is cut to the supported modes separately: wanted bits 0110 with supported
        // bits 0011 grant 0010.
        granted_ = Ieee1284Masks{wanted.read & supportedModes_, wanted.write & supportedModes_};
    }
    granted = granted_;
    return true;
}

bool SimPrinter::SetChannel(IoDir dir, uint8_t address, DeviceError&) {
    std::lock_guard<std::mutex> guard(lock_);
    (dir == IoDir::Read ? readAddress_ : writeAddress_) = address;
    return true;
}

bool SimPrinter::GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) {
    std::string id;
    {
        std::lock_guard<std::mutex> guard(lock_);
        id = deviceId_;
    }
    Bytes idBytes;
    // The length counts its own two bytes: a 10-character identifier is announced as 12.
    PutBe16(idBytes, static_cast<uint16_t>(id.size() + 2));
    idBytes.insert(idBytes.end(), id.begin(), id.end());
    return Answer(idBytes.data(), idBytes.size(), buffer, size, error);
}

bool SimPrinter::GetPortStatus(uint8_t* buffer, uint32_t& size, DeviceError& error) {
    const uint8_t status = model_.UsbStatus();
    return Answer(&status, 1, buffer, size, error);
}

bool SimPrinter::VendorRequest(uint8_t request, uint8_t value, DeviceError& error) {
    if (request == kVendorReset) {
        model_.ResetSignal();
        return true;
    }
    if (request == kVendorSetLine) {
        std::lock_guard<std::mutex> guard(lock_);
        usbLine_ = value;
        return true;
    }
    error = DeviceError::NotSupported;
    return false;
}

void SimPrinter::SetNegotiation(Negotiation answer, Ieee1284Modes supportedModes) {
    std::lock_guard<std::mutex> guard(lock_);
    negotiation_ = answer;
    supportedModes_ = supportedModes;
}

uint32_t SimPrinter::NegotiationRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return negotiations_;
}

Ieee1284Masks SimPrinter::LastRequestedMasks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requested_;
}

Ieee1284Masks SimPrinter::LastGrantedMasks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return granted_;
}

uint8_t SimPrinter::ReadAddress() const {
    std::lock_guard<std::mutex> guard(lock_);
    return readAddress_;
}

uint8_t SimPrinter::WriteAddress() const {
    std::lock_guard<std::mutex> guard(lock_);
    return writeAddress_;
}

uint8_t SimPrinter::UsbLineValue() const {
    std::lock_guard<std::mutex> guard(lock_);
    return usbLine_;
}

void SimPrinter::SetDeviceId(const std::string& id) {
    std::lock_guard<std::mutex> guard(lock_);
    deviceId_ = id;
}

// A null pointer selects the built-in member. Those members are declared before the references, so
// they exist when the references are bound.
detail::SimPlatformParts::SimPlatformParts(prnctrl::IClock* clock, prnctrl::IFileSystem* files,
                                           prnctrl::ISpooler* spooler)
    : clockRef(clock ? *clock : systemClock),
      filesRef(files ? *files : systemFiles),
      spoolerRef(spooler ? *spooler : noSpooler) {}

SimPlatform::SimPlatform() : SimPlatform(nullptr, nullptr, nullptr) {}

SimPlatform::SimPlatform(prnctrl::IClock& clock) : SimPlatform(&clock, nullptr, nullptr) {}

// The parts are the first base, so the objects handed to the Platform base are already
// constructed.
SimPlatform::SimPlatform(prnctrl::IClock* clock, prnctrl::IFileSystem* files,
                         prnctrl::ISpooler* spooler)
    : detail::SimPlatformParts(clock, files, spooler),
      prnctrl::Platform{clockRef, filesRef, memoryDevices, usbPrinters, spoolerRef, systemDialogs} {
}

SimPlatform::~SimPlatform() {
    // Destroys the printers while the scheduler, which their destructors call, and the Platform
    // base still exist.
    printers.clear();
}

SimPrinter& SimPlatform::Attach(const std::u16string& path, DeviceKind kind, LineKind line,
                                uint32_t baud) {
    auto far = memoryDevices.Add(path, kind);
    // Each printer has its own allocation, so the returned reference and the pointer in paths_
    // stay valid when the vector grows.
    printers.push_back(std::make_unique<SimPrinter>(line, baud, clockRef, far, scheduler));
    paths_.emplace_back(path, printers.back().get());
    return *printers.back();
}

SimPrinter& SimPlatform::AttachSerialPrinter(unsigned comNumber, uint32_t baud) {
    return Attach(Ascii("COM" + std::to_string(comNumber)), DeviceKind::Serial, LineKind::Serial,
                  baud);
}

SimPrinter& SimPlatform::AttachParallelPrinter(unsigned lptNumber) {
    return Attach(Ascii("LPT" + std::to_string(lptNumber) + ":"), DeviceKind::Parallel,
                  LineKind::Parallel, 0);
}

SimPrinter& SimPlatform::AttachUsbPrinter(uint16_t vid, uint16_t pid,
                                          const UsbPrinterOptions& options) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", vid, pid);
    // Numbered from 1 over all USB printers attached, listed or not, so two with the same ids
    // still get different paths. The path must be added to usbPaths_ only after this.
    const std::u16string instance = Ascii("PRNSIM" + std::to_string(usbPaths_.size() + 1));
    // A path of the form Windows gives a USB printer interface.
    const std::u16string path =
        u"\\\\?\\USB#" + Ascii(ids) + u"#" + instance + u"#" + kUsbClassGuid;
    // An unlisted printer is left out of the list only; its device is still attached and can be
    // reached by path.
    if (options.listed) usbPrinters.Add({vid, pid, instance, instance, path, options.link});
    usbPaths_.push_back(path);
    return Attach(path, DeviceKind::Usb, LineKind::Usb, 0);
}

SimPrinter* SimPlatform::Printer(const std::u16string& path) {
    // Paths are compared exactly, including case and the colon of "LPT1:"; with duplicates the
    // first attached wins.
    for (auto& [p, printer] : paths_)
        if (p == path) return printer;
    return nullptr;
}

std::u16string SimPlatform::UsbPath(size_t index) const {
    // Counts from 0; an index past the end throws std::out_of_range.
    return usbPaths_.at(index);
}

}  // namespace prnsim
