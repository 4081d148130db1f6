#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control/prn_ctrl.h"
#include "host/printer_choice.h"
#include "platform/platform.h"
#include "platform/system_devices.h"
#include "platform/usb_printers.h"

namespace prnsim {
class SimPlatform;
}

namespace prnctrl {
class IFileDialogs;
class IFileSystem;
}  // namespace prnctrl

namespace prnctrl::host {

// What a front end puts in the platform's place instead of the system's (or the simulated
// printers') own; null keeps that.
struct SessionParts {
    IFileSystem* files = nullptr;
    IFileDialogs* dialogs = nullptr;
};

// What a session could not carry out of its choice.
enum class PrepareFault : uint8_t {
    None,
    LogNotCreated,  // the log file of the choice could not be created
    NotAPortName,   // Windows: the device path names no port of its transport (COM3, LPT1)
};

// The USB printers of a list with one serial number alone: among several printers of the same
// identifiers, the control's own search then finds that one.
class UsbSerialFilter final : public IUsbPrinterList {
public:
    UsbSerialFilter(IUsbPrinterList& all, std::u16string serial)
        : all_(all), serial_(std::move(serial)) {}
    std::vector<UsbPrinterEntry> List() override;

private:
    IUsbPrinterList& all_;
    const std::u16string serial_;
};

// One front end's control on the printer it chose: the platform (the system's, or the simulated
// printers of sim), with the choice's device path handed to it, the module and the control
// object. The module is the session's own, never the process's.
class Session {
public:
    explicit Session(PrinterChoice choice, SessionParts parts = {});
    // Closes, as Close does.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the log of the choice, applies its settings through the members (Timeout, baud,
    // ioMode, VID, PID) and gives the device path the port it stands for: on Windows by setting
    // LPTPortIdx to the port the path names, elsewhere by mapping the port of the index to it.
    PrepareFault Prepare();

    // Waits for a running firmware update to end (stopping it half way could leave the printer
    // without working firmware; each of its steps is bounded, so is this), after telling
    // beforeWait; closes the port, giving the line back to others, and saves and closes the
    // log of the choice. Once; later calls do nothing.
    void Close(const std::function<void()>& beforeWait = {});
    bool closed() const { return closed_; }

    CPrnCtrl& ctrl() { return *ctrl_; }
    const PrinterChoice& choice() const { return choice_; }

    // The device path that port number leads to on transport t by the choice, once prepared;
    // null when the choice gave it none.
    const std::string* MappedPath(Transport t, uint8_t number) const;
    // The device path named the port itself (Windows), rather than a device behind it.
    bool DeviceIsPortName() const { return deviceIsName_; }

private:
    bool MapDevice();

    const PrinterChoice choice_;
    std::unique_ptr<prnsim::SimPlatform> sim_;
    // The system's devices with the device path of the choice, for this session alone.
    SystemDevices devices_;
    std::unique_ptr<UsbSerialFilter> usbFilter_;
    std::unique_ptr<Platform> platform_;
    std::unique_ptr<Module> module_;
    std::unique_ptr<CPrnCtrl> ctrl_;
    bool deviceIsName_ = false;
    uint8_t mapped_ = 0;  // the port number the device path was given to, 0 for none
    bool closed_ = false;
};

}  // namespace prnctrl::host
