/*
 * Sets up one printer control for a front end and takes it down again. The constructor picks the
 * simulated or the system platform, lays the caller's files and dialogs and the serial number
 * filter over it, and builds the module and then the control on the result. Prepare applies the
 * choice to that control, and Close, which the destructor also runs, ends a running update before
 * it closes the port and the log.
 */
#include "host/session.h"

#include "control/module.h"
#include "platform/device.h"
#include "platform/system.h"
#include "platform/utf.h"
#include "sim/front_end_printers.h"
#include "sim/sim_platform.h"

namespace prnctrl::host {

Session::Session(PrinterChoice choice, SessionParts parts) : choice_(std::move(choice)) {
    if (choice_.sim) {
        sim_ = std::make_unique<prnsim::SimPlatform>();
        prnsim::AttachFrontEndPrinters(*sim_);
    }
    Platform& base = sim_ ? sim_->AsPlatform() : SystemPlatform();
    // With simulated printers the simulator's own devices are used, so a path mapped into devices_
    // counts on the system platform only.
    IDeviceProvider& devices = sim_ ? base.devices : static_cast<IDeviceProvider&>(devices_);
    IUsbPrinterList* usb = &base.usb;
    if (choice_.usbSerial) {
        usbFilter_ = std::make_unique<UsbSerialFilter>(base.usb, Utf8ToUtf16(*choice_.usbSerial));
        usb = usbFilter_.get();
    }
    platform_ = std::make_unique<Platform>(
        Platform{base.clock, parts.files ? *parts.files : base.files, devices, *usb, base.spooler,
                 parts.dialogs ? *parts.dialogs : base.dialogs});
    module_ = std::make_unique<Module>(*platform_);
    ctrl_ = std::make_unique<CPrnCtrl>(*module_);
}

Session::~Session() {
    Close();
    // The control goes before its module, the module before the platform it stands on.
    ctrl_.reset();
    module_.reset();
}

PrepareFault Session::Prepare() {
    if (choice_.log) {
        ctrl_->openLogFile(Utf8ToUtf16(*choice_.log));
        // The control is asked whether a log is open, and a failure returns before any setting of
        // the choice is applied.
        if (!ctrl_->LogFileOpen()) return PrepareFault::LogNotCreated;
    }
    if (choice_.timeout) ctrl_->put_Timeout(*choice_.timeout);
    if (choice_.baud) ctrl_->put_baud(*choice_.baud);
    if (choice_.threaded) ctrl_->put_ioMode(0);
    if (choice_.vid) ctrl_->put_VID(*choice_.vid);
    if (choice_.pid) ctrl_->put_PID(*choice_.pid);
    if (!choice_.sim && !choice_.devicePath.empty() && !MapDevice()) {
        return PrepareFault::NotAPortName;
    }
    return PrepareFault::None;
}

bool Session::MapDevice() {
    const Transport t = choice_.transport;
    if (t != Transport::Serial && t != Transport::Parallel) return true;
#ifdef _WIN32
    // Windows names its ports itself: the path is the port's name, and the port index takes it.
    const std::optional<uint8_t> number = PortNumberOf(choice_.devicePath, t);
    if (!number) return false;
    ctrl_->put_LPTPortIdx(*number);
    deviceIsName_ = true;
#else
    // The port index the control already has is kept, and the path is mapped to that number.
    uint8_t index = 0;
    ctrl_->get_LPTPortIdx(index);
    mapped_ = index;
    devices_.MapPort(t == Transport::Serial ? DeviceKind::Serial : DeviceKind::Parallel, mapped_,
                     choice_.devicePath);
#endif
    return true;
}

void Session::Close(const std::function<void()>& beforeWait) {
    if (closed_) return;
    // Set before the wait, so that a later run, such as the destructor's, returns at once.
    closed_ = true;
    if (ctrl_->GetUpdateProgress().Active()) {
        if (beforeWait) beforeWait();
        ctrl_->WaitForUpdate();
    }
    ctrl_->CloseActivePort();
    if (!choice_.log) return;
    // Written out before the close, which would drop what is still buffered.
    ctrl_->saveLogFile();
    ctrl_->closeLogfile();
}

std::vector<UsbPrinterEntry> UsbSerialFilter::List() {
    std::vector<UsbPrinterEntry> list = all_.List();
    std::erase_if(list, [this](const UsbPrinterEntry& e) { return e.serial != serial_; });
    return list;
}

const std::string* Session::MappedPath(Transport t, uint8_t number) const {
    // With a serial path mapped to index 3, serial port 3 gives the path, while parallel port 3
    // and serial port 4 give null.
    if (mapped_ == 0 || number != mapped_ || t != choice_.transport) return nullptr;
    return &choice_.devicePath;
}

}  // namespace prnctrl::host
