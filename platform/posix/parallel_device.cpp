// The parallel port on Linux through ppdev: "LPTn:" is /dev/parport<n-1> unless PRNCTRL_LPT<n>
// names another node. The port is claimed for as long as it is open; the class driver requests
// become ppdev's IEEE 1284 negotiation, status and control lines.
#include <errno.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/fd_device.h"
#include "platform/posix/parallel_lines.h"
#include "platform/system_devices.h"

namespace prnctrl {

namespace {

constexpr uint16_t kCompatibilityBits = kIeeeCentronics | kIeeeCompatibility;
constexpr uint16_t kNibbleBits = kIeeeNibble | kIeeeChannelNibble;

// ppdev's poll() reports interrupts, not data: a wait looks at the port this often.
constexpr uint32_t kWaitSliceMs = 20;
// How long the device identifier may take to come in.
constexpr auto kDeviceIdLimit = std::chrono::milliseconds(1000);

class ParallelDevice final : public FdDevice {
public:
    explicit ParallelDevice(int fd) : FdDevice(fd) {}
    ~ParallelDevice() override {
        if (claimed_) ioctl(Fd(), PPRELEASE);
    }

    bool Claim(DeviceError& error) {
        if (ioctl(Fd(), PPCLAIM) != 0) {
            error = DeviceErrorFromErrno(errno);
            return false;
        }
        claimed_ = true;
        int mode = IEEE1284_MODE_COMPAT;
        ioctl(Fd(), PPSETMODE, &mode);
        return true;
    }

    IoState Wait(IoDir dir, uint32_t timeoutMs, uint32_t& transferred) override {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            const uint32_t slice =
                static_cast<uint32_t>(std::clamp<long long>(left, 0, kWaitSliceMs));
            const IoState state = FdDevice::Wait(dir, slice, transferred);
            if (state != IoState::Pending || left <= 0) return state;
            if (woken_[dir == IoDir::Read ? 0 : 1].exchange(false)) return IoState::Pending;
        }
    }

    void Wake(IoDir dir) override {
        woken_[dir == IoDir::Read ? 0 : 1].store(true);
        FdDevice::Wake(dir);
    }

    bool Control(DeviceRequest request, const uint8_t* in, uint32_t inSize, uint8_t* out,
                 uint32_t& outSize, DeviceError& error) override {
        const uint32_t capacity = outSize;
        outSize = 0;
        error = DeviceError::None;
        switch (request) {
            case DeviceRequest::ParQueryInformation: {
                unsigned char reg = 0;
                if (capacity < 1) return Fail(EINVAL, error);
                if (ioctl(Fd(), PPRSTATUS, &reg) != 0) return Fail(errno, error);
                out[0] = ParallelStatusFlags(reg);
                outSize = 1;
                return true;
            }
            case DeviceRequest::ParSetInformation:
                if (inSize < 1 || in[0] != kParallelInit) return Fail(EINVAL, error);
                return Initialise(error);
            case DeviceRequest::Ieee1284Negotiate:
                if (inSize < 4 || capacity < 4) return Fail(EINVAL, error);
                return Negotiate(in, out, outSize, error);
            case DeviceRequest::ParSetReadAddress:
            case DeviceRequest::ParSetWriteAddress:
                if (inSize < 1) return Fail(EINVAL, error);
                return SetAddress(in[0], out, capacity, outSize, error);
            case DeviceRequest::ParQueryDeviceId:
                return DeviceId(out, capacity, outSize, error);
            default:
                error = DeviceError::NotSupported;
                return false;
        }
    }

private:
    static bool Fail(int errnoValue, DeviceError& error) {
        error = DeviceErrorFromErrno(errnoValue);
        if (error == DeviceError::None) error = DeviceError::Other;
        return false;
    }

    // nInit low for a moment, then high again.
    bool Initialise(DeviceError& error) {
        unsigned char control = 0;
        if (ioctl(Fd(), PPRCONTROL, &control) != 0) return Fail(errno, error);
        unsigned char asserted = control & ~PARPORT_CONTROL_INIT;
        if (ioctl(Fd(), PPWCONTROL, &asserted) != 0) return Fail(errno, error);
        std::this_thread::sleep_for(std::chrono::microseconds(100));  // 50 us at least
        unsigned char released = control | PARPORT_CONTROL_INIT;
        if (ioctl(Fd(), PPWCONTROL, &released) != 0) return Fail(errno, error);
        return true;
    }

    // The best mode the masks ask for that the port and the printer agree on; the masks granted
    // are the requested bits of that mode.
    bool Negotiate(const uint8_t* in, uint8_t* out, uint32_t& outSize, DeviceError& error) {
        const uint16_t read = static_cast<uint16_t>(in[0] | (in[1] << 8));
        const uint16_t write = static_cast<uint16_t>(in[2] | (in[3] << 8));
        const uint16_t wanted = read | write;
        struct Choice {
            uint16_t bits;
            int mode;
        };
        static const Choice choices[] = {
            {kIeeeEcpAny, IEEE1284_MODE_ECP},           {kIeeeEppAny, IEEE1284_MODE_EPP},
            {kIeeeByteBidir, IEEE1284_MODE_BYTE},       {kNibbleBits, IEEE1284_MODE_NIBBLE},
            {kCompatibilityBits, IEEE1284_MODE_COMPAT},
        };
        int lastErrno = EINVAL;
        for (const Choice& c : choices) {
            if (!(wanted & c.bits)) continue;
            int mode = c.mode;
            if (ioctl(Fd(), PPNEGOT, &mode) != 0) {
                lastErrno = errno;
                continue;
            }
            ioctl(Fd(), PPSETMODE, &mode);
            mode_ = c.mode;
            const uint16_t grantedRead = read & c.bits;
            const uint16_t grantedWrite = write & c.bits;
            out[0] = static_cast<uint8_t>(grantedRead);
            out[1] = static_cast<uint8_t>(grantedRead >> 8);
            out[2] = static_cast<uint8_t>(grantedWrite);
            out[3] = static_cast<uint8_t>(grantedWrite >> 8);
            outSize = 4;
            return true;
        }
        return Fail(lastErrno, error);
    }

    // An ECP channel address: one address cycle, which sets the channel for both directions.
    bool SetAddress(uint8_t address, uint8_t* out, uint32_t capacity, uint32_t& outSize,
                    DeviceError& error) {
        if (mode_ != IEEE1284_MODE_ECP) return Fail(EOPNOTSUPP, error);
        int mode = IEEE1284_MODE_ECP | IEEE1284_ADDR;
        if (ioctl(Fd(), PPSETMODE, &mode) != 0) return Fail(errno, error);
        const ssize_t n = write(Fd(), &address, 1);
        const int writeErrno = errno;
        mode = IEEE1284_MODE_ECP;
        ioctl(Fd(), PPSETMODE, &mode);
        if (n != 1) return Fail(n < 0 ? writeErrno : EIO, error);
        if (capacity >= 1) {
            out[0] = address;
            outSize = 1;
        }
        return true;
    }

    // The identifier in nibble mode with the device-ID flag: two length bytes (big-endian,
    // counting themselves) and the text, delivered as the printer sends them.
    bool DeviceId(uint8_t* out, uint32_t capacity, uint32_t& outSize, DeviceError& error) {
        int mode = IEEE1284_MODE_NIBBLE | IEEE1284_DEVICEID;
        if (ioctl(Fd(), PPNEGOT, &mode) != 0) return Fail(errno, error);
        std::vector<uint8_t> id;
        size_t want = 2;
        const auto deadline = std::chrono::steady_clock::now() + kDeviceIdLimit;
        int failure = 0;
        while (id.size() < want && std::chrono::steady_clock::now() < deadline) {
            uint8_t chunk[256];
            const ssize_t n = read(Fd(), chunk, std::min(sizeof chunk, want - id.size()));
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
        ioctl(Fd(), PPNEGOT, &back);
        if (failure != 0) return Fail(failure, error);
        if (id.size() < want) return Fail(ETIMEDOUT, error);
        if (id.size() > capacity) return Fail(EOVERFLOW, error);
        std::copy(id.begin(), id.end(), out);
        outSize = static_cast<uint32_t>(id.size());
        return true;
    }

    bool claimed_ = false;
    int mode_ = IEEE1284_MODE_COMPAT;
    std::atomic<bool> woken_[2] = {false, false};
};

}  // namespace

std::unique_ptr<IDevice> OpenParallelDevice(const std::u16string& path, DeviceError& error) {
    std::string node;
    if (!ParallelNode(path, node)) {
        error = DeviceError::NotConnected;
        return nullptr;
    }
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = DeviceErrorFromErrno(errno);
        return nullptr;
    }
    auto device = std::make_unique<ParallelDevice>(fd);
    if (!device->Valid()) {
        error = DeviceError::Other;
        return nullptr;
    }
    if (!device->Claim(error)) return nullptr;
    error = DeviceError::None;
    return device;
}

}  // namespace prnctrl
