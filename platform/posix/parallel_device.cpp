// The parallel port on Linux through ppdev: "LPTn:" is /dev/parport<n-1> unless PRNCTRL_LPT<n>
// names another node. The port is claimed for as long as it is open; the class driver requests
// become ppdev's IEEE 1284 negotiation, status and control lines.
#include "platform/posix/parallel_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/parallel_lines.h"
#include "platform/system_devices.h"
#include "platform/trace.h"

namespace prnctrl {

namespace {

// How long the device identifier may take to come in.
constexpr auto kDeviceIdLimit = std::chrono::milliseconds(1000);

class ParallelDevice final : public FdDevice, public IParallelLine {
public:
    ParallelDevice(int fd, const FdCalls& calls) : FdDevice(fd, calls) {
        // ppdev's poll() reports interrupts, not data, and nothing here clears their count: a
        // wait that polled for it would spin. Waits look at the port every slice instead.
        StopPollingDescriptor();
    }
    ~ParallelDevice() override {
        if (claimed_) Ioctl(PPRELEASE, nullptr);
    }

    // Registers on the port exclusively, then claims it. Shared, a claim of a port that another
    // user holds waits until they let go, without end; exclusive, it is refused at once while
    // anyone else (the lp driver as well) has registered on the port.
    bool Claim(DeviceError& error) {
        if (Ioctl(PPEXCL, nullptr) != 0 || Ioctl(PPCLAIM, nullptr) != 0) {
            const int e = errno;
            // ENXIO: the exclusive registration was refused.
            error = e == EBUSY || e == ENXIO ? DeviceError::Busy : DeviceErrorFromErrno(e);
            if (error == DeviceError::None) error = DeviceError::Other;
            return false;
        }
        claimed_ = true;
        int mode = IEEE1284_MODE_COMPAT;
        Ioctl(PPSETMODE, &mode);
        return true;
    }

    IParallelLine* Parallel() override { return this; }

    bool QueryStatus(ParallelStatus& status, DeviceError& error) override {
        error = DeviceError::None;
        unsigned char reg = 0;
        if (Ioctl(PPRSTATUS, &reg) != 0) return Fail(errno, error);
        status = ParallelStatusOf(reg);
        return true;
    }

    // nInit low for a moment, then high again.
    bool Initialise(DeviceError& error) override {
        error = DeviceError::None;
        unsigned char control = 0;
        if (Ioctl(PPRCONTROL, &control) != 0) return Fail(errno, error);
        unsigned char asserted = control & ~PARPORT_CONTROL_INIT;
        if (Ioctl(PPWCONTROL, &asserted) != 0) return Fail(errno, error);
        std::this_thread::sleep_for(std::chrono::microseconds(100));  // 50 us at least
        unsigned char released = control | PARPORT_CONTROL_INIT;
        if (Ioctl(PPWCONTROL, &released) != 0) return Fail(errno, error);
        return true;
    }

    // The best mode asked for that the port and the printer agree on; the modes granted are
    // the requested ones of that mode.
    bool Negotiate(const Ieee1284Masks& wanted, Ieee1284Masks& granted,
                   DeviceError& error) override {
        error = DeviceError::None;
        granted = Ieee1284Masks{};
        const Ieee1284Modes asked = wanted.read | wanted.write;
        struct Choice {
            Ieee1284Modes modes;
            int mode;
        };
        static const Choice choices[] = {
            {kIeeeEcpAny, IEEE1284_MODE_ECP},
            {kIeeeEppAny, IEEE1284_MODE_EPP},
            {{Ieee1284Mode::ByteBidir}, IEEE1284_MODE_BYTE},
            {{Ieee1284Mode::Nibble, Ieee1284Mode::ChannelNibble}, IEEE1284_MODE_NIBBLE},
            {{Ieee1284Mode::Centronics, Ieee1284Mode::Compatibility}, IEEE1284_MODE_COMPAT},
        };
        int lastErrno = EINVAL;
        for (const Choice& c : choices) {
            if (!asked.Overlaps(c.modes)) continue;
            int mode = c.mode;
            if (Ioctl(PPNEGOT, &mode) != 0) {
                // ENXIO: the printer answered and refused the mode.
                lastErrno = errno == ENXIO ? EOPNOTSUPP : errno;
                continue;
            }
            Ioctl(PPSETMODE, &mode);
            mode_ = c.mode;
            granted = Ieee1284Masks{wanted.read & c.modes, wanted.write & c.modes};
            return true;
        }
        return Fail(lastErrno, error);
    }

    // An ECP channel address: one address cycle, which sets the channel for both directions.
    bool SetChannel(IoDir, uint8_t address, DeviceError& error) override {
        error = DeviceError::None;
        if (mode_ != IEEE1284_MODE_ECP) return Fail(EOPNOTSUPP, error);
        int mode = IEEE1284_MODE_ECP | IEEE1284_ADDR;
        if (Ioctl(PPSETMODE, &mode) != 0) return Fail(errno, error);
        const ssize_t n = Calls().write(Fd(), &address, 1);
        const int writeErrno = errno;
        mode = IEEE1284_MODE_ECP;
        Ioctl(PPSETMODE, &mode);
        if (n != 1) return Fail(n < 0 ? writeErrno : EIO, error);
        return true;
    }

    // The identifier in nibble mode with the device-ID flag: two length bytes (big-endian,
    // counting themselves) and the text, delivered as the printer sends them.
    bool GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) override {
        const uint32_t capacity = size;
        size = 0;
        error = DeviceError::None;
        int mode = IEEE1284_MODE_NIBBLE | IEEE1284_DEVICEID;
        if (Ioctl(PPNEGOT, &mode) != 0) return Fail(errno, error);
        std::vector<uint8_t> id;
        size_t want = 2;
        const auto deadline = std::chrono::steady_clock::now() + kDeviceIdLimit;
        int failure = 0;
        while (id.size() < want && std::chrono::steady_clock::now() < deadline) {
            uint8_t chunk[256];
            const ssize_t n = Calls().read(Fd(), chunk, std::min(sizeof chunk, want - id.size()));
            if (n > 0) {
                id.insert(id.end(), chunk, chunk + n);
                if (want == 2 && id.size() >= 2) want = std::max<size_t>(2, (id[0] << 8) | id[1]);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                failure = errno;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the printer is slow
        }
        // Back to the mode the port was in.
        int back = mode_;
        Ioctl(PPNEGOT, &back);
        if (failure != 0) return Fail(failure, error);
        if (id.size() < want) return Fail(ETIMEDOUT, error);
        if (id.size() > capacity) return Fail(EOVERFLOW, error);
        std::copy(id.begin(), id.end(), buffer);
        size = static_cast<uint32_t>(id.size());
        return true;
    }

private:
    int Ioctl(unsigned long request, void* argument) {
        const int rc = Calls().ioctl(Fd(), request, argument);
        if (Tracing(rc == 0 ? TraceLevel::Calls : TraceLevel::Errors)) {
            const int e = errno;
            // The modes and control bytes are ints and bytes; which one shows in the name.
            const bool byte =
                request == PPRSTATUS || request == PPRCONTROL || request == PPWCONTROL;
            const unsigned value = argument == nullptr ? 0
                                   : byte              ? *static_cast<unsigned char*>(argument)
                                          : static_cast<unsigned>(*static_cast<int*>(argument));
            TraceCall(rc == 0, "ioctl(%s, %s, 0x%02X) = %s", Name().c_str(), IoctlName(request),
                      value, TraceResult(rc == 0, e).c_str());
            errno = e;
        }
        return rc;
    }

    static const char* IoctlName(unsigned long request) {
        switch (request) {
            case PPCLAIM:
                return "PPCLAIM";
            case PPEXCL:
                return "PPEXCL";
            case PPRELEASE:
                return "PPRELEASE";
            case PPNEGOT:
                return "PPNEGOT";
            case PPSETMODE:
                return "PPSETMODE";
            case PPRSTATUS:
                return "PPRSTATUS";
            case PPRCONTROL:
                return "PPRCONTROL";
            case PPWCONTROL:
                return "PPWCONTROL";
            default:
                return "ioctl";
        }
    }

    static bool Fail(int errnoValue, DeviceError& error) {
        error = DeviceErrorFromErrno(errnoValue);
        if (error == DeviceError::None) error = DeviceError::Other;
        return false;
    }

    bool claimed_ = false;
    int mode_ = IEEE1284_MODE_COMPAT;
};

}  // namespace

std::unique_ptr<IDevice> ClaimParallelDevice(int fd, const FdCalls& calls, DeviceError& error,
                                             const std::string& name) {
    auto device = std::make_unique<ParallelDevice>(fd, calls);
    device->SetName(name);
    if (!device->Valid()) {
        error = DeviceError::Other;
        return nullptr;
    }
    if (!device->Claim(error)) return nullptr;
    error = DeviceError::None;
    return device;
}

std::unique_ptr<IDevice> OpenParallelDevice(const std::u16string& path, const DevicePaths& paths,
                                            DeviceError& error) {
    std::string node;
    if (!ParallelNode(path, node, paths)) {
        error = DeviceError::NotConnected;
        return nullptr;
    }
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    TraceCall(fd >= 0, "open(%s) = %s", node.c_str(), TraceResult(fd >= 0, errno).c_str());
    if (fd < 0) {
        error = OpenErrorFromErrno(errno);
        return nullptr;
    }
    return ClaimParallelDevice(fd, SystemFdCalls(), error, node);
}

}  // namespace prnctrl
