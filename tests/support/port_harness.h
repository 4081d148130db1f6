#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory/memory_device.h"
#include "platform/null_platform.h"
#include "platform/platform.h"
#include "ports/port_base.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_spooler.h"
#include "tests/support/memory_files.h"
#include "tests/support/platform_parts.h"

namespace prnctrl::test {

// A port of the base class alone, opened on a named device like the concrete ports.
class BasePort : public CBPort {
public:
    BasePort(Platform& platform, PortShared& shared, uint8_t type, std::u16string path)
        : CBPort(platform, shared, type), path_(std::move(path)) {}
    // Closed here, while the threads still call into a whole object (the base destructor would
    // stop them only after this part is gone).
    ~BasePort() override { ClosePort(); }
    bool OpenPort(const PortOpenParams* params, OpenOptions options) override {
        if (!FinishClose() || IsOpen()) return false;
        ApplyParams(params);
        return OpenDevice(path_, options);
    }
    using CBPort::ControlRequest;
    using CBPort::DetachPrintQueues;
    using CBPort::QueuePortName;
    using CBPort::ReattachPrintQueues;

private:
    std::u16string path_;
};

// Records notifications; can refuse the first few.
class RecordingReceiver final : public IStatusReceiver {
public:
    bool Post(uint8_t portType, uint16_t status) override;
    void RefuseNext(int count);
    std::vector<std::pair<uint8_t, uint16_t>> Posts() const;
    int Attempts() const;
    bool WaitPosts(size_t count, uint32_t timeoutMs) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<uint8_t, uint16_t>> posts_;
    int refuse_ = 0;
    int attempts_ = 0;
};

// A fresh platform with in-memory devices and a fake spooler, and a port on it.
struct PortHarness : PlatformParts<> {
    explicit PortHarness(uint8_t type = kPortSerial, std::u16string path = u"DEV");

    PortShared shared;
    std::shared_ptr<MemoryFarEnd> remote;  // the device's far end
    std::unique_ptr<BasePort> port;
};

// Waits (polling, test code only) until pred holds; false after timeoutMs.
bool Eventually(const std::function<bool()>& pred, uint32_t timeoutMs = 5000);

}  // namespace prnctrl::test
