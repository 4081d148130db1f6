// prnctl doctor: why a printer does not connect, and what to do about it.
#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/doctor_report.h"
#include "members/member_table.h"
#include "platform/system_probe.h"

namespace prnctrl::cli {

namespace {

struct DoctorArgs {
    bool probe = false;
    ProbeRoots roots;
};

// Where COMn and LPTn lead, as the device layer finds them.
std::string DevicePathOf(const Session& session, Transport t, uint8_t index) {
    const std::string name = DeviceName(t, index);
#ifdef _WIN32
    (void)session;
    return name;
#else
    // The chosen path comes first, labelled with where it came from (--serial, a variable, the
    // config file).
    if (const std::string* path = session.MappedPath(t, index)) {
        return *path + " (" + session.options().sources.path.from + ")";
    }
    if (const char* path = std::getenv(("PRNCTRL_" + name).c_str())) {
        return std::string(path) + " (PRNCTRL_" + name + ")";
    }
    if (index == 0) return "no device";
    return (t == Transport::Serial ? "/dev/ttyS" : "/dev/parport") + std::to_string(index - 1);
#endif
}

std::vector<DoctorSetting> Settings(Session& session) {
    CPrnCtrl& c = session.ctrl();
    uint32_t u32 = 0;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint8_t u8 = 0;
    std::vector<DoctorSetting> list;
    c.get_LPTPortIdx(u8);
    const uint8_t index = u8;
    list.push_back({"port index", std::to_string(index), index});
    list.push_back({DeviceName(Transport::Serial, index),
                    DevicePathOf(session, Transport::Serial, index),
                    {}});
    list.push_back({DeviceName(Transport::Parallel, index),
                    DevicePathOf(session, Transport::Parallel, index),
                    {}});
    c.get_baud(u32);
    list.push_back({"baud", std::to_string(u32), u32});
    c.get_Timeout(u32);
    list.push_back({"timeout", std::to_string(u32) + " ms", u32});
    c.get_LPTMode(u8);
    list.push_back({"parallel mode", u8 == members::kLptModeEcp ? "ECP" : "nibble", {}});
    c.get_ioMode(u8);
    list.push_back({"io mode", u8 == members::kIoModeDirect ? "direct" : "threaded", {}});
    c.get_VID(vid);
    c.get_PID(pid);
    list.push_back({"USB VID:PID", vid != 0 && pid != 0 ? Hex4(vid) + ":" + Hex4(pid) : "any", {}});
    return list;
}

// Each transport is tried with a session of its own, made from a copy of the options, so the
// context's session is not the one being connected.
std::vector<DoctorProbe> Probe(const PrnctlOptions& options, std::ostream& err) {
    std::vector<DoctorProbe> probes;
    std::vector<Transport> transports = {Transport::Serial, Transport::Parallel, Transport::Usb};
    // With None or Any all three are tried; a chosen transport is the only one tried.
    if (options.transport != Transport::None && options.transport != Transport::Any) {
        transports = {options.transport};
    }
    for (Transport t : transports) {
        PrnctlOptions o = options;
        o.transport = t;
        // A device path belongs to the transport it was given with and must not be handed to
        // another one.
        if (t != options.transport) o.devicePath.clear();
        DoctorProbe p;
        p.transport = t == Transport::Serial     ? "serial"
                      : t == Transport::Parallel ? "parallel"
                                                 : "USB";
        // A probe answers no file dialog: it asks nothing.
        std::istringstream none;
        // Lives for one round of the loop, so it is destroyed before the next transport is tried.
        // o and none are declared before it and therefore outlast it.
        Session session(o, err, none, false);
        // A failure here becomes the line of this probe, and the remaining transports still get
        // their turn.
        if (!session.Prepare()) {
            p.line = "the settings cannot be carried out";
        } else {
            p.answered = session.Connect(p.line) != 0;
        }
        probes.push_back(std::move(p));
    }
    return probes;
}

}  // namespace

CommandRun AddDoctorCommand(CLI::App& app) {
    auto args = std::make_shared<DoctorArgs>();
    app.add_flag("--probe", args->probe,
                 "also connect once per transport (serial, parallel, USB;\n"
                 "only the one chosen, if any) and show the answer");
    app.add_option("--dev", args->roots.dev, "look for device nodes here (default /dev)")
        ->type_name("DIR");
    app.add_option("--proc", args->roots.proc, "look for processes here (default /proc)")
        ->type_name("DIR");
    app.add_option("--sys", args->roots.sys, "look for kernel objects here (default /sys)")
        ->type_name("DIR");
    app.description(
        "Looks at what stands between prnctl and a printer: the serial ports and whether\n"
        "you may open them (and which group would let you), the processes holding them,\n"
        "programs known to grab serial adapters (ModemManager, brltty), the USB printers\n"
        "with their device nodes and drivers, the parallel ports and the ppdev module, and\n"
        "the settings prnctl would connect with. Each finding marked !! comes with what to\n"
        "do. Reads only; nothing is opened unless --probe is given. Exits with 0 when a\n"
        "printer answered or nothing is wrong, 1 otherwise (also when every probe failed).");
    return [args](CommandContext& ctx) {
        Session* session = ctx.session();
        if (session == nullptr) return 2;
        DoctorInput input;
        input.findings = ProbeSystem(args->roots, ListUsbPrinters);
        input.settings = Settings(*session);
        if (args->probe) input.probes = Probe(ctx.options, ctx.err);
        return WriteDoctorReport(input, ctx.options.json, ctx.out);
    };
}

}  // namespace prnctrl::cli
