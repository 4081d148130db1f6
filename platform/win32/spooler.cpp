/*
 * Lists the local print queues, opens one by name and reads or changes its port through the Win32
 * spooler. The spooler returns variable-length records, so each query tries a small buffer first
 * and repeats once with the size the call reports. Strings inside a record point into that same
 * buffer and are copied out before it goes away. An opened queue owns its printer handle.
 */
#include "platform/win32/spooler.h"

#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

namespace prnctrl {
namespace {

// wchar_t has 16 bits on Windows, so units are copied one for one and surrogate pairs survive.
std::wstring Wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}
std::u16string Narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    const std::wstring w(text);
    return std::u16string(w.begin(), w.end());
}

// A queue opened with PRINTER_ALL_ACCESS; closed with the object.
class Win32PrintQueue final : public IPrintQueue {
public:
    explicit Win32PrintQueue(HANDLE printer) : printer_(printer) {}
    ~Win32PrintQueue() override { ClosePrinter(printer_); }

    bool GetPortName(std::u16string& portName) override {
        if (!Read()) return false;
        portName = Narrow(Info()->pPortName);
        return true;
    }

    bool SetPortName(const std::u16string& portName) override {
        if (!Read()) return false;
        std::wstring port = Wide(portName);
        PRINTER_INFO_2W* info = Info();
        // SetPrinterW takes the whole level 2 record, so the other fields must hold the values
        // just read. port has to outlive the call; the pointer left in buffer_ is replaced by the
        // Read that starts the next call.
        info->pPortName = port.data();
        return SetPrinterW(printer_, 2, buffer_.data(), 0) != FALSE;
    }

private:
    // PRINTER_INFO_2 into 1024 bytes, or once more into the size the call asked for.
    bool Read() {
        buffer_.assign(1024, 0);
        DWORD needed = 0;
        if (GetPrinterW(printer_, 2, buffer_.data(), static_cast<DWORD>(buffer_.size()), &needed)) {
            return true;
        }
        // A size that already fitted means the call failed for another reason. If 1500 bytes are
        // needed, the second call gets exactly 1500.
        if (needed <= buffer_.size()) return false;
        buffer_.assign(needed, 0);
        return GetPrinterW(printer_, 2, buffer_.data(), needed, &needed) != FALSE;
    }
    PRINTER_INFO_2W* Info() { return reinterpret_cast<PRINTER_INFO_2W*>(buffer_.data()); }

    HANDLE printer_;
    std::vector<BYTE> buffer_;
};

}  // namespace

bool Win32Spooler::ListLocalQueues(std::vector<std::u16string>& names) {
    // Cleared first, so a failed call leaves an empty list.
    names.clear();
    std::vector<BYTE> buffer(256);
    DWORD needed = 0;
    DWORD returned = 0;
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 1, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &needed, &returned)) {
        if (needed <= buffer.size()) return false;
        buffer.assign(needed, 0);
        if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 1, buffer.data(), needed, &needed,
                           &returned)) {
            return false;
        }
    }
    const auto* info = reinterpret_cast<const PRINTER_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) names.push_back(Narrow(info[i].pName));
    return true;
}

std::unique_ptr<IPrintQueue> Win32Spooler::OpenQueue(const std::u16string& name) {
    std::wstring printer = Wide(name);
    // Changing the port needs administer access, so opening fails for a user without it, even if
    // only the port name is to be read.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE handle = nullptr;
    if (!OpenPrinterW(printer.data(), &handle, &defaults)) return nullptr;
    return std::make_unique<Win32PrintQueue>(handle);
}

std::u16string Win32Spooler::UpperCase(const std::u16string& text) {
    std::wstring w = Wide(text);
    // Works in place up to the first null; the length stays the same.
    CharUpperW(w.data());
    return std::u16string(w.begin(), w.end());
}

}  // namespace prnctrl
