#include "sim/sim_platform.h"

#include <cstdio>

namespace prnsim {

using prnctrl::DeviceError;
using prnctrl::DeviceKind;
using prnctrl::DeviceRequest;

namespace {
constexpr uint8_t kParallelInit = 0x01;  // PARALLEL_INIT
constexpr uint8_t kVendorSetLine = 1;    // USB vendor request: line value
constexpr uint8_t kVendorReset = 2;      // USB vendor request: reset
constexpr char16_t kUsbClassGuid[] = u"{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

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
        far_->SetModemStatusHandler(
            [this] { return model_.Dsr() ? prnctrl::kModemDsrOn : uint32_t{0}; });
        far_->SetDtrHandler([this](bool raised) {
            if (!raised) model_.ResetSignal();
        });
    } else {
        far_->SetControlHandler([this](DeviceRequest request, const uint8_t* in, uint32_t inSize,
                                       uint8_t* out, uint32_t& outSize, DeviceError& error) {
            return OnControl(request, in, inSize, out, outSize, error);
        });
    }
}

SimPrinter::~SimPrinter() {
    far_->SetWriteHandler(nullptr);
    far_->SetControlHandler(nullptr);
    far_->SetDtrHandler(nullptr);
    far_->SetModemStatusHandler(nullptr);
    scheduler_.Drop(far_.get());
}

void SimPrinter::OnWrite(const uint8_t* data, size_t length) {
    const uint32_t rate = model_.Line() == LineKind::Serial ? far_->Config().baudRate : 0;
    Reaction r = model_.Receive(data, length, rate);
    if (r.vanish) {
        scheduler_.Drop(far_.get());
        far_->Vanish();
        return;
    }
    if (!r.outputs.empty()) scheduler_.Send(far_, std::move(r.outputs));
    if (r.settleMs != 0) {
        scheduler_.SettleAfter(far_, r.settleMs, [this] {
            Reaction settled = model_.Settle();
            if (!settled.outputs.empty()) scheduler_.Send(far_, std::move(settled.outputs));
        });
    }
}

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

bool SimPrinter::OnControl(DeviceRequest request, const uint8_t* in, uint32_t inSize, uint8_t* out,
                           uint32_t& outSize, DeviceError& error) {
    const bool parallel = model_.Line() == LineKind::Parallel;
    std::string id;
    {
        std::lock_guard<std::mutex> guard(lock_);
        id = deviceId_;
    }
    Bytes idBytes;
    PutBe16(idBytes, static_cast<uint16_t>(id.size() + 2));
    idBytes.insert(idBytes.end(), id.begin(), id.end());

    if (parallel) {
        switch (request) {
            case DeviceRequest::ParQueryInformation: {
                const uint8_t status = model_.ParallelStatus();
                return Answer(&status, 1, out, outSize, error);
            }
            case DeviceRequest::ParSetInformation:
                outSize = 0;
                if (in == nullptr || inSize < 1) {
                    error = DeviceError::Other;
                    return false;
                }
                if (in[0] & kParallelInit) model_.ResetSignal();
                return true;
            case DeviceRequest::ParQueryDeviceId:
                return Answer(idBytes.data(), idBytes.size(), out, outSize, error);
            case DeviceRequest::Ieee1284Negotiate: {
                if (in == nullptr || inSize < 4) {
                    outSize = 0;
                    error = DeviceError::Other;
                    return false;
                }
                const uint16_t readMask = static_cast<uint16_t>(in[0] | (in[1] << 8));
                const uint16_t writeMask = static_cast<uint16_t>(in[2] | (in[3] << 8));
                std::lock_guard<std::mutex> guard(lock_);
                ++negotiations_;
                requested_ = {readMask, writeMask};
                granted_ = {0, 0};
                if (negotiation_ == Negotiation::Refuse ||
                    negotiation_ == Negotiation::NotConnected) {
                    outSize = 0;
                    error = negotiation_ == Negotiation::Refuse ? DeviceError::Other
                                                                : DeviceError::NotConnected;
                    return false;
                }
                if (negotiation_ == Negotiation::Grant) {
                    granted_ = {static_cast<uint16_t>(readMask & supportedModes_),
                                static_cast<uint16_t>(writeMask & supportedModes_)};
                }
                const uint8_t answer[4] = {static_cast<uint8_t>(granted_.first),
                                           static_cast<uint8_t>(granted_.first >> 8),
                                           static_cast<uint8_t>(granted_.second),
                                           static_cast<uint8_t>(granted_.second >> 8)};
                return Answer(answer, 4, out, outSize, error);
            }
            case DeviceRequest::ParSetReadAddress:
            case DeviceRequest::ParSetWriteAddress: {
                if (in == nullptr || inSize < 1) {
                    outSize = 0;
                    error = DeviceError::Other;
                    return false;
                }
                std::lock_guard<std::mutex> guard(lock_);
                (request == DeviceRequest::ParSetReadAddress ? readAddress_ : writeAddress_) =
                    in[0];
                if (outSize >= 1 && out != nullptr) {
                    out[0] = in[0];
                    outSize = 1;
                } else {
                    outSize = 0;
                }
                return true;
            }
            default:
                break;
        }
    } else {
        switch (request) {
            case DeviceRequest::UsbGetLptStatus: {
                const uint8_t status = model_.UsbStatus();
                return Answer(&status, 1, out, outSize, error);
            }
            case DeviceRequest::UsbGet1284Id:
                return Answer(idBytes.data(), idBytes.size(), out, outSize, error);
            case DeviceRequest::UsbVendorSetCommand:
                outSize = 0;
                if (in == nullptr || inSize < 3) {
                    error = DeviceError::Other;
                    return false;
                }
                if (in[0] == kVendorReset) {
                    model_.ResetSignal();
                    return true;
                }
                if (in[0] == kVendorSetLine) {
                    std::lock_guard<std::mutex> guard(lock_);
                    usbLine_ = in[2];
                    return true;
                }
                error = DeviceError::NotSupported;
                return false;
            default:
                break;
        }
    }
    outSize = 0;
    error = DeviceError::NotSupported;
    return false;
}

void SimPrinter::SetNegotiation(Negotiation answer, uint16_t supportedModes) {
    std::lock_guard<std::mutex> guard(lock_);
    negotiation_ = answer;
    supportedModes_ = supportedModes;
}

uint32_t SimPrinter::NegotiationRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return negotiations_;
}

std::pair<uint16_t, uint16_t> SimPrinter::LastRequestedMasks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requested_;
}

std::pair<uint16_t, uint16_t> SimPrinter::LastGrantedMasks() const {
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

detail::SimPlatformParts::SimPlatformParts(prnctrl::IClock* clock, prnctrl::IFileSystem* files,
                                           prnctrl::ISpooler* spooler)
    : clockRef(clock ? *clock : systemClock),
      filesRef(files ? *files : systemFiles),
      spoolerRef(spooler ? *spooler : noSpooler) {}

SimPlatform::SimPlatform() : SimPlatform(nullptr, nullptr, nullptr) {}

SimPlatform::SimPlatform(prnctrl::IClock& clock) : SimPlatform(&clock, nullptr, nullptr) {}

SimPlatform::SimPlatform(prnctrl::IClock* clock, prnctrl::IFileSystem* files,
                         prnctrl::ISpooler* spooler)
    : detail::SimPlatformParts(clock, files, spooler),
      prnctrl::Platform{clockRef, filesRef, memoryDevices, usbRegistry, spoolerRef, systemDialogs} {
}

SimPlatform::~SimPlatform() {
    printers.clear();
}

SimPrinter& SimPlatform::Attach(const std::u16string& path, DeviceKind kind, LineKind line,
                                uint32_t baud) {
    auto far = memoryDevices.Add(path, kind);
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
    std::snprintf(ids, sizeof ids, options.lowerCase ? "vid_%04x&pid_%04x" : "VID_%04X&PID_%04X",
                  vid, pid);
    const std::string instance = "PRNSIM" + std::to_string(usbPaths_.size() + 1);
    const std::u16string tail = Ascii(std::string(ids) + "#" + instance + "#") + kUsbClassGuid;
    const std::u16string name = u"##?#USB#" + tail;
    const std::u16string path = u"\\\\?\\USB#" + tail;
    usbRegistry.Add({name, path, options.linked, false});
    usbPaths_.push_back(path);
    return Attach(path, DeviceKind::Usb, LineKind::Usb, 0);
}

SimPrinter* SimPlatform::Printer(const std::u16string& path) {
    for (auto& [p, printer] : paths_)
        if (p == path) return printer;
    return nullptr;
}

std::u16string SimPlatform::UsbPath(size_t index) const {
    return usbPaths_.at(index);
}

}  // namespace prnsim
