#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace prnctrl::host {

// Where the printer is.
enum class Transport : uint8_t {
    None,      // nothing chosen: calls still run, and Connect tries whatever its port type names
    Any,       // the simulated printers alone: USB, then LPT1, as Connect(0)
    Serial,    // the serial port COMn
    Parallel,  // the parallel port LPTn
    Usb,
};

// The printer a front end works with, and how: prnctl's options (--sim, --serial PATH, --usb
// VID:PID...), the Python module's arguments (sim=, serial=, usb=...).
struct PrinterChoice {
    // The built-in simulated printers (one on USB, on LPT1 and on COM1) in place of the system's
    // devices.
    bool sim = false;
    Transport transport = Transport::None;
    // The device that the port index names on a Serial or Parallel transport (COM1 is
    // /dev/ttyUSB0); on Windows the port's own name (COM3).
    std::string devicePath;
    // The USB identifiers to ask for; a USB printer of any identifiers without them.
    std::optional<uint16_t> vid;
    std::optional<uint16_t> pid;
    // The serial number of the USB printer to take, among several of the same identifiers.
    std::optional<std::string> usbSerial;
    std::optional<uint32_t> baud;
    std::optional<uint32_t> timeout;
    bool threaded = false;  // ioMode = 0: ports open in threaded mode
    // The log file openLogFile opens first (UTF-8); it is saved and closed when the session
    // closes.
    std::optional<std::string> log;

    // Connect's port type for the transport: 0 for Any, 1 serial, 2 parallel, 3 USB; none for
    // None.
    std::optional<uint32_t> PortType() const;
};

// The vendor and the product identifier of "1a2b:0c3d", each one to four hexadecimal digits;
// none for any other text.
struct UsbIds {
    uint16_t vid = 0;
    uint16_t pid = 0;
};
std::optional<UsbIds> ParseUsbIds(std::string_view text);

// "1a2b:0c3d" or "1a2b:0c3d:SERIAL": the identifiers and the serial number (printable ASCII, no
// blank, at most 126 characters: a USB string descriptor's length); none for any other text.
struct UsbChoice {
    UsbIds ids;
    std::optional<std::string> serial;
};
std::optional<UsbChoice> ParseUsbChoice(std::string_view text);

// The transport of the simulated printer that "serial", "parallel" or "usb" names; None for
// another word.
Transport ParseSimKind(std::string_view kind);

// Whether next may be chosen over the transport chosen so far: when there was none, when it is
// the same again, or when it narrows Any (the simulated printers) to one of them.
bool CanChoose(Transport chosen, Transport next);

// What no front end takes: the simulated printers bring their own devices, so a device path or
// USB identifiers beside them name nothing.
enum class ChoiceFault : uint8_t { None, SimWithDevicePath, SimWithUsbIds };
ChoiceFault CheckChoice(const PrinterChoice& choice);

// The port number that a Windows port name gives on transport t (Serial: "COM3", "\\.\COM12",
// "com4:"; Parallel: "LPT2"), 1 to 255; none for any other text.
std::optional<uint8_t> PortNumberOf(std::string_view name, Transport t);

// "COM1", "LPT2": the port of transport t (Serial or Parallel) with that number.
std::string DeviceName(Transport t, uint8_t number);

}  // namespace prnctrl::host
