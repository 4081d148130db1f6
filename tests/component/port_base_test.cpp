/*
 * Checks how a port opens, closes, reopens and passes on control requests, with a fresh
 * PortHarness in each test supplying the port, its platform and the device. Direct mode starts no
 * reader or writer thread, so results there can be asserted right after the call. One table
 * follows the mode bits through an open, a close and a second open; another maps a device error to
 * the result of a control request. Both need an open first, because options take effect there and
 * a request on a closed port never reaches its callback.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "tests/support/port_harness.h"

namespace prnctrl::test {
namespace {

TEST(PortBaseTest, ClosingAPortNeverOpenedSucceeds) {
    PortHarness h;
    EXPECT_TRUE(h.port->ClosePort());
    EXPECT_FALSE(h.port->IsOpen());
}

TEST(PortBaseTest, BaseOperationsFailAndReopenClearsBothRings) {
    PortHarness h;
    ASSERT_TRUE(h.port->OpenPort(nullptr, OpenOptions::kDirect | OpenOptions::kLocked));
    uint8_t buffer[8] = {};
    uint32_t size = sizeof buffer;
    // The base port has no line, device id, status or reset request of its own, so these calls
    // fail even on an open port, and the refused SetLine leaves the line value at 0.
    EXPECT_FALSE(h.port->SetLine(1));
    EXPECT_EQ(h.port->LineValue(), 0);
    EXPECT_FALSE(h.port->GetDeviceId(buffer, size));
    EXPECT_FALSE(h.port->GetPortStatus(buffer, size));
    EXPECT_FALSE(h.port->ResetDevice());
    EXPECT_TRUE(h.port->CheckConnected());
    // Seven reply bytes are outstanding here, so the 0 after the reopen shows that ReopenPort
    // dropped them.
    h.port->ExpectBytes(7);
    EXPECT_TRUE(h.port->ReopenPort(false));
    EXPECT_EQ(h.port->ExpectedReplyCount(), 0);
    EXPECT_TRUE(h.port->ClosePort());
    EXPECT_FALSE(h.port->CheckConnected());
}

TEST(PortBaseTest, DeviceThatDoesNotOpenTellsWhy) {
    PortHarness h(kPortSerial, u"DEV");
    // Taken away before the open, so the error is NotConnected; a device that is already in use
    // gives Other, as the next test shows.
    h.devices.Remove(u"DEV");
    EXPECT_FALSE(h.port->OpenPort(nullptr, OpenOptions::kDirect));
    EXPECT_EQ(h.port->LastDeviceError(), DeviceError::NotConnected);
    EXPECT_FALSE(h.port->IsOpen());
    EXPECT_FALSE(h.port->ThreadsRunning());
}

TEST(PortBaseTest, SecondOpenOfAnOpenDeviceFails) {
    PortHarness h;
    ASSERT_TRUE(h.port->OpenPort(nullptr, OpenOptions::kDirect));
    BasePort other(h.platform, h.shared, kPortSerial, u"DEV");
    EXPECT_FALSE(other.OpenPort(nullptr, OpenOptions::kDirect));
    EXPECT_EQ(other.LastDeviceError(), DeviceError::Other);
}

TEST(PortBaseTest, ParamsSetIndexTimeoutsAndStorage) {
    PortHarness h;
    uint8_t rx[100];
    uint8_t tx[50];
    PortOpenParams p;
    p.portIndex = 4;
    p.readTimeout = 250;
    // The receive ring works directly in this array, so the array must stay alive for as long as
    // the port uses it.
    p.receiveStorage = rx;
    p.receiveSize = sizeof rx;
    p.transmitStorage = tx;
    p.transmitSize = 0;  // ignored without a size
    ASSERT_TRUE(h.port->OpenPort(&p, OpenOptions::kDirect));
    EXPECT_EQ(h.port->PortIndex(), 4);
    EXPECT_EQ(h.port->ReadTimeout(), 250u);
    // writeTimeout was left unset in the params and comes out as the default, next to the given
    // read timeout of 250.
    EXPECT_EQ(h.port->WriteTimeout(), kDefaultPortTimeoutMs);
    EXPECT_EQ(h.port->ReceiveRing().storage, rx);
    EXPECT_EQ(h.port->ReceiveRing().size, 100u);
    EXPECT_EQ(h.port->TransmitRing().size, kDefaultTransmitSize);
    // A freshly opened port has exactly these two bits set: reader and writer both wait to be
    // resumed.
    EXPECT_EQ(h.port->Status(), PS_READER_PAUSED | PS_WRITER_IDLE);
    EXPECT_EQ(h.port->LastPostedStatus(), kNoPostedStatus);
    // A reopen without params comes back to the defaults.
    ASSERT_TRUE(h.port->ClosePort());
    ASSERT_TRUE(h.port->OpenPort(nullptr, OpenOptions::kKeepMode));
    EXPECT_EQ(h.port->PortIndex(), 1);
    EXPECT_EQ(h.port->ReceiveRing().size, kDefaultReceiveSize);
}

// (first open options, second open options, mode bits after the second open)
class PortOpenOptionsTest
    : public ::testing::TestWithParam<std::tuple<OpenOptions, OpenOptions, uint32_t>> {};

TEST_P(PortOpenOptionsTest, OptionsSetTheModeAndKeepModeKeepsIt) {
    const OpenOptions first = std::get<0>(GetParam());
    const OpenOptions second = std::get<1>(GetParam());
    const uint32_t mode = std::get<2>(GetParam());
    PortHarness h;
    ASSERT_TRUE(h.port->OpenPort(nullptr, first));
    // The mode bits outlive the close, which is what lets a second open with kKeepMode take them
    // over.
    ASSERT_TRUE(h.port->ClosePort());
    ASSERT_TRUE(h.port->OpenPort(nullptr, second));
    EXPECT_EQ(h.port->Mode() & (PM_DIRECT | PM_LOCKED), mode);
    // PM_DIRECT alone decides whether threads run; PM_LOCKED has no say in it.
    EXPECT_EQ(h.port->ThreadsRunning(), (mode & PM_DIRECT) == 0);
    EXPECT_TRUE(h.port->ClosePort());
    EXPECT_FALSE(h.port->ThreadsRunning());
}

// Options other than kKeepMode replace both bits instead of adding to them: kDirect followed by
// kLocked leaves PM_LOCKED alone. Two kKeepMode opens leave both bits clear, so a new port runs
// threaded.
INSTANTIATE_TEST_SUITE_P(
    Modes, PortOpenOptionsTest,
    ::testing::Values(std::make_tuple(OpenOptions::kDirect, OpenOptions::kKeepMode, PM_DIRECT),
                      std::make_tuple(OpenOptions::kDirect, OpenOptions::kLocked, PM_LOCKED),
                      std::make_tuple(OpenOptions::kLocked, OpenOptions::kDirect, PM_DIRECT),
                      std::make_tuple(OpenOptions::kLocked, OpenOptions::kKeepMode, PM_LOCKED),
                      std::make_tuple(OpenOptions::kKeepMode, OpenOptions::kKeepMode, uint32_t{0}),
                      std::make_tuple(OpenOptions::kDirect | OpenOptions::kLocked,
                                      OpenOptions::kKeepMode, PM_DIRECT | PM_LOCKED)));

// (port type, device error, result)
class PortControlRequestTest
    : public ::testing::TestWithParam<std::tuple<uint8_t, DeviceError, bool>> {};

TEST_P(PortControlRequestTest, NotConnectedCountsAsSuccessOnlyOnAParallelPort) {
    const uint8_t type = std::get<0>(GetParam());
    const DeviceError error = std::get<1>(GetParam());
    const bool result = std::get<2>(GetParam());
    PortHarness h(type);
    ASSERT_TRUE(h.port->OpenPort(nullptr, OpenOptions::kDirect));
    IDevice* made = nullptr;
    // Starts as an error, so the None rows pass only if ControlRequest writes the outcome back.
    DeviceError seen = DeviceError::Other;
    EXPECT_EQ(h.port->ControlRequest(
                  [&](IDevice& device, DeviceError& e) {
                      made = &device;
                      e = error;
                      return error == DeviceError::None;
                  },
                  &seen),
              result);
    EXPECT_EQ(made, h.port->DeviceHandle());
    // The caller sees the device's own error even where the result hides it: NotConnected on a
    // parallel port returns true and is still reported as NotConnected.
    EXPECT_EQ(seen, error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, PortControlRequestTest,
    ::testing::Values(std::make_tuple(kPortParallel, DeviceError::NotConnected, true),
                      std::make_tuple(kPortParallel, DeviceError::Other, false),
                      std::make_tuple(kPortParallel, DeviceError::None, true),
                      std::make_tuple(kPortSerial, DeviceError::NotConnected, false),
                      std::make_tuple(kPortUsb, DeviceError::NotConnected, false),
                      std::make_tuple(kPortUsb, DeviceError::None, true)));

TEST(PortBaseTest, ControlRequestOnAClosedPortFailsWithoutTheRequest) {
    PortHarness h(kPortParallel);
    bool made = false;
    // Starts as None, so the Gone checked below comes from ControlRequest itself, the callback
    // having never run.
    DeviceError seen = DeviceError::None;
    EXPECT_FALSE(h.port->ControlRequest(
        [&](IDevice&, DeviceError&) {
            made = true;
            return true;
        },
        &seen));
    EXPECT_FALSE(made);
    EXPECT_EQ(seen, DeviceError::Gone);
}

}  // namespace
}  // namespace prnctrl::test
