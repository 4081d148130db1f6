#include "host/printer_defaults.h"

#include <cstdio>

#include "members/member_values.h"

namespace prnctrl::host {

namespace {

constexpr int kMaxPortNumber = 255;
constexpr uint32_t kBuiltInBaud = 9600;
constexpr uint32_t kBuiltInTimeout = 5000;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::optional<uint32_t> Number(std::string_view text) {
    const members::Parsed<int64_t> n = members::ParseNumber(text, members::ArgKind::U32);
    if (!n.value) return std::nullopt;
    return static_cast<uint32_t>(*n.value);
}

}  // namespace

std::string_view TransportName(Transport t, bool sim) {
    switch (t) {
        case Transport::Serial:
            return "serial";
        case Transport::Parallel:
            return "parallel";
        case Transport::Usb:
            return "usb";
        case Transport::Any:
            return sim ? "sim" : "any";
        case Transport::None:
            break;
    }
    return "none";
}

PrinterDefaults ParseDefaults(std::string_view text, std::string file) {
    PrinterDefaults d;
    d.file = std::move(file);
    d.fileRead = true;
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (const size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = Trim(line);
        if (line.empty()) continue;
        const std::string at = "line " + std::to_string(number);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            d.errors.push_back(at + ": expected KEY = VALUE");
            continue;
        }
        const std::string key(Trim(line.substr(0, eq)));
        const std::string_view value = Trim(line.substr(eq + 1));
        const auto bad = [&](const std::string& why) {
            d.errors.push_back(at + ": " + key + " = '" + std::string(value) + "': " + why);
        };
        if (key == "transport") {
            if (value == "sim") {
                d.sim = true;
                d.transport = Transport::Any;
            } else if (const Transport t = ParseSimKind(value); t != Transport::None) {
                d.transport = t;
            } else {
                bad("expected serial, parallel, usb or sim");
                continue;
            }
        } else if (key == "path") {
            if (value.empty()) {
                bad("expected a device path");
                continue;
            }
            d.path = std::string(value);
        } else if (key == "usb") {
            const std::optional<UsbChoice> usb = ParseUsbChoice(value);
            if (!usb) {
                bad("expected VID:PID or VID:PID:SERIAL, in hexadecimal");
                continue;
            }
            d.usb = usb->ids;
            d.usbSerial = usb->serial;
        } else if (key == "baud" || key == "timeout") {
            const std::optional<uint32_t> n = Number(value);
            if (!n) {
                bad("expected a number");
                continue;
            }
            (key == "baud" ? d.baud : d.timeout) = *n;
        } else {
            d.errors.push_back(at + ": '" + key +
                               "' is no setting (transport, path, usb, baud, timeout)");
            continue;
        }
        d.where[key] = "config file " + at;
    }
    return d;
}

std::string DefaultsFile(const EnvReader& env) {
#ifdef _WIN32
    if (const char* appData = env("APPDATA"); appData != nullptr && *appData != '\0')
        return std::string(appData) + "\\prnctrl\\prnctl.conf";
    return "";
#else
    if (const char* xdg = env("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        return std::string(xdg) + "/prnctrl/prnctl.conf";
    if (const char* home = env("HOME"); home != nullptr && *home != '\0')
        return std::string(home) + "/.config/prnctrl/prnctl.conf";
    return "";
#endif
}

std::optional<EnvPrinter> PrinterFromEnvironment(const EnvReader& env) {
    for (const Transport t : {Transport::Serial, Transport::Parallel}) {
        for (int n = 1; n <= kMaxPortNumber; ++n) {
            const std::string name =
                std::string("PRNCTRL_") + DeviceName(t, static_cast<uint8_t>(n));
            const char* path = env(name.c_str());
            if (path != nullptr && *path != '\0') return EnvPrinter{t, path, name};
        }
    }
    return std::nullopt;
}

ChoiceSources ApplyDefaults(PrinterChoice& choice, const std::string& given,
                            const std::optional<EnvPrinter>& env, const PrinterDefaults& file) {
    ChoiceSources s;
    const auto fileSays = [&](const char* key) {
        const auto it = file.where.find(key);
        return it == file.where.end() ? std::string() : it->second;
    };
    if (choice.transport != Transport::None) {
        s.transport = {std::string(TransportName(choice.transport, choice.sim)), "command line"};
        if (!choice.devicePath.empty()) s.path = {choice.devicePath, given};
    } else if (env) {
        choice.transport = env->transport;
        choice.devicePath = env->path;
        s.transport = {std::string(TransportName(env->transport, false)), env->variable};
        s.path = {env->path, env->variable};
    } else if (file.transport) {
        choice.transport = *file.transport;
        choice.sim = file.sim;
        s.transport = {std::string(TransportName(choice.transport, choice.sim)),
                       fileSays("transport")};
        const bool device =
            choice.transport == Transport::Serial || choice.transport == Transport::Parallel;
        if (device && file.path) {
            choice.devicePath = *file.path;
            s.path = {*file.path, fileSays("path")};
        }
        if (choice.transport == Transport::Usb && file.usb) {
            choice.vid = file.usb->vid;
            choice.pid = file.usb->pid;
            choice.usbSerial = file.usbSerial;
            char ids[16];
            std::snprintf(ids, sizeof ids, "%04x:%04x", file.usb->vid, file.usb->pid);
            s.path = {ids + (file.usbSerial ? ":" + *file.usbSerial : std::string()),
                      fileSays("usb")};
        }
    } else {
        s.transport = {"none", "nothing chosen"};
    }
    if (s.path.from.empty()) s.path = {"", "none"};
    if (!choice.baud && file.baud) {
        choice.baud = file.baud;
        s.baud = {std::to_string(*file.baud), fileSays("baud")};
    } else {
        s.baud = choice.baud ? ValueSource{std::to_string(*choice.baud), "--baud"}
                             : ValueSource{std::to_string(kBuiltInBaud), "built in"};
    }
    if (!choice.timeout && file.timeout) {
        choice.timeout = file.timeout;
        s.timeout = {std::to_string(*file.timeout), fileSays("timeout")};
    } else {
        s.timeout = choice.timeout ? ValueSource{std::to_string(*choice.timeout), "--timeout"}
                                   : ValueSource{std::to_string(kBuiltInTimeout), "built in"};
    }
    return s;
}

}  // namespace prnctrl::host
