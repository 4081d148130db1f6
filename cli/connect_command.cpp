// prnctl connect and prnctl status: whether a printer answers on the chosen transport.
#include <ostream>

#include "cli/commands.h"
#include "members/member_table.h"

namespace prnctrl::cli {

CommandRun AddConnectCommand(CLI::App& app) {
    app.description(
        "Connects over the chosen transport (--sim, --serial, --parallel or --usb) and\n"
        "says how, for instance:\n"
        "  connected over serial (COM1 = /dev/pts/3) at 38400 baud\n"
        "A serial printer that does not answer at the baud setting gets a second try at\n"
        "38400 baud. Exits with 1 when no printer answered.");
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
        ctx.out << line << "\n";
        return result != 0 ? 0 : 1;
    };
}

CommandRun AddStatusCommand(CLI::App& app) {
    app.description(
        "Prints the settings and, when a transport is chosen, whether a printer answers\n"
        "on it (connecting as connect does).");
    return [](CommandContext& ctx) {
        Session* session = ctx.session();
        if (session == nullptr) return 2;
        std::ostream& out = ctx.out;
        CPrnCtrl& c = session->ctrl();
        if (ctx.options.transport != Transport::None) {
            std::string line;
            session->Connect(line);
            out << "printer      " << line << "\n";
        } else {
            out << "printer      not looked for (choose --sim, --serial, --parallel or --usb)\n";
        }
        uint32_t u32 = 0;
        uint16_t u16 = 0;
        uint8_t u8 = 0;
        c.get_isConnected(u8);
        out << "isConnected  " << int{u8} << "\n";
        c.get_Timeout(u32);
        out << "Timeout      " << u32 << " ms\n";
        c.get_LPTPortIdx(u8);
        out << "LPTPortIdx   " << int{u8} << "\n";
        c.get_LPTMode(u8);
        out << "LPTMode      " << int{u8} << (u8 == members::kLptModeEcp ? " (ECP)" : " (nibble)")
            << "\n";
        c.get_baud(u32);
        out << "baud         " << u32 << "\n";
        c.get_ioMode(u8);
        out << "ioMode       " << int{u8}
            << (u8 == members::kIoModeDirect ? " (direct)" : " (threaded)") << "\n";
        c.get_initDevice(u8);
        out << "initDevice   " << int{u8} << "\n";
        c.get_exitRestart(u8);
        out << "exitRestart  " << int{u8} << "\n";
        c.get_VID(u16);
        out << "VID          0x" << Hex4(u16) << "\n";
        c.get_PID(u16);
        out << "PID          0x" << Hex4(u16) << "\n";
        return 0;
    };
}

}  // namespace prnctrl::cli
