#pragma once

#include "platform/device.h"
#include "platform/file_dialog.h"
#include "platform/spooler.h"
#include "platform/usb_printers.h"

namespace prnctrl {

// Platform pieces for what a machine does not have: no devices, no USB printers, no
// print queues, no file dialogs.
class NoDevices final : public IDeviceProvider {
public:
    // Sets the error on each call, since the null result alone does not say why nothing opened.
    std::unique_ptr<IDevice> Open(const std::u16string&, DeviceKind, DeviceError& error) override {
        error = DeviceError::NotSupported;
        return nullptr;
    }
};

class NoUsbPrinters final : public IUsbPrinterList {
public:
    std::vector<UsbPrinterEntry> List() override { return {}; }
};

class NoSpooler final : public ISpooler {
public:
    // Having no queues counts as a successful listing: clearing the list keeps names from an
    // earlier call from passing as queues.
    bool ListLocalQueues(std::vector<std::u16string>& names) override {
        names.clear();
        return true;
    }
    std::unique_ptr<IPrintQueue> OpenQueue(const std::u16string&) override { return nullptr; }
};

class NoFileDialogs final : public IFileDialogs {
public:
    std::optional<std::u16string> Show(const FileDialogRequest&) override { return std::nullopt; }
};

}  // namespace prnctrl
