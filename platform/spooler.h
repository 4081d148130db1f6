#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace prnctrl {

// One local print queue opened with full access.
class IPrintQueue {
public:
    virtual ~IPrintQueue() = default;
    virtual bool GetPortName(std::u16string& portName) = 0;
    virtual bool SetPortName(const std::u16string& portName) = 0;
};

// The local print spooler, as far as the serial and parallel ports must free themselves of it.
class ISpooler {
public:
    virtual ~ISpooler() = default;
    // Names of the local print queues, in the spooler's order. False when they cannot be listed.
    virtual bool ListLocalQueues(std::vector<std::u16string>& names) = 0;
    // Null when the queue cannot be opened with full access.
    virtual std::unique_ptr<IPrintQueue> OpenQueue(const std::u16string& name) = 0;
    // A port name in upper case, as the spooler's own case mapping has it (ASCII by default).
    virtual std::u16string UpperCase(const std::u16string& text) {
        std::u16string out = text;
        for (char16_t& c : out) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        }
        return out;
    }
};

}  // namespace prnctrl
