/*
 * Checks two reports, the doctor's and the ports list, by their text, their JSON and the exit code
 * each returns. Some tests fill the report input by hand and call the writer directly, others run
 * the whole command through RunPrnctl. Between them stands a fixture that builds small dev, proc
 * and sys trees in a temporary folder, which ProbeSystem reads into the findings that both writers
 * take. The JSON is parsed again before it is compared, so a malformed document fails as well as a
 * wrong value. Tests that need file modes, symbolic links or the environment are left out on
 * Windows.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/doctor_report.h"
#include "cli/ports_report.h"
#include "cli/prnctl.h"
#include "platform/system_probe.h"
#include "tests/support/run_prnctl.h"
#include "tests/support/test_directory.h"

namespace prnctrl {
namespace {

namespace fs = std::filesystem;

// One input is changed step by step through this test: a usable port, then the same port with
// access unknown, then no port at all. The order of the steps matters, since each starts from what
// the last one left.
TEST(DoctorReport, NothingWrongOnAMachineWithAUsablePort) {
    cli::DoctorInput input;
    SerialPortFinding s;
    s.path = "/dev/ttyUSB0";
    s.kind = "USB serial adapter";
    s.access = {true, true, true, "", "crw-rw----"};
    input.findings.serial.push_back(s);
    std::ostringstream out;
    EXPECT_EQ(cli::WriteDoctorReport(input, false, out), 0);
    EXPECT_NE(out.str().find("nothing wrong found\n"), std::string::npos) << out.str();

    // Where the system is not asked (Windows) the port is listed, and no problem.
    input.findings.serial[0].access = NodeAccess{false, true, false, "", ""};
    // Here the JSON must give null for allowed, not false: a reader can then tell "not known" from
    // "refused". The exit code stays 0.
    std::ostringstream listed;
    EXPECT_EQ(cli::WriteDoctorReport(input, true, listed), 0);
    EXPECT_TRUE(nlohmann::json::parse(listed.str())["serial"][0]["access"]["allowed"].is_null());

    // With the only port gone, the serial, USB and parallel lists are all empty, and that alone
    // makes the exit code 1.
    input.findings.serial.clear();
    std::ostringstream none;
    EXPECT_EQ(cli::WriteDoctorReport(input, false, none), 1);
    EXPECT_NE(none.str().find("no serial port, USB printer or parallel port found"),
              std::string::npos);
}

// Probes that all failed are a problem however clean the machine looks: exit 1, and each failed
// probe named in the text's verdict and among the JSON findings.
TEST(DoctorReport, ProbesThatAllFailedAreAProblemInBothForms) {
    // This is the same usable port that gives exit code 0 when no probe has run, so the 1 expected
    // below can come only from the probes.
    cli::DoctorInput input;
    SerialPortFinding s;
    s.path = "/dev/ttyUSB0";
    s.kind = "USB serial adapter";
    s.access = {true, true, true, "", "crw-rw----"};
    input.findings.serial.push_back(s);
    for (const char* t : {"serial", "parallel", "USB"}) {
        // The second value is whether the probe was answered, the third the message that goes with
        // it.
        input.probes.push_back({t, false, std::string("no printer answered over ") + t});
    }
    std::ostringstream text;
    EXPECT_EQ(cli::WriteDoctorReport(input, false, text), 1);
    EXPECT_EQ(text.str().find("nothing wrong found"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("no printer answered (probed: serial, parallel, USB)\n"),
              std::string::npos)
        << text.str();

    std::ostringstream json;
    EXPECT_EQ(cli::WriteDoctorReport(input, true, json), 1);
    const nlohmann::json j = nlohmann::json::parse(json.str());
    EXPECT_EQ(j["exit_code"], 1);
    // Collects the subjects of the problem findings only. Comparing the whole vector also fixes
    // their order, which is that of the probes, and fails if any further problem is reported.
    std::vector<std::string> failed;
    for (const nlohmann::json& f : j["findings"]) {
        if (f["problem"] == true) failed.push_back(f["subject"]);
    }
    EXPECT_EQ(failed, (std::vector<std::string>{"probe serial", "probe parallel", "probe USB"}));

    // One probe that answered is enough.
    input.probes[1].answered = true;
    // Serial and USB are still unanswered at this point, yet the exit code drops to 0.
    std::ostringstream answered;
    EXPECT_EQ(cli::WriteDoctorReport(input, false, answered), 0);
}

// A process name (or a device's) can hold anything: on a terminal its control characters are
// shown escaped, and the JSON form takes bytes that are not UTF-8.
TEST(DoctorReport, NamesFromTheSystemAreShownEscaped) {
    cli::DoctorInput input;
    SerialPortFinding s;
    // Holds an escape sequence that sets a terminal's title, ended by the bell character 07.
    // Printed raw, it would act on the terminal instead of being read.
    s.path = "/dev/ttyS0\x1b]0;title\x07";
    s.kind = "UART";
    s.access = {true, true, true, "", "crw-rw----"};
    // The bytes C2 9B are the UTF-8 form of a control character that some terminals take as the
    // start of a sequence, and FF can never occur in UTF-8. The literal is split before "2J"
    // because a hex escape takes every hex digit that follows: joined, it would be read as \x9b2,
    // which does not fit in a char.
    s.holders.push_back({42,
                         "evil\x1b[31m\xc2\x9b"
                         "2J\xff"});
    input.findings.serial.push_back(s);
    input.findings.grabbers.push_back({7, "ModemManager\r"});
    std::ostringstream text;
    cli::WriteDoctorReport(input, false, text);
    const std::string out = text.str();
    for (char c : out) {
        // Where char is signed, bytes from 80 up are negative and would compare as less than 0x20,
        // so the value is made unsigned first.
        const auto b = static_cast<unsigned char>(c);
        EXPECT_TRUE(b >= 0x20 || c == '\n') << "control character " << int{b} << " in\n" << out;
    }
    // Both bytes of the two-byte control character must come out escaped. The loop above would let
    // them pass, since each is above 0x20.
    EXPECT_NE(out.find("evil\\x1B[31m\\xC2\\x9B2J"), std::string::npos) << out;
    EXPECT_NE(out.find("/dev/ttyS0\\x1B]0;title\\x07"), std::string::npos) << out;

    std::ostringstream json;
    // The JSON library throws by default when it writes a string that is not valid UTF-8, so the
    // FF byte in the holder's name is what puts this call to the test.
    ASSERT_NO_THROW(cli::WriteDoctorReport(input, true, json));
    EXPECT_TRUE(nlohmann::json::accept(json.str())) << json.str();
}

using Outcome = prnctrl::test::PrnctlOutcome;
using prnctrl::test::RunPrnctl;

TEST(PrnctlDoctor, ProbeConnectsOncePerTransport) {
    const Outcome r = RunPrnctl({"--sim", "doctor", "--probe"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    for (const char* part :
         {"   probe serial: connected over serial (COM1, simulated)",
          "   probe parallel: connected over parallel (LPT1, simulated)",
          "   probe USB: connected over USB (simulated)", "a printer answered\n"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
    // Naming one transport narrows the probing: the USB line must be there and the serial line
    // must not.
    const Outcome one = RunPrnctl({"--sim=usb", "--timeout", "100", "doctor", "--probe"});
    EXPECT_EQ(one.out.find("probe serial"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("probe USB: connected"), std::string::npos) << one.out;
}

#ifndef _WIN32
// A machine in a folder: /dev with a USB serial adapter only its group may open, a modem held by
// minicom, a UART placeholder and a real UART, a USB printer node with the wrong mode whose
// interface usblp holds, a parallel port without ppdev, and brltty running.
class FakeMachine : public ::testing::Test {
protected:
    // The folder's name joins the test's name, the process tag and this object's address, so that
    // tests running at the same time do not share a tree. Anything left under that name is removed
    // before the tree is built.
    FakeMachine() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               ("prnctrl_doctor_" + std::string(info->name()) + "_" + test::ProcessTag() + "_" +
                std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::remove_all(root);
        // The roots only redirect where the probe reads. The paths it reports still begin with
        // /dev, as the expectations in the tests show.
        roots.dev = (root / "dev").string();
        roots.proc = (root / "proc").string();
        roots.sys = (root / "sys").string();
        // These are plain files, not character devices, so their mode text begins with "-" where a
        // real device shows "c".
        Node("dev/ttyUSB0", 0660);
        Node("dev/ttyACM0", 0666);
        Node("dev/ttyS0", 0666);
        Node("dev/ttyS1", 0666);
        Node("dev/ttyS10", 0666);
        Node("dev/tty0", 0666);  // a console: no serial port
        // Type 0 makes ProbeSystem leave ttyS0 out, while type 4 keeps ttyS1. ttyS10 is given no
        // type file on purpose.
        File("sys/class/tty/ttyS0/type", "0\n");
        File("sys/class/tty/ttyS1/type", "4\n");
        Node("dev/bus/usb/001/004", 0664);
        // The bus and device numbers lead to the node: 1 and 4, each padded to three digits, give
        // dev/bus/usb/001/004.
        File("sys/bus/usb/devices/1-1.4/busnum", "1\n");
        File("sys/bus/usb/devices/1-1.4/devnum", "4\n");
        fs::create_directories(root / "sys/bus/usb/devices/1-1.4:1.0");
        // The link's target is never created in this tree, so the driver's name has to come from
        // the last part of the link's text, usblp.
        fs::create_symlink("../../../../bus/usb/drivers/usblp",
                           root / "sys/bus/usb/devices/1-1.4:1.0/driver");
        Node("dev/parport0", 0660);
        // ppdev appears here only as a user of parport and has no line of its own, so it must
        // count as not loaded. A plain search of the text for the name would get this wrong.
        File("proc/modules", "parport_pc 1 - Live\nparport 2 ppdev, Live\n");
        File("proc/1234/comm", "minicom\n");
        fs::create_directories(root / "proc/1234/fd");
        // A holder is found through its open file links. The target is written as /dev/ttyACM0,
        // without the temporary root, and so equals the path the report uses; the link to
        // /dev/pts/0 names no port and must add nothing.
        fs::create_symlink("/dev/ttyACM0", root / "proc/1234/fd/5");
        fs::create_symlink("/dev/pts/0", root / "proc/1234/fd/0");
        File("proc/900/comm", "brltty\n");
        // Entries of proc whose names are not numbers are not processes and have to be passed
        // over.
        File("proc/self/comm", "not a process number\n");
        roots.uid = 1000;  // owns nothing, in no group
    }
    // The error code overload is used because an exception leaving a destructor would end the
    // whole test program.
    ~FakeMachine() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Creates the parent folders as needed, so files can be added in any order. The stream is a
    // temporary that closes at the end of the statement, so the text is on disk when this returns.
    void File(const std::string& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    }
    // The mode is set after the file is created, because the process's umask could take bits away
    // from a mode given at creation.
    void Node(const std::string& path, mode_t mode) {
        File(path, "");
        chmod((root / path).c_str(), mode);
    }
    // Asks the system for the file's real group, since that depends on the account running the
    // tests. A group without a name is given as its number.
    std::string GroupOf(const std::string& path) {
        struct stat st {};
        stat((root / path).c_str(), &st);
        const group* g = getgrgid(st.st_gid);
        return g != nullptr ? g->gr_name : std::to_string(st.st_gid);
    }
    // Passed to ProbeSystem as the function that lists USB interfaces, so that no real bus is
    // read. Its location 1-1.4:1.0 matches the folder built in the constructor, which is how the
    // node and the driver are found.
    static std::vector<UsbInterfaceId> OnePrinter() { return {{"1-1.4:1.0", 0x0525, 0xa4a8}}; }

    fs::path root;
    ProbeRoots roots;
};

TEST_F(FakeMachine, FindsThePortsTheirAccessAndWhoHoldsThem) {
    const SystemFindings f = ProbeSystem(roots, OnePrinter);

    // Six tty nodes were made; the placeholder ttyS0 and the console tty0 drop out. This is an
    // ASSERT because the lines below index into the vector.
    ASSERT_EQ(f.serial.size(), 4u);
    EXPECT_EQ(f.serial[0].path, "/dev/ttyUSB0");
    EXPECT_EQ(f.serial[0].kind, "USB serial adapter");
    EXPECT_FALSE(f.serial[0].access.allowed);
    EXPECT_EQ(f.serial[0].access.mode, "-rw-rw----");
    EXPECT_EQ(f.serial[0].access.group, GroupOf("dev/ttyUSB0"));
    EXPECT_EQ(f.serial[1].path, "/dev/ttyACM0");
    EXPECT_TRUE(f.serial[1].access.allowed);
    ASSERT_EQ(f.serial[1].holders.size(), 1u);
    EXPECT_EQ(f.serial[1].holders[0].pid, 1234u);
    EXPECT_EQ(f.serial[1].holders[0].name, "minicom");
    // ttyS0 is a placeholder; ttyS10 has no type to say so and stays; natural order.
    EXPECT_EQ(f.serial[2].path, "/dev/ttyS1");
    EXPECT_EQ(f.serial[3].path, "/dev/ttyS10");
    EXPECT_TRUE(f.serial[2].holders.empty());

    ASSERT_EQ(f.usb.size(), 1u);
    EXPECT_EQ(f.usb[0].node, "/dev/bus/usb/001/004");
    EXPECT_TRUE(f.usb[0].access.exists);
    // Mode 0664 lets others read but not write, and opening for a printer needs both, so a user
    // outside the owner and the group is refused.
    EXPECT_FALSE(f.usb[0].access.allowed);
    EXPECT_EQ(f.usb[0].driver, "usblp");

    ASSERT_EQ(f.parallel.size(), 1u);
    EXPECT_EQ(f.parallel[0].path, "/dev/parport0");
    EXPECT_EQ(f.ppdevLoaded, false);
    EXPECT_EQ(f.lpLoaded, false);

    ASSERT_EQ(f.grabbers.size(), 1u);
    EXPECT_EQ(f.grabbers[0].name, "brltty");
}

TEST_F(FakeMachine, OwnerGroupAndOthersMayOpenWhatTheirBitsAllow) {
    const fs::path node = root / "dev/ttyUSB0";
    // A node of its own owner, so that the owner's case is not root's.
    if (geteuid() == 0) {
        // User 0 is let in whatever the mode says, so a node owned by root could not show the
        // owner's bits at work.
        ASSERT_EQ(chown(node.c_str(), 4242, 4343), 0);
    }
    struct stat st {};
    // Read after the change of owner, so that the cases below use the ids the file really has.
    ASSERT_EQ(stat(node.c_str(), &st), 0);
    // One combination of mode and user with the answer expected for it; member says whether the
    // user is in the node's group.
    struct Case {
        mode_t mode;
        uint32_t uid;
        bool member;
        bool allowed;
        bool groupNamed;  // the report names the group that would let the user in
    };
    const uint32_t owner = st.st_uid;
    const uint32_t other = owner + 1;
    for (const Case& c : {
             // The class the user falls in decides, and it needs both read and write. With 0460
             // the owner has only read and is refused; no group is named, as joining one would not
             // change the owner's bits. With 0640 a member has only read and is in the group
             // already, so again none is named. Only 0660 for an outsider names the group. The
             // last case is user 0, let in with no bits set.
             Case{0600, owner, false, true, false},
             Case{0460, owner, false, false, false},
             Case{0660, other, true, true, false},
             Case{0640, other, true, false, false},
             Case{0660, other, false, false, true},
             Case{0666, other, false, true, false},
             Case{0000, 0, false, true, false},
         }) {
        chmod(node.c_str(), c.mode);
        roots.uid = c.uid;
        roots.gids = c.member ? std::vector<uint32_t>{static_cast<uint32_t>(st.st_gid)}
                              : std::vector<uint32_t>{};
        // Probed afresh for each case, since both the mode and the user have changed. No USB
        // lister is given, and the first serial entry is ttyUSB0 by the probe's order.
        const NodeAccess a = ProbeSystem(roots, nullptr).serial[0].access;
        EXPECT_EQ(a.allowed, c.allowed) << std::oct << c.mode << " uid " << std::dec << c.uid;
        EXPECT_EQ(!a.group.empty(), c.groupNamed) << std::oct << c.mode;
    }
}

TEST_F(FakeMachine, ReportsEachProblemWithWhatToDo) {
    cli::DoctorInput input;
    input.findings = ProbeSystem(roots, OnePrinter);
    // A setting holds its name, its text and its value as a number; the text form prints it as
    // "baud = 9600".
    input.settings = {{"baud", "9600", 9600}};
    std::ostringstream out;
    EXPECT_EQ(cli::WriteDoctorReport(input, false, out), 1);
    const std::string text = out.str();
    // In the text "!!" opens a problem, three blanks open a line that is in order, and "->" opens
    // the advice below a problem. Strings are used rather than literals because one part is joined
    // with the group's name at run time.
    for (const std::string& part : std::vector<std::string>{
             "!! /dev/ttyUSB0 (USB serial adapter): you may not open it (-rw-rw----)\n"
             "      -> add yourself to group " +
                 GroupOf("dev/ttyUSB0"),
             "!! /dev/ttyACM0 (USB modem (CDC ACM)): held open by process 1234 (minicom)\n",
             "   /dev/ttyS1 (UART): you may open it",
             "!! brltty (process 900): running",
             "!! USB 0525:a4a8 at 1-1.4:1.0 /dev/bus/usb/001/004: you may not open it",
             "ENV{ID_USB_INTERFACES}==\"*:0701*\"",
             "usblp driver holds the interface",
             "!! ppdev: the module is not loaded\n      -> sudo modprobe ppdev\n",
             "   baud = 9600\n",
         }) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
    }
    EXPECT_EQ(text.find("/dev/ttyS0 "), std::string::npos) << text;

    // An answered probe outweighs the other problems: the findings are unchanged and the modem is
    // still listed with its holder, yet the verdict and the exit code turn good.
    input.probes = {{"serial", true, "connected over serial (COM1 = /dev/ttyS1) at 9600 baud"}};
    std::ostringstream answered;
    EXPECT_EQ(cli::WriteDoctorReport(input, true, answered), 0) << "a printer answered";
    const nlohmann::json j = nlohmann::json::parse(answered.str());
    EXPECT_EQ(j["verdict"], "a printer answered");
    EXPECT_EQ(j["serial"][1]["holders"][0]["name"], "minicom");
    EXPECT_EQ(j["usb"][0]["vid_pid"], "0525:a4a8");
    EXPECT_EQ(j["ppdev_loaded"], false);
    EXPECT_EQ(j["probes"][0]["answered"], true);
}

TEST_F(FakeMachine, PrnctlDoctorReadsTheTreeItIsPointedAt) {
    // The same tree, this time through the command line, which covers the three root options and
    // the agreement between the process's exit code and the one in the JSON.
    const Outcome r = RunPrnctl(
        {"doctor", "--json", "--dev", roots.dev, "--proc", roots.proc, "--sys", roots.sys});
    EXPECT_EQ(r.code, 1) << r.out << r.err;  // minicom holds a port
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["serial"].size(), 4u);
    EXPECT_EQ(j["serial"][0]["path"], "/dev/ttyUSB0");
    EXPECT_EQ(j["exit_code"], 1);
}

// A USB serial adapter's port sits two folders below its device, a modem's interface one: both
// lead to the device's identifiers and serial number; a UART has none.
TEST_F(FakeMachine, SerialPortsNameTheirUsbDevice) {
    // These entries are added here and not in the fixture, so in the other tests the ports have no
    // USB identifiers. The files hold hex digits without a prefix: "6001" must be read as 0x6001,
    // not as decimal 6001.
    File("sys/devices/pci0/usb1/1-2/idVendor", "0403\n");
    File("sys/devices/pci0/usb1/1-2/idProduct", "6001\n");
    File("sys/devices/pci0/usb1/1-2/serial", "FT12AB\n");
    fs::create_directories(root / "sys/devices/pci0/usb1/1-2/1-2:1.0/ttyUSB0");
    File("sys/devices/pci0/usb1/1-3/idVendor", "2341\n");
    File("sys/devices/pci0/usb1/1-3/idProduct", "0043\n");
    fs::create_directories(root / "sys/devices/pci0/usb1/1-3/1-3:1.0");
    fs::create_directories(root / "sys/class/tty/ttyUSB0");
    // The target is an absolute path inside the temporary tree, so following the link and climbing
    // to the parent folders never leaves it.
    fs::create_symlink(root / "sys/devices/pci0/usb1/1-2/1-2:1.0/ttyUSB0",
                       root / "sys/class/tty/ttyUSB0/device");
    fs::create_directories(root / "sys/class/tty/ttyACM0");
    fs::create_symlink(root / "sys/devices/pci0/usb1/1-3/1-3:1.0",
                       root / "sys/class/tty/ttyACM0/device");

    cli::PortsInput input;
    input.findings = ProbeSystem(roots, OnePrinter);
    ASSERT_EQ(input.findings.serial.size(), 4u);
    EXPECT_EQ(input.findings.serial[0].usbVid, 0x0403);
    EXPECT_EQ(input.findings.serial[0].usbPid, 0x6001);
    // The line break that ends the file is not part of the serial number. The modem has no such
    // file, and its number is then empty.
    EXPECT_EQ(input.findings.serial[0].usbSerial, "FT12AB");
    EXPECT_EQ(input.findings.serial[1].usbVid, 0x2341);
    EXPECT_EQ(input.findings.serial[1].usbSerial, "");
    // No device link exists for ttyS1, so the identifier is absent rather than 0, and the JSON
    // further down gives null for it.
    EXPECT_FALSE(input.findings.serial[2].usbVid);

    // Two identical printers, told apart by their serial numbers; the one the bus lists at
    // 1-1.4 brings its node and driver.
    UsbPrinterEntry a;
    a.vid = 0x0525;
    a.pid = 0xa4a8;
    a.serial = u"S-1";
    a.location = u"1-1.4:1.0";
    a.path = u"usb:1-1.4:1.0";
    // Copied first and then changed, so the vendor and product ids stay equal and only the serial
    // number, place, path and link state differ.
    UsbPrinterEntry b = a;
    b.serial = u"S-2";
    b.location = u"1-1.5:1.0";
    b.path = u"usb:1-1.5:1.0";
    b.link = UsbLink::Detached;
    // The printers come from this list, their nodes and drivers from the findings, matched by
    // location. The second one, at 1-1.5:1.0, has no match there and is shown without a node and
    // with "driver none".
    input.usb = {a, b};

    std::ostringstream text;
    // The ports report only lists: it returns 0 although minicom holds the modem, which the doctor
    // counts as a problem.
    EXPECT_EQ(cli::WritePortsReport(input, false, text), 0);
    EXPECT_NE(text.str().find("   0525:a4a8  serial S-1  at 1-1.4:1.0  /dev/bus/usb/001/004  "
                              "driver usblp  (attached)\n      -> prnctl --usb 0525:a4a8:S-1\n"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("serial S-2  at 1-1.5:1.0  driver none  (detached)"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("   /dev/ttyUSB0  USB serial adapter 0403:6001 serial FT12AB\n"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("   /dev/ttyACM0  USB modem (CDC ACM) 2341:0043  held by minicom "
                              "(pid 1234)\n      -> prnctl --serial /dev/ttyACM0\n"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("parallel ports:\n   /dev/parport0\n"), std::string::npos)
        << text.str();

    std::ostringstream json;
    cli::WritePortsReport(input, true, json);
    const nlohmann::json j = nlohmann::json::parse(json.str());
    ASSERT_EQ(j["usb"].size(), 2u);
    // Here the id is a number, 0x0525 or 1317, whereas the doctor's JSON joins both ids into one
    // text.
    EXPECT_EQ(j["usb"][0]["vid"], 0x0525);
    EXPECT_EQ(j["usb"][1]["option"], "--usb 0525:a4a8:S-2");
    EXPECT_EQ(j["usb"][0]["driver"], "usblp");
    EXPECT_EQ(j["serial"][0]["usb_vid"], 0x0403);
    EXPECT_EQ(j["serial"][2]["usb_vid"], nullptr);
    EXPECT_EQ(j["serial"][1]["holders"][0]["name"], "minicom");
    EXPECT_EQ(j["parallel"][0]["option"], "--parallel /dev/parport0");
}

TEST_F(FakeMachine, PrnctlPortsReadsTheTreeItIsPointedAt) {
    // The doctor exits with 1 on this very tree, while the ports command must exit with 0.
    const Outcome r = RunPrnctl(
        {"ports", "--json", "--dev", roots.dev, "--proc", roots.proc, "--sys", roots.sys});
    EXPECT_EQ(r.code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["serial"].size(), 4u);
    EXPECT_EQ(j["serial"][0]["path"], "/dev/ttyUSB0");
}

// This machine's own tree: whatever it holds, the report is whole and its JSON parses.
TEST(PrnctlDoctor, ReadsThisMachine) {
    const Outcome text = RunPrnctl({"doctor"});
    // Which of the two codes comes back depends on the machine the test runs on; any other code
    // means that the command itself failed.
    EXPECT_TRUE(text.code == 0 || text.code == 1) << text.err;
    EXPECT_NE(text.out.find("settings prnctl would use:\n   port index = 1\n"), std::string::npos)
        << text.out;
    const Outcome json = RunPrnctl({"doctor", "--json"});
    // The form of the output must not affect the result, so both runs have to agree.
    EXPECT_EQ(json.code, text.code);
    const nlohmann::json j = nlohmann::json::parse(json.out);
    for (const auto& port : j["serial"]) {
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test for the prefix.
        EXPECT_EQ(port["path"].get<std::string>().rfind("/dev/tty", 0), 0u) << port;
    }
    // Numbers as numbers; the timeout in milliseconds.
    EXPECT_EQ(j["settings"]["baud"], 9600);
    EXPECT_EQ(j["settings"]["timeout"], 5000);
    EXPECT_EQ(j["settings"]["port index"], 1);
    EXPECT_EQ(j["settings"]["io mode"], "direct");
}

// The label of a chosen path says where it came from.
TEST(PrnctlDoctor, LabelsAPathWithItsSource) {
    // This run comes before the variable is set, so the label can only stem from the option.
    const Outcome given = RunPrnctl({"--serial", "/dev/null", "doctor"});
    EXPECT_NE(given.out.find("COM1 = /dev/null (--serial)"), std::string::npos) << given.out;
    setenv("PRNCTRL_COM1", "/dev/null", 1);
    const Outcome env = RunPrnctl({"doctor"});
    // Removed straight after the run and before the check, so that later tests in this process do
    // not pick up the path.
    unsetenv("PRNCTRL_COM1");
    EXPECT_NE(env.out.find("COM1 = /dev/null (PRNCTRL_COM1)"), std::string::npos) << env.out;
}

#endif

}  // namespace
}  // namespace prnctrl
