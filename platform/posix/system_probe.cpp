// A look at the serial, USB and parallel ports of a Linux machine through /dev, /proc and /sys.
#include "platform/system_probe.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#ifdef PRNCTRL_HAVE_LIBUSB
#include "platform/posix/usb_common.h"
#endif

namespace prnctrl {

namespace {

namespace fs = std::filesystem;

// Programs that open serial ports that are not theirs: ModemManager probes every new tty with AT
// commands, brltty takes USB-serial adapters whose chip a braille display also uses.
constexpr std::array<std::string_view, 2> kGrabbers = {"ModemManager", "brltty"};
// Tried in this order, which is also the order of the serial ports in the findings. Nodes wants
// digits right after the prefix, so "ttyS" does not pick up a name such as ttySAC0.
constexpr std::array<std::string_view, 3> kSerialPrefixes = {"ttyUSB", "ttyACM", "ttyS"};

// Empty when the file is missing, unreadable or starts with a blank line; callers take all of
// these as "not there". The line break is dropped, so a value can be compared or parsed as it
// stands.
std::string FirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// An entry that is missing or does not fit the buffer gives the number as text. The name found
// points into the buffer and is copied into the returned string before the buffer goes.
std::string GroupName(gid_t gid) {
    std::array<char, 4096> buffer{};
    group g{};
    group* found = nullptr;
    if (getgrgid_r(gid, &g, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->gr_name;
    }
    return std::to_string(gid);
}

// The letters run from the owner's read bit (8) down to the others' execute bit (0): a character
// device of mode 0660 gives "crw-rw----".
std::string ModeText(mode_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
    const char* letters = "rwxrwxrwx";
    for (int bit = 8; bit >= 0; --bit) text += (mode & (1u << bit)) ? letters[8 - bit] : '-';
    return text;
}

// Works out from the mode bits whether the user could both read and write the node, without
// opening it, since opening a port can disturb it. A node that stat cannot reach comes back with
// the defaults.
NodeAccess Access(const fs::path& node, const ProbeRoots& roots) {
    NodeAccess a;
    struct stat st {};
    if (stat(node.c_str(), &st) != 0) return a;
    a.exists = true;
    a.mode = ModeText(st.st_mode);
    const uint32_t uid = roots.uid.value_or(geteuid());
    std::vector<uint32_t> gids = roots.gids;
    // A uid given in roots stands for another user, judged by the given groups alone. Otherwise
    // the process's own groups are added; the effective one separately, because getgroups need not
    // include it.
    if (!roots.uid) {
        gids.push_back(getegid());
        const int n = getgroups(0, nullptr);
        if (n > 0) {
            std::vector<gid_t> list(static_cast<size_t>(n));
            const int got = getgroups(n, list.data());
            for (int i = 0; i < got; ++i) gids.push_back(list[static_cast<size_t>(i)]);
        }
    }
    constexpr mode_t kUserRw = S_IRUSR | S_IWUSR;
    constexpr mode_t kGroupRw = S_IRGRP | S_IWGRP;
    constexpr mode_t kOtherRw = S_IROTH | S_IWOTH;
    const bool inGroup = std::find(gids.begin(), gids.end(), st.st_gid) != gids.end();
    // The first class that fits decides, as in the kernel, with no falling through: a group member
    // facing mode 0606 is refused although others are let in. Read without write does not count as
    // allowed.
    if (uid == 0) {
        a.allowed = true;
    } else if (uid == st.st_uid) {
        a.allowed = (st.st_mode & kUserRw) == kUserRw;
    } else if (inGroup) {
        a.allowed = (st.st_mode & kGroupRw) == kGroupRw;
    } else {
        a.allowed = (st.st_mode & kOtherRw) == kOtherRw;
    }
    // The owner is judged by the owner's bits alone: joining the group would not help.
    if (!a.allowed && uid != st.st_uid && !inGroup && (st.st_mode & kGroupRw) == kGroupRw) {
        // Named only where joining the group would help: mode 0660 gives the group's name, mode
        // 0600 none.
        a.group = GroupName(st.st_gid);
    }
    return a;
}

bool IsNumber(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct ProcessFds {
    ProcessInfo process;
    std::vector<std::string> targets;
};

// Every process with the targets of its descriptors (none where the system does not let us
// look, as for other users' processes without root).
std::vector<ProcessFds> Processes(const ProbeRoots& roots) {
    std::vector<ProcessFds> list;
    std::error_code ec;
    // With an error code, a folder that cannot be opened yields no entries instead of throwing;
    // the same holds for each fd folder below.
    for (const fs::directory_entry& e : fs::directory_iterator(roots.proc, ec)) {
        const std::string name = e.path().filename().string();
        if (!IsNumber(name)) continue;
        ProcessFds p;
        p.process.pid = static_cast<uint32_t>(std::stoul(name));
        p.process.name = FirstLine(e.path() / "comm");
        std::error_code fdError;
        for (const fs::directory_entry& fd : fs::directory_iterator(e.path() / "fd", fdError)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(fd.path(), linkError);
            // Sockets and pipes come through as text like "socket:[123]", which matches no device
            // path. A descriptor closed since the folder was listed is skipped.
            if (!linkError) p.targets.push_back(target.string());
        }
        list.push_back(std::move(p));
    }
    std::sort(list.begin(), list.end(), [](const ProcessFds& a, const ProcessFds& b) {
        return a.process.pid < b.process.pid;
    });
    return list;
}

// Compares whole link texts, so path must be the name the kernel reports, under /dev. A process
// with several descriptors on the port is listed once.
std::vector<ProcessInfo> Holders(const std::vector<ProcessFds>& processes,
                                 const std::string& path) {
    std::vector<ProcessInfo> holders;
    for (const ProcessFds& p : processes) {
        if (std::find(p.targets.begin(), p.targets.end(), path) != p.targets.end()) {
            holders.push_back(p.process);
        }
    }
    return holders;
}

// The node names under dev that start with prefix, in natural order (ttyS2 before ttyS10).
std::vector<std::string> Nodes(const ProbeRoots& roots, std::string_view prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(roots.dev, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            IsNumber(name.substr(prefix.size()))) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return std::stoul(a.substr(prefix.size())) < std::stoul(b.substr(prefix.size()));
    });
    return names;
}

std::string SerialKind(std::string_view prefix) {
    if (prefix == "ttyUSB") return "USB serial adapter";
    if (prefix == "ttyACM") return "USB modem (CDC ACM)";
    return "UART";
}

// Nothing is returned when neither source can be read, which differs from false. A readable
// modules list settles the answer, and sysfs is not asked then.
std::optional<bool> ModuleLoaded(const ProbeRoots& roots, const std::string& module) {
    std::ifstream modules(fs::path(roots.proc) / "modules");
    if (modules) {
        std::string line;
        while (std::getline(modules, line)) {
            // Each line starts with the module's name and a space. Comparing the space too keeps
            // "lp" from matching a line that starts with "lpc_ich ".
            if (line.compare(0, module.size() + 1, module + " ") == 0) return true;
        }
        return false;
    }
    std::error_code ec;
    if (fs::exists(fs::path(roots.sys) / "module", ec)) {
        return fs::exists(fs::path(roots.sys) / "module" / module, ec);
    }
    return std::nullopt;
}

// The USB device a tty hangs from: the first folder above the tty's device that holds the
// device's identifiers (a USB serial adapter's port sits two levels below it, a modem's
// interface one).
void UsbDeviceOfTty(const fs::path& sys, const std::string& name, SerialPortFinding& s) {
    std::error_code ec;
    // The class entry is a symbolic link; it must be resolved first, so that parent_path climbs
    // the real device tree. A tty without a device link leaves s unchanged.
    fs::path at = fs::canonical(sys / "class" / "tty" / name / "device", ec);
    if (ec) return;
    // Looks at the device and up to three parents. For .../1-1/1-1:1.0/ttyUSB0 the third look, at
    // 1-1, finds the identifiers; stopping there keeps the hub above from being taken instead.
    for (int up = 0; up < 4 && !at.empty(); ++up, at = at.parent_path()) {
        const std::string vid = FirstLine(at / "idVendor");
        const std::string pid = FirstLine(at / "idProduct");
        if (vid.empty() || pid.empty()) continue;
        char* end = nullptr;
        const unsigned long v = std::strtoul(vid.c_str(), &end, 16);
        // The whole line must be hexadecimal and fit 16 bits. Both numbers are checked before
        // either is stored, so s never gets one without the other.
        if (*end != '\0' || v > 0xFFFF) return;
        const unsigned long p = std::strtoul(pid.c_str(), &end, 16);
        if (*end != '\0' || p > 0xFFFF) return;
        s.usbVid = static_cast<uint16_t>(v);
        s.usbPid = static_cast<uint16_t>(p);
        s.usbSerial = FirstLine(at / "serial");
        return;
    }
}

}  // namespace

std::vector<UsbInterfaceId> ListUsbPrinters() {
    std::vector<UsbInterfaceId> list;
#ifdef PRNCTRL_HAVE_LIBUSB
    for (const UsbPrinterInterface& p : ListUsbPrinterInterfaces()) {
        list.push_back(UsbInterfaceId{FormatLocation(p.location), p.vendorId, p.productId});
    }
#endif
    return list;
}

// The processes are read once and serve every port and the grabber check. Files are looked up
// under roots, while the reported paths always begin with /dev/.
SystemFindings ProbeSystem(const ProbeRoots& roots, const UsbLister& usb) {
    SystemFindings f;
    const std::vector<ProcessFds> processes = Processes(roots);
    const fs::path dev(roots.dev);
    const fs::path sys(roots.sys);

    for (std::string_view prefix : kSerialPrefixes) {
        for (const std::string& name : Nodes(roots, prefix)) {
            // Most ttyS lines are placeholders the kernel makes whether a UART is there or not;
            // it marks those as of type 0.
            if (prefix == "ttyS" && FirstLine(sys / "class" / "tty" / name / "type") == "0") {
                continue;
            }
            SerialPortFinding s;
            s.path = "/dev/" + name;
            s.kind = SerialKind(prefix);
            s.access = Access(dev / name, roots);
            s.holders = Holders(processes, s.path);
            UsbDeviceOfTty(sys, name, s);
            f.serial.push_back(std::move(s));
        }
    }

    if (usb) {
        for (const UsbInterfaceId& id : usb()) {
            UsbPrinterFinding u;
            u.location = id.location;
            u.vid = id.vid;
            u.pid = id.pid;
            const fs::path interface = sys / "bus" / "usb" / "devices" / id.location;
            // For "1-1.4:1.0" the device folder is "1-1.4", which holds the bus and device
            // numbers; the driver link belongs to the interface folder. Without a colon, substr
            // keeps the whole text.
            const fs::path device =
                sys / "bus" / "usb" / "devices" / id.location.substr(0, id.location.find(':'));
            const std::string bus = FirstLine(device / "busnum");
            const std::string address = FirstLine(device / "devnum");
            if (IsNumber(bus) && IsNumber(address)) {
                char node[32];
                // The node names are padded to three digits: bus 1, address 12 gives
                // bus/usb/001/012.
                std::snprintf(node, sizeof node, "bus/usb/%03lu/%03lu", std::stoul(bus),
                              std::stoul(address));
                u.node = std::string("/dev/") + node;
                u.access = Access(dev / node, roots);
            }
            std::error_code ec;
            // The last part of the link's target is the driver's name, such as usblp. With no
            // driver bound there is no link, and the field keeps its default.
            const fs::path driver = fs::read_symlink(interface / "driver", ec);
            if (!ec) u.driver = driver.filename().string();
            f.usb.push_back(std::move(u));
        }
    }
#ifndef PRNCTRL_HAVE_LIBUSB
    f.notLookedAt.push_back("USB printers: this build has no libusb");
#endif

    for (const std::string& name : Nodes(roots, "parport")) {
        ParallelPortFinding p;
        p.path = "/dev/" + name;
        p.access = Access(dev / name, roots);
        p.holders = Holders(processes, p.path);
        f.parallel.push_back(std::move(p));
    }
    // ppdev is the module that provides the parport nodes, so its state helps explain an empty
    // list above.
    f.ppdevLoaded = ModuleLoaded(roots, "ppdev");
    f.lpLoaded = ModuleLoaded(roots, "lp");

    for (const ProcessFds& p : processes) {
        // Matches the exact name from comm, which the kernel cuts to 15 characters: a longer name
        // added to kGrabbers would have to be cut likewise.
        if (std::find(kGrabbers.begin(), kGrabbers.end(), p.process.name) != kGrabbers.end()) {
            f.grabbers.push_back(p.process);
        }
    }
    return f;
}

}  // namespace prnctrl
