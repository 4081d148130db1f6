/*
 * Keeps print queues in memory behind one lock. OpenQueue hands out handles that hold a queue's
 * name and a reference back to the spooler, so a port read or write looks the queue up again and
 * sees what SetPort changed in between. The spooler must outlive its handles, whose destructors
 * lower the open-handle count under its lock.
 */
#include "tests/support/fake_spooler.h"

#include <string>

namespace prnctrl::test {

class FakeSpooler::FakeQueue final : public IPrintQueue {
public:
    // Takes no lock, because OpenQueue constructs it while holding lock_, which is not recursive.
    FakeQueue(FakeSpooler& owner, std::u16string name) : owner_(owner), name_(std::move(name)) {}
    ~FakeQueue() override {
        std::lock_guard<std::mutex> guard(owner_.lock_);
        --owner_.handles_;
    }
    bool GetPortName(std::u16string& portName) override {
        std::lock_guard<std::mutex> guard(owner_.lock_);
        for (const Queue& q : owner_.queues_) {
            if (q.name == name_) {
                portName = q.port;
                return true;
            }
        }
        return false;
    }
    bool SetPortName(const std::u16string& portName) override {
        std::lock_guard<std::mutex> guard(owner_.lock_);
        for (Queue& q : owner_.queues_) {
            if (q.name == name_) {
                q.port = portName;
                // Recorded even when the port is the same as before; a write to an unknown queue
                // leaves no record.
                owner_.writes_.emplace_back(name_, portName);
                return true;
            }
        }
        return false;
    }

private:
    FakeSpooler& owner_;
    std::u16string name_;
};

void FakeSpooler::Add(const std::u16string& name, const std::u16string& port, bool openable) {
    std::lock_guard<std::mutex> guard(lock_);
    queues_.push_back(Queue{name, port, openable});
}

void FakeSpooler::AddMany(size_t count, const std::u16string& port) {
    // Add locks for itself, so lock_ must not be held here. A count of 3 adds "Printer 0" to
    // "Printer 2"; a second call starts at 0 again and adds duplicates, of which name lookups use
    // the first.
    for (size_t i = 0; i < count; ++i) {
        const std::string n = "Printer " + std::to_string(i);
        Add(std::u16string(n.begin(), n.end()), port);
    }
}

void FakeSpooler::FailListing(bool fail) {
    std::lock_guard<std::mutex> guard(lock_);
    failListing_ = fail;
}

std::u16string FakeSpooler::PortOf(const std::u16string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Queue& q : queues_) {
        if (q.name == name) return q.port;
    }
    // An unknown queue reads the same as one with an empty port.
    return {};
}

void FakeSpooler::SetPort(const std::u16string& name, const std::u16string& port) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Queue& q : queues_) {
        if (q.name == name) q.port = port;
    }
}

std::vector<std::pair<std::u16string, std::u16string>> FakeSpooler::Writes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return writes_;
}

std::vector<std::u16string> FakeSpooler::Opened() const {
    std::lock_guard<std::mutex> guard(lock_);
    return opened_;
}

int FakeSpooler::OpenHandles() const {
    std::lock_guard<std::mutex> guard(lock_);
    return handles_;
}

bool FakeSpooler::ListLocalQueues(std::vector<std::u16string>& names) {
    std::lock_guard<std::mutex> guard(lock_);
    // On failure names keeps what the caller had in it.
    if (failListing_) return false;
    names.clear();
    for (const Queue& q : queues_) names.push_back(q.name);
    return true;
}

std::unique_ptr<IPrintQueue> FakeSpooler::OpenQueue(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the lookup, so Opened also lists attempts on unknown or unopenable queues.
    opened_.push_back(name);
    for (const Queue& q : queues_) {
        if (q.name == name) {
            if (!q.openable) return nullptr;
            ++handles_;
            return std::make_unique<FakeQueue>(*this, name);
        }
    }
    return nullptr;
}

}  // namespace prnctrl::test
