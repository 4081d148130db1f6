#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim/printer_model.h"

namespace prnsim {

// A printer on a USB device controller (Linux): the user-space side of a FunctionFS function
// whose folder is mounted at dir. It writes a printer-class interface (07/01/02) with a bulk OUT
// and a bulk IN endpoint, then serves it: what the host sends on bulk OUT goes to the printer
// model, the model's answers go out on bulk IN, and the interface's control requests are
// answered from the model (GET_DEVICE_ID, GET_PORT_STATUS, SOFT_RESET, and the vendor requests 1
// for the line value and 2 for the reset signal). The gadget itself (configfs, the UDC it is
// bound to) is the caller's: bind it once Open has succeeded.
class UsbGadgetTransport {
public:
    explicit UsbGadgetTransport(PrinterModel& model);
    UsbGadgetTransport(const UsbGadgetTransport&) = delete;
    UsbGadgetTransport& operator=(const UsbGadgetTransport&) = delete;
    ~UsbGadgetTransport();

    // Opens dir/ep0, writes the descriptors and strings and opens the two endpoint files.
    bool Open(const std::string& dir, std::string& error);
    // Paced, bulk OUT is taken no faster than kPacedBytesPerSecond, as a printer that NAKs while
    // its buffer is full; otherwise (the default) as fast as the bus brings it.
    void SetPaced(bool paced) { paced_ = paced; }
    static constexpr uint32_t kPacedBytesPerSecond = 65536;

    // Serves until Stop or a vanish fault (which closes the function: the host sees the printer
    // unplugged). onRequest sees each request as it is received; onEvent each change of the
    // function's state and each control request, as a line of text. Both are called one at a
    // time, from the transport's threads.
    void Serve(const std::function<void(const Request&)>& onRequest = {},
               const std::function<void(const std::string&)>& onEvent = {});
    // Ends Serve; safe from another thread and from a signal handler.
    void Stop();
    int StopFd() const { return stopPipe_[1]; }
    bool Vanished() const { return vanished_; }
    // The last value of vendor request 1.
    uint8_t LineValue() const { return line_.load(); }

private:
    struct Job {
        Output out;
        size_t sent = 0;
        std::chrono::steady_clock::time_point due;
    };
    void HandleEvents();
    void HandleSetup(const uint8_t* setup);
    void OutLoop();
    void InLoop();
    void Queue(Reaction& r);
    void Report(const std::vector<Request>& requests);
    void Event(const std::string& text);
    void SetEnabled(bool enabled);
    void CloseAll();

    PrinterModel& model_;
    int ep0_ = -1;
    int out_ = -1;
    int in_ = -1;
    int stopPipe_[2] = {-1, -1};
    bool paced_ = false;
    bool vanished_ = false;
    std::atomic<uint8_t> line_{0};

    std::function<void(const Request&)> onRequest_;
    std::function<void(const std::string&)> onEvent_;
    std::mutex reportLock_;

    std::mutex lock_;
    std::condition_variable changed_;
    bool enabled_ = false;
    bool stop_ = false;
    bool outDone_ = false;  // the thread has seen stop_ and ended its loop
    bool inDone_ = false;
    std::deque<Job> jobs_;
    std::chrono::steady_clock::time_point settleAt_ = std::chrono::steady_clock::time_point::max();
    std::thread outThread_;
    std::thread inThread_;
};

}  // namespace prnsim
