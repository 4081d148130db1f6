#include "host/printer_choice.h"

#include <cctype>

#include "members/member_table.h"
#include "members/member_values.h"
#include "platform/hex_digit.h"

namespace prnctrl::host {

namespace {

// One to four hexadecimal digits.
std::optional<uint16_t> ParseHex16(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    uint16_t value = 0;
    for (char c : text) {
        const int digit = HexValue(static_cast<unsigned char>(c));
        if (digit < 0) return std::nullopt;
        value = static_cast<uint16_t>(value * 16 + digit);
    }
    return value;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
        if (std::toupper(static_cast<unsigned char>(text[k])) != prefix[k]) return false;
    }
    return true;
}

}  // namespace

std::optional<uint32_t> PrinterChoice::PortType() const {
    switch (transport) {
        case Transport::Any:
            return members::kConnectUsbThenLpt1;
        case Transport::Serial:
            return members::kConnectSerial;
        case Transport::Parallel:
            return members::kConnectParallel;
        case Transport::Usb:
            return members::kConnectUsb;
        case Transport::None:
            break;
    }
    return std::nullopt;
}

std::optional<UsbIds> ParseUsbIds(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::optional<uint16_t> vid = ParseHex16(text.substr(0, colon));
    const std::optional<uint16_t> pid = ParseHex16(text.substr(colon + 1));
    if (!vid || !pid) return std::nullopt;
    return UsbIds{*vid, *pid};
}

std::optional<UsbChoice> ParseUsbChoice(std::string_view text) {
    const size_t first = text.find(':');
    const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    const std::optional<UsbIds> ids = ParseUsbIds(text.substr(0, second));
    if (!ids) return std::nullopt;
    UsbChoice choice{*ids, std::nullopt};
    if (second == std::string_view::npos) return choice;
    const std::string_view serial = text.substr(second + 1);
    if (serial.empty() || serial.size() > 126) return std::nullopt;
    for (char c : serial) {
        if (c <= ' ' || c > '~') return std::nullopt;
    }
    choice.serial = std::string(serial);
    return choice;
}

Transport ParseSimKind(std::string_view kind) {
    if (kind == "serial") return Transport::Serial;
    if (kind == "parallel") return Transport::Parallel;
    if (kind == "usb") return Transport::Usb;
    return Transport::None;
}

bool CanChoose(Transport chosen, Transport next) {
    return chosen == Transport::None || chosen == Transport::Any || chosen == next;
}

ChoiceFault CheckChoice(const PrinterChoice& choice) {
    if (!choice.sim) return ChoiceFault::None;
    if (!choice.devicePath.empty()) return ChoiceFault::SimWithDevicePath;
    if (choice.vid || choice.pid || choice.usbSerial) return ChoiceFault::SimWithUsbIds;
    return ChoiceFault::None;
}

std::optional<uint8_t> PortNumberOf(std::string_view name, Transport t) {
    if (t != Transport::Serial && t != Transport::Parallel) return std::nullopt;
    if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    if (name.size() <= 3 || !StartsWithIgnoringCase(name, t == Transport::Serial ? "COM" : "LPT"))
        return std::nullopt;
    const members::Parsed<int64_t> n = members::ParseNumber(name.substr(3), members::ArgKind::U8);
    if (!n.value || *n.value == 0) return std::nullopt;
    return static_cast<uint8_t>(*n.value);
}

std::string DeviceName(Transport t, uint8_t number) {
    return (t == Transport::Serial ? "COM" : "LPT") + std::to_string(number);
}

}  // namespace prnctrl::host
