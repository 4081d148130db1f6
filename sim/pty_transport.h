#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/printer_model.h"

namespace prnsim {

// A printer on a pseudo-terminal (POSIX). The other side opens the slave like a serial port;
// the rate it sets there is the line's rate. A slave descriptor is kept open all along, so the
// master sees no hang-up while the other side closes and opens the slave again and again.
class PtyTransport {
public:
    explicit PtyTransport(PrinterModel& model);
    PtyTransport(const PtyTransport&) = delete;
    PtyTransport& operator=(const PtyTransport&) = delete;
    // Closes the pseudo-terminal and removes the link if it still points to the slave.
    ~PtyTransport();

    // Opens the pseudo-terminal in raw mode at the printer's rate and, when link is not empty,
    // makes link a symbolic link to the slave. A link already there is replaced only when it
    // points nowhere (a pseudo-terminal that nobody serves any more is gone), or with force;
    // anything but a symbolic link there is an error.
    bool Open(const std::string& link, std::string& error, bool force = false);
    const std::string& SlaveName() const { return slaveName_; }
    // The rate the slave is set to now; 0 when it cannot be read.
    uint32_t LineRate() const;
    // Paced, the line moves bytes as a UART does at the rate it is set to, 10 bits a byte, both
    // ways: the printer takes each byte the other side wrote once it has crossed the line, and
    // each byte of its answer reaches the other side once it has crossed back. Otherwise (the
    // default) bytes move as fast as the other side moves them.
    void SetPaced(bool paced) { paced_ = paced; }

    // Serves until Stop or a vanish fault. onRequest sees each request as it is received,
    // onIgnored each read whose bytes the printer could not take (with the line's rate then).
    // An answer still queued when the line's rate changes is dropped, as a real line garbles
    // it: onDropped sees its bytes not yet sent and the two rates.
    void Serve(const std::function<void(const Request&)>& onRequest = {},
               const std::function<void(size_t bytes, uint32_t rate)>& onIgnored = {},
               const std::function<void(size_t bytes, uint32_t from, uint32_t to)>& onDropped = {});
    // Ends Serve; safe from another thread and from a signal handler.
    void Stop();
    // The descriptor Stop writes to, for a signal handler.
    int StopFd() const { return stopPipe_[1]; }
    bool Vanished() const { return vanished_; }

private:
    class Serving;
    void CloseAll();

    PrinterModel& model_;
    int master_ = -1;
    int slave_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::string slaveName_;
    std::string link_;
    bool vanished_ = false;
    bool paced_ = false;
};

}  // namespace prnsim
