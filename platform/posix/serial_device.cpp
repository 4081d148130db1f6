// Serial lines on POSIX: COMn names a tty, and the line settings the serial port asks for map
// onto termios and the modem-control requests.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/posix/fd_device.h"
#include "platform/posix/serial_speed.h"
#include "platform/system_devices.h"
#include "platform/trace.h"
#include "platform/utf.h"

namespace prnctrl {

namespace {

struct Rate {
    uint32_t bits;
    speed_t code;
};
constexpr Rate kStandardRates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool StandardRate(uint32_t bits, speed_t& code) {
    for (const Rate& r : kStandardRates) {
        if (r.bits == bits) {
            code = r.code;
            return true;
        }
    }
    return false;
}

// "COM<n>" with n from 1 to 255, or nothing.
bool ComNumber(const std::string& name, unsigned& n) {
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0) return false;
    n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return name[3] != '0' && n >= 1 && n <= 255;
}

// "COM" and nothing but digits: a port name, whether or not its number names a port.
bool LooksLikeComName(const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// COMn is the path that paths maps it to, else the one in PRNCTRL_COM<n> when that is set,
// otherwise /dev/ttyS<n-1>. A port name without such a number (COM0) names no device: false. Any
// other name is taken as a path.
bool DevicePath(const std::string& name, const DevicePaths& paths, std::string& path) {
    unsigned n = 0;
    if (!ComNumber(name, n)) {
        path = name;
        return !LooksLikeComName(name);
    }
    if (const auto mapped = paths.serial.find(n); mapped != paths.serial.end()) {
        path = mapped->second;
        return true;
    }
    const std::string var = "PRNCTRL_COM" + std::to_string(n);
    if (const char* value = std::getenv(var.c_str()); value != nullptr && *value != '\0') {
        path = value;
    } else {
        path = "/dev/ttyS" + std::to_string(n - 1);
    }
    return true;
}

// Raw: no line editing, no character translation, no signals.
void MakeRaw(termios& t) {
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXANY |
                   IMAXBEL | IGNPAR);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
}

// False for a size termios has no flag for.
bool SetDataBits(termios& t, uint8_t bits) {
    t.c_cflag &= ~CSIZE;
    switch (bits) {
        case 5:
            t.c_cflag |= CS5;
            return true;
        case 6:
            t.c_cflag |= CS6;
            return true;
        case 7:
            t.c_cflag |= CS7;
            return true;
        case 8:
            t.c_cflag |= CS8;
            return true;
        default:
            return false;
    }
}

// termios knows one or two stop bits; 1.5 becomes CSTOPB, which a UART sends as 1.5 stop bits
// with 5 data bits and as two otherwise.
bool SetStopBits(termios& t, StopBits stopBits) {
    switch (stopBits) {
        case StopBits::One:
            t.c_cflag &= ~CSTOPB;
            return true;
        case StopBits::OneAndHalf:
        case StopBits::Two:
            t.c_cflag |= CSTOPB;
            return true;
        default:
            return false;
    }
}

// The parity scheme, and whether received characters are checked against it.
bool SetParity(termios& t, Parity parity, bool check) {
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (parity) {
        case Parity::None:
            break;
        case Parity::Odd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case Parity::Even:
            t.c_cflag |= PARENB;
            break;
        case Parity::Mark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case Parity::Space:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            return false;
    }
    if (check) {
        t.c_iflag |= INPCK;
    } else {
        t.c_iflag &= ~INPCK;
    }
    return true;
}

// No RTS/CTS, and no XOFF sent to the printer: only its own XON/XOFF holds output.
void SetFlowControl(termios& t, const SerialConfig& config) {
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~IXOFF;
    if (config.flow == SerialFlow::XonXoff) {
        t.c_iflag |= IXON;
    } else {
        t.c_iflag &= ~IXON;
    }
    t.c_cc[VSTART] = config.xonChar;
    t.c_cc[VSTOP] = config.xoffChar;
}

// The descriptor is non-blocking: a read takes what is there and the device waits on poll until
// the whole length is in. VMIN 1 makes poll report each byte as it comes.
void SetReadMode(termios& t) {
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// A tty opened exclusively, with the serial line settings on termios.
class SerialDevice final : public FdDevice, public ISerialLine {
public:
    explicit SerialDevice(int fd) : FdDevice(fd) {}
    ~SerialDevice() override {
        // The exclusive flag stays on the tty while anyone else holds it open (a pseudo-terminal's
        // far end does): give it up, or the next open of the same line would be refused.
        if (Fd() >= 0) ioctl(Fd(), TIOCNXCL);
    }

    ISerialLine* Serial() override { return this; }

    bool GetConfig(SerialConfig& config) override {
        termios t{};
        if (tcgetattr(Fd(), &t) != 0) return false;
        // What termios does not hold is what was set last.
        config = shadow_;
        uint32_t rate = 0;
        config.baudRate = GetLineSpeed(Fd(), rate) ? rate : 0;
        switch (t.c_cflag & CSIZE) {
            case CS5:
                config.dataBits = 5;
                break;
            case CS6:
                config.dataBits = 6;
                break;
            case CS7:
                config.dataBits = 7;
                break;
            default:
                config.dataBits = 8;
                break;
        }
        // One and a half stop bits are set as CSTOPB too: report what was asked for.
        if (!(t.c_cflag & CSTOPB)) {
            config.stopBits = StopBits::One;
        } else if (shadow_.stopBits != StopBits::OneAndHalf) {
            config.stopBits = StopBits::Two;
        }
        if (!(t.c_cflag & PARENB)) {
            config.parity = Parity::None;
        } else if (t.c_cflag & CMSPAR) {
            config.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
        } else {
            config.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
        }
        config.parityCheck = (t.c_iflag & INPCK) != 0;
        // XON/XOFF is on the line; the DSR/DTR handshake only in what was set.
        if (t.c_iflag & IXON) {
            config.flow = SerialFlow::XonXoff;
        } else if (config.flow == SerialFlow::XonXoff) {
            config.flow = SerialFlow::None;
        }
        config.xonChar = t.c_cc[VSTART];
        config.xoffChar = t.c_cc[VSTOP];
        return true;
    }

    bool SetConfig(const SerialConfig& config) override {
        errno = 0;
        const bool ok = ApplyConfig(config);
        if (Tracing(ok ? TraceLevel::Calls : TraceLevel::Errors)) {
            TraceCall(ok, "tcsetattr(%s, %s) = %s", Name().c_str(),
                      TraceSerialConfig(config).c_str(),
                      errno != 0 || ok ? TraceResult(ok, errno).c_str() : "not taken by the line");
        }
        return ok;
    }

    bool SetZeroTimeouts() override {
        // No driver time-outs on termios; only the read mode SetConfig sets.
        termios t{};
        if (tcgetattr(Fd(), &t) != 0) return false;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        return tcsetattr(Fd(), TCSANOW, &t) == 0;
    }

    bool SetDtr(bool raised) override {
        const bool ok = SetModemBit(TIOCM_DTR, raised);
        TraceCall(ok, "ioctl(%s, %s, DTR) = %s", Name().c_str(), raised ? "TIOCMBIS" : "TIOCMBIC",
                  TraceResult(ok, errno).c_str());
        return ok;
    }

    bool GetModemStatus(ModemStatus& status) override {
        int bits = 0;
        const bool ok = ioctl(Fd(), TIOCMGET, &bits) == 0;
        TraceCall(ok, "ioctl(%s, TIOCMGET) = %s, lines 0x%03X", Name().c_str(),
                  TraceResult(ok, errno).c_str(), static_cast<unsigned>(bits));
        if (!ok) return false;
        status = ModemStatus{(bits & TIOCM_DSR) != 0};
        return true;
    }

private:
    bool ApplyConfig(const SerialConfig& config) {
        termios t{};
        if (tcgetattr(Fd(), &t) != 0) return false;
        // Rate 0 would hang the line up; Windows refuses it as well.
        if (config.baudRate == 0) return false;
        MakeRaw(t);
        if (!SetDataBits(t, config.dataBits) || !SetStopBits(t, config.stopBits) ||
            !SetParity(t, config.parity, config.parityCheck)) {
            return false;
        }
        SetFlowControl(t, config);
        SetReadMode(t);

        // A setting the line refuses in part must leave it as it was, not half changed.
        LineSnapshot before{};
        if (!SaveLine(Fd(), before)) return false;
        if (!ApplyLine(t, config.baudRate)) {
            RestoreLine(Fd(), before);
            return false;
        }
        SetModemLines(config.flow);
        shadow_ = config;
        return true;
    }

    // The modem-control side. Linux has no DSR output flow control: with the DSR/DTR handshake
    // DTR is raised and held (the host's half), and output is not held back by DSR. RTS is held
    // low. A line without modem lines (a pseudo-terminal) keeps the data settings; only the line
    // operations themselves report failure there.
    void SetModemLines(SerialFlow flow) {
        SetModemBit(TIOCM_RTS, false);
        SetModemBit(TIOCM_DTR, flow == SerialFlow::DsrDtr);
    }

    // Sets the line to t at the rate given and checks that every part took.
    bool ApplyLine(termios& t, uint32_t baudRate) {
        speed_t code = B38400;
        const bool standard = StandardRate(baudRate, code);
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        if (tcsetattr(Fd(), TCSANOW, &t) != 0) return false;
        if (!standard && !SetLineSpeed(Fd(), baudRate)) return false;

        // tcsetattr succeeds when any of the changes took: check that all of them did.
        termios now{};
        if (tcgetattr(Fd(), &now) != 0) return false;
        const tcflag_t cflags = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
        const tcflag_t iflags = INPCK | IXON | IXOFF;
        if ((now.c_cflag & cflags) != (t.c_cflag & cflags) ||
            (now.c_iflag & iflags) != (t.c_iflag & iflags)) {
            return false;
        }
        uint32_t rate = 0;
        return GetLineSpeed(Fd(), rate) && rate == baudRate;
    }

    bool SetModemBit(int bit, bool on) { return ioctl(Fd(), on ? TIOCMBIS : TIOCMBIC, &bit) == 0; }

    SerialConfig shadow_;
};

}  // namespace

std::unique_ptr<IDevice> OpenSerialDevice(const std::u16string& path, const DevicePaths& paths,
                                          DeviceError& error) {
    std::string name;
    if (!DevicePath(Utf16ToUtf8(path), paths, name)) {
        error = DeviceError::NotConnected;  // no such port
        return nullptr;
    }
    const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    TraceCall(fd >= 0, "open(%s) = %s", name.c_str(), TraceResult(fd >= 0, errno).c_str());
    if (fd < 0) {
        error = OpenErrorFromErrno(errno);
        return nullptr;
    }
    if (isatty(fd) != 1) {
        TraceCall(false, "isatty(%s) = no: not a serial line", name.c_str());
        close(fd);
        error = DeviceError::NotSupported;
        return nullptr;
    }
    // TIOCEXCL refuses later opens by others (root excepted); the lock keeps a second user of
    // this component off the line as well, root or not.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        TraceCall(false, "flock(%s, exclusive) = %s", name.c_str(), TraceResult(false, e).c_str());
        close(fd);
        error = e == EWOULDBLOCK ? DeviceError::Busy : DeviceErrorFromErrno(e);
        return nullptr;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int e = errno;
        TraceCall(false, "ioctl(%s, TIOCEXCL) = %s", name.c_str(), TraceResult(false, e).c_str());
        close(fd);
        error = DeviceErrorFromErrno(e);
        return nullptr;
    }
    // The device takes a read of 0 bytes for a hang-up: with VMIN 0 an idle line would read 0.
    termios t{};
    if (tcgetattr(fd, &t) == 0 && !(t.c_lflag & ICANON) && t.c_cc[VMIN] == 0) {
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
    }
    auto device = std::make_unique<SerialDevice>(fd);
    device->SetName(name);
    if (!device->Valid()) {
        error = DeviceError::Other;
        return nullptr;
    }
    error = DeviceError::None;
    return device;
}

}  // namespace prnctrl
