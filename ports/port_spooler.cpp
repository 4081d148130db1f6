// Freeing a serial or parallel port from the print spooler while it is opened.
#include <string>

#include "ports/port_base.h"

namespace prnctrl {

std::u16string CBPort::QueuePortName() const {
    const std::string text = (portType_ == kPortParallel ? "LPT" : "COM") +
                             std::to_string(static_cast<unsigned>(portIndex_)) + ":";
    return std::u16string(text.begin(), text.end());
}

bool CBPort::DetachPrintQueues() {
    if (!savedQueues_.empty()) return false;  // still detached from an earlier open
    if (portType_ != kPortSerial && portType_ != kPortParallel) return false;
    ISpooler& spooler = platform_.spooler;
    std::vector<std::u16string> names;
    if (!spooler.ListLocalQueues(names)) return false;
    if (names.size() >= kMaxPrintQueues) return false;
    const std::u16string portName = QueuePortName();
    for (const std::u16string& name : names) {
        std::unique_ptr<IPrintQueue> queue = spooler.OpenQueue(name);
        if (!queue) break;  // the queues after it are not examined
        std::u16string queuePort;
        if (!queue->GetPortName(queuePort)) continue;
        // Only a queue on exactly this port: one on a list of ports is left alone.
        if (spooler.UpperCase(queuePort) != portName) continue;
        if (queue->SetPortName(u"FILE:")) savedQueues_.push_back(std::move(queue));
    }
    return true;
}

void CBPort::ReattachPrintQueues() {
    ISpooler& spooler = platform_.spooler;
    const std::u16string portName = QueuePortName();
    for (std::unique_ptr<IPrintQueue>& queue : savedQueues_) {
        std::u16string queuePort;
        // Someone may have moved the queue meanwhile; only a queue still on FILE: goes back.
        if (queue->GetPortName(queuePort) && spooler.UpperCase(queuePort) == u"FILE:") {
            queue->SetPortName(portName);
        }
        queue.reset();
    }
    savedQueues_.clear();
}

}  // namespace prnctrl
