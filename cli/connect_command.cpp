// prnctl connect and prnctl status: whether a printer answers on the chosen transport.
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "cli/commands.h"
#include "members/member_table.h"

namespace prnctrl::cli {

namespace {

// {"connected": true, "result": 3, "over": "serial", "says": "connected over ..."}: Connect's
// result, the transport it names, and prnctl's line.
nlohmann::json ConnectJson(uint8_t result, const std::string& line) {
    const char* over = result == members::kConnectResultUsb        ? "usb"
                       : result == members::kConnectResultParallel ? "parallel"
                       : result == members::kConnectResultSerial   ? "serial"
                                                                   : nullptr;
    return {{"connected", result != members::kConnectResultNone},
            {"result", result},
            {"over", over ? nlohmann::json(over) : nlohmann::json(nullptr)},
            {"says", line}};
}

// The properties status shows.
struct StatusValues {
    uint8_t isConnected = 0;
    uint32_t timeout = 0;
    uint8_t portIndex = 0;
    uint8_t lptMode = 0;
    uint32_t baud = 0;
    uint8_t ioMode = 0;
    uint8_t initDevice = 0;
    uint8_t exitRestart = 0;
    uint16_t vid = 0;
    uint16_t pid = 0;
};

StatusValues ReadStatus(CPrnCtrl& c) {
    StatusValues v;
    c.get_isConnected(v.isConnected);
    c.get_Timeout(v.timeout);
    c.get_LPTPortIdx(v.portIndex);
    c.get_LPTMode(v.lptMode);
    c.get_baud(v.baud);
    c.get_ioMode(v.ioMode);
    c.get_initDevice(v.initDevice);
    c.get_exitRestart(v.exitRestart);
    c.get_VID(v.vid);
    c.get_PID(v.pid);
    return v;
}

}  // namespace

CommandRun AddConnectCommand(CLI::App& app) {
    app.description(
        "Connects over the chosen transport (--sim, --serial, --parallel or --usb) and\n"
        "says how, for instance:\n"
        "  connected over serial (COM1 = /dev/pts/3) at 38400 baud\n"
        "A serial printer that does not answer at the baud setting gets a second try at\n"
        "38400 baud. Exits with 1 when no printer answered. With --json one object:\n"
        "{\"connected\": BOOL, \"result\": N, \"over\": \"serial\"|\"parallel\"|\"usb\"|null,\n"
        " \"says\": LINE}, N being Connect's result (0 none, 1 USB, 2 parallel, 3 serial).");
    return [](CommandContext& ctx) {
        if (ctx.options.transport == Transport::None) {
            throw BadArgument(
                "connect needs a transport: --sim, --serial PATH, --parallel PATH or --usb "
                "[VID:PID]");
        }
        Session* session = ctx.session();
        if (session == nullptr) return 2;
        std::string line;
        const uint8_t result = session->Connect(line);
        if (ctx.options.json) {
            ctx.out << ConnectJson(result, line).dump() << "\n";
        } else {
            ctx.out << line << "\n";
        }
        return result != 0 ? 0 : 1;
    };
}

CommandRun AddStatusCommand(CLI::App& app) {
    app.description(
        "Prints the settings and, when a transport is chosen, whether a printer answers\n"
        "on it (connecting as connect does). With --json one object: \"printer\" as\n"
        "connect --json gives it (null without a transport), then each property by its\n"
        "name with its value as a number.");
    return [](CommandContext& ctx) {
        Session* session = ctx.session();
        if (session == nullptr) return 2;
        std::optional<nlohmann::json> printer;
        std::string line;
        if (ctx.options.transport != Transport::None) {
            printer = ConnectJson(session->Connect(line), line);
        } else {
            line = "not looked for (choose --sim, --serial, --parallel or --usb)";
        }
        const StatusValues v = ReadStatus(session->ctrl());
        if (ctx.options.json) {
            nlohmann::json j = {{"printer", printer ? *printer : nlohmann::json(nullptr)},
                                {"isConnected", v.isConnected},
                                {"Timeout", v.timeout},
                                {"LPTPortIdx", v.portIndex},
                                {"LPTMode", v.lptMode},
                                {"baud", v.baud},
                                {"ioMode", v.ioMode},
                                {"initDevice", v.initDevice},
                                {"exitRestart", v.exitRestart},
                                {"VID", v.vid},
                                {"PID", v.pid}};
            ctx.out << j.dump() << "\n";
            return 0;
        }
        std::ostream& out = ctx.out;
        out << "printer      " << line << "\n";
        out << "isConnected  " << int{v.isConnected} << "\n";
        out << "Timeout      " << v.timeout << " ms\n";
        out << "LPTPortIdx   " << int{v.portIndex} << "\n";
        out << "LPTMode      " << int{v.lptMode}
            << (v.lptMode == members::kLptModeEcp ? " (ECP)" : " (nibble)") << "\n";
        out << "baud         " << v.baud << "\n";
        out << "ioMode       " << int{v.ioMode}
            << (v.ioMode == members::kIoModeDirect ? " (direct)" : " (threaded)") << "\n";
        out << "initDevice   " << int{v.initDevice} << "\n";
        out << "exitRestart  " << int{v.exitRestart} << "\n";
        out << "VID          0x" << Hex4(v.vid) << "\n";
        out << "PID          0x" << Hex4(v.pid) << "\n";
        return 0;
    };
}

}  // namespace prnctrl::cli
