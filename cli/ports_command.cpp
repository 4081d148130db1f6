// prnctl ports: every candidate printer on every transport, as the system sees it.
#include <memory>
#include <ostream>

#include "cli/commands.h"
#include "cli/ports_report.h"
#include "platform/platform.h"
#include "platform/system_probe.h"
#include "platform/usb_printers.h"

namespace prnctrl::cli {

CommandRun AddPortsCommand(CLI::App& app) {
    // Shared with the returned function, which runs after this one has returned; the options store
    // into the same object. An option that is not given leaves the field as ProbeRoots sets it.
    auto roots = std::make_shared<ProbeRoots>();
    app.add_option("--dev", roots->dev, "look for device nodes here (default /dev)")
        ->type_name("DIR");
    app.add_option("--proc", roots->proc, "look for processes here (default /proc)")
        ->type_name("DIR");
    app.add_option("--sys", roots->sys, "look for kernel objects here (default /sys)")
        ->type_name("DIR");
    app.description(
        "Lists every printer prnctl could reach, each with the option that picks it: the\n"
        "USB printers as the control's own search lists them (identifiers, serial number,\n"
        "where on the bus, the device node and the driver bound), the serial ports (with\n"
        "the USB adapter's identifiers and serial number, and who holds the port open),\n"
        "and the parallel ports. Several printers of the same identifiers are told apart\n"
        "by --usb VID:PID:SERIAL. Reads only: nothing is opened. With --json one object:\n"
        "{\"usb\": [{vid, pid, serial, location, path, link, node, driver, option}],\n"
        " \"serial\": [{path, kind, usb_vid, usb_pid, usb_serial, holders, option}],\n"
        " \"parallel\": [{path, holders, option}], \"not_looked_at\": [...]}.");
    return [roots](CommandContext& ctx) {
        PortsInput input;
        // The directories chosen by --dev, --proc and --sys are handed to this probe only.
        input.findings = ProbeSystem(*roots, ListUsbPrinters);
        // The control's own list takes no roots, so it stays the same whatever directories were
        // given. The two views are kept apart here, and WritePortsReport joins them by location.
        input.usb = SystemPlatform().usb.List();
        // The report's result becomes the exit code. It is 0 in both forms, even when no printer
        // or port was found.
        return WritePortsReport(input, ctx.options.json, ctx.out);
    };
}

}  // namespace prnctrl::cli
