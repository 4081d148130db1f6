#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/spooler.h"

namespace prnctrl::test {

// Local print queues a test lays out: each with its port name, and whether it can be opened
// with full access. Every port name written is recorded.
class FakeSpooler final : public ISpooler {
public:
    struct Queue {
        std::u16string name;
        std::u16string port;
        bool openable = true;
    };

    void Add(const std::u16string& name, const std::u16string& port, bool openable = true);
    void AddMany(size_t count, const std::u16string& port);
    void FailListing(bool fail);
    std::u16string PortOf(const std::u16string& name) const;
    // Sets a queue's port behind the component's back.
    void SetPort(const std::u16string& name, const std::u16string& port);
    // (queue, port) for every SetPortName that went through, in order.
    std::vector<std::pair<std::u16string, std::u16string>> Writes() const;
    std::vector<std::u16string> Opened() const;
    int OpenHandles() const;

    bool ListLocalQueues(std::vector<std::u16string>& names) override;
    std::unique_ptr<IPrintQueue> OpenQueue(const std::u16string& name) override;

private:
    class FakeQueue;
    mutable std::mutex lock_;
    std::vector<Queue> queues_;
    std::vector<std::pair<std::u16string, std::u16string>> writes_;
    std::vector<std::u16string> opened_;
    int handles_ = 0;
    bool failListing_ = false;
};

}  // namespace prnctrl::test
