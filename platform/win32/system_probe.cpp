// A look at the printer ports of a Windows machine: the serial ports the registry lists.
#include "platform/system_probe.h"

#include <windows.h>

#include "platform/utf.h"

namespace prnctrl {

// Returns an empty list; ProbeSystem tells the user so through notLookedAt.
std::vector<UsbInterfaceId> ListUsbPrinters() {
    return {};
}

SystemFindings ProbeSystem(const ProbeRoots&, const UsbLister&) {
    SystemFindings f;
    HKEY key = nullptr;
    // If the key cannot be opened, the serial list stays empty and no error is reported.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            // Both lengths are set again in each round because the call overwrites them with the
            // sizes it found.
            DWORD nameLength = 256;
            wchar_t data[256];
            // One character is held back for the terminator below. A full 510 bytes puts it at
            // data[255], the last element.
            DWORD dataBytes = sizeof data - sizeof(wchar_t);
            DWORD type = 0;
            const LONG status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                              reinterpret_cast<BYTE*>(data), &dataBytes);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS || type != REG_SZ) continue;
            // Registry strings may lack their null. COM3 stored without one takes 8 bytes, so
            // data[4] is cleared.
            data[dataBytes / sizeof(wchar_t)] = 0;
            SerialPortFinding s;
            // In this key the value's data is the port name, such as COM3, and the value's name is
            // the driver's device name.
            s.path = Utf16ToUtf8(reinterpret_cast<const char16_t*>(data));
            s.kind =
                Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(name), nameLength));
            // Whether a port may be opened shows only by opening it: --probe does.
            s.access.known = false;
            s.access.exists = true;
            f.serial.push_back(std::move(s));
        }
        RegCloseKey(key);
    }
    f.notLookedAt.push_back(
        "serial ports: who holds one open (a port in use fails to open; --probe shows it)");
    f.notLookedAt.push_back("USB printers: the USB port lists them when it connects (--probe)");
    f.notLookedAt.push_back("parallel ports and their drivers");
    return f;
}

}  // namespace prnctrl
