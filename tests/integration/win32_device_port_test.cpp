// The Win32 overlapped device on a named pipe, alone and under a port.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/system_devices.h"
#include "platform/win32/win32_device.h"
#include "tests/support/platform_parts.h"
#include "tests/support/port_harness.h"

namespace prnctrl::test {
namespace {

// Each test gets a pipe of its own. The fixture holds the server end and the device under test
// opens the client end by the same path, so a test can play the far side with plain WriteFile and
// ReadFile calls.
class Win32DevicePortTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        // The process id keeps parallel runs apart and the counter keeps tests of one process
        // apart: the second test in process 4321 gets a name ending in "-4321-2".
        const std::string name = "\\\\.\\pipe\\prnctrl-device-test-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++serial);
        // Copying char by char is a correct widening only because the name is pure ASCII.
        path = std::u16string(name.begin(), name.end());
        const std::wstring wide(path.begin(), path.end());
        // Without FILE_FLAG_OVERLAPPED, calls on the server handle block until they finish; only
        // the device's side is asynchronous.
        server = CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536,
                                  0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        // The client end closes before the server end. The handle check matters because gtest runs
        // TearDown even when the assertion in SetUp failed.
        device.reset();
        if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
    }
    void Connect() {
        DeviceError error = DeviceError::Other;
        device = OpenWin32Device(path, error);
        ASSERT_TRUE(device);
        EXPECT_EQ(error, DeviceError::None);
        // The client has already opened the pipe, so the call normally returns zero with
        // ERROR_PIPE_CONNECTED, which means success here. Called before the open, it would block
        // this thread for good.
        if (!ConnectNamedPipe(server, nullptr)) {
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
        }
    }
    void ServerWrite(const std::vector<uint8_t>& bytes) {
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(server, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
        ASSERT_EQ(n, bytes.size());
    }
    std::u16string path;
    HANDLE server = INVALID_HANDLE_VALUE;
    std::unique_ptr<IDevice> device;
};

TEST_F(Win32DevicePortTest, ReadCompletesWhenBytesArrive) {
    Connect();
    uint8_t buffer[4] = {};
    uint32_t n = 0;
    // Nothing has been written yet, so the read has to stay pending. The buffer must outlive it,
    // since the bytes land there later.
    ASSERT_EQ(device->StartRead(buffer, 4, n), IoState::Pending);
    EXPECT_EQ(device->Query(IoDir::Read, n), IoState::Pending);
    ServerWrite({1, 2, 3, 4});
    EXPECT_EQ(device->Wait(IoDir::Read, 5000, n), IoState::Done);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(buffer[3], 4);
}

TEST_F(Win32DevicePortTest, WakeEndsAWaitEarly) {
    Connect();
    uint8_t buffer[1];
    uint32_t n = 0;
    ASSERT_EQ(device->StartRead(buffer, 1, n), IoState::Pending);
    // The wake comes before the wait, so the device has to remember it. The wait then returns
    // Pending, because the read itself is still outstanding.
    device->Wake(IoDir::Read);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->Wait(IoDir::Read, 20000, n), IoState::Pending);
    // A lost wake would let the wait run its full 20 s and also end in Pending; only the elapsed
    // time tells the two apart.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Preset to 7 so that the 0 below proves the cancel wrote the count.
    uint32_t partial = 7;
    device->CancelRequest(IoDir::Read, partial);
    EXPECT_EQ(partial, 0u);
    EXPECT_EQ(device->Query(IoDir::Read, n), IoState::Failed);
}

TEST_F(Win32DevicePortTest, WriteReachesTheOtherEnd) {
    Connect();
    const uint8_t data[3] = {0x1D, 0x03, 0x0D};
    uint32_t n = 0;
    IoState state = device->StartWrite(data, 3, n);
    // A write may finish at once or stay pending; both are right, so the wait runs only for the
    // second.
    if (state == IoState::Pending) state = device->Wait(IoDir::Write, 5000, n);
    ASSERT_EQ(state, IoState::Done);
    EXPECT_EQ(n, 3u);
    uint8_t got[3] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(server, got, 3, &read, nullptr));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(got[2], 0x0D);
}

TEST_F(Win32DevicePortTest, MissingDeviceIsGone) {
    DeviceError error = DeviceError::None;
    EXPECT_FALSE(OpenWin32Device(u"\\\\.\\pipe\\prnctrl-no-such-pipe", error));
    EXPECT_EQ(error, DeviceError::Gone);
}

// Only the driver's "device not connected" reads as NotConnected, which a parallel port's
// requests count as sent; a device that is not there at all is Gone.
TEST(Win32DeviceErrorTest, CodesMapToWhatThePortsActOn) {
    struct Case {
        DWORD code;
        DeviceError error;
    };
    for (const Case& c :
         {Case{ERROR_SUCCESS, DeviceError::None},
          Case{ERROR_DEVICE_NOT_CONNECTED, DeviceError::NotConnected},
          Case{ERROR_FILE_NOT_FOUND, DeviceError::Gone},
          Case{ERROR_PATH_NOT_FOUND, DeviceError::Gone}, Case{ERROR_BAD_UNIT, DeviceError::Gone},
          Case{ERROR_DEV_NOT_EXIST, DeviceError::Gone}, Case{ERROR_GEN_FAILURE, DeviceError::Gone},
          Case{ERROR_ACCESS_DENIED, DeviceError::AccessDenied},
          Case{ERROR_SHARING_VIOLATION, DeviceError::Busy},
          Case{ERROR_NOT_SUPPORTED, DeviceError::NotSupported},
          Case{ERROR_INVALID_PARAMETER, DeviceError::Other}}) {
        EXPECT_EQ(DeviceErrorFromWin32(c.code), c.error) << "code " << c.code;
    }
}

TEST_F(Win32DevicePortTest, DirectPortReadTimesOutOnASilentPipe) {
    PlatformParts<FakeClock, SystemDevices, NoSpooler> parts;
    Platform& platform = parts.platform;
    PortShared shared;
    BasePort port(platform, shared, kPortUsb, path);
    PortOpenParams p;
    // The first read is meant to run into this limit, so it is kept to 200 ms.
    p.readTimeout = 200;
    ASSERT_TRUE(port.OpenPort(&p, OpenOptions::kDirect));
    // OpenPort has opened the client end itself, through the real system devices; the fixture's
    // own device stays null in this test.
    if (!ConnectNamedPipe(server, nullptr)) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    }
    uint8_t buffer[2];
    uint32_t count = 0;
    EXPECT_FALSE(port.ReadPort(buffer, 2, count));
    EXPECT_TRUE(port.Status() & PS_IO_ERROR);
    // The read that timed out must not swallow later bytes: both 5 and 6 have to reach the next
    // read, whose success also clears PS_IO_ERROR.
    ServerWrite({5, 6});
    EXPECT_TRUE(port.ReadPort(buffer, 2, count));
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(port.Status() & PS_IO_ERROR);
    EXPECT_TRUE(port.ClosePort());
}

}  // namespace
}  // namespace prnctrl::test

#endif  // _WIN32
