#pragma once

#ifndef _WIN32

#include <string>

namespace prnctrl::test {

// A pseudo-terminal with its slave side raw, as a printer's line is: the test holds the master
// (the printer's end of the line) and the component opens the slave by its name.
class RawPty {
public:
    RawPty() = default;
    ~RawPty();
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;

    bool Open();
    int Master() const { return master_; }
    const std::string& Slave() const { return slave_; }
    // The slave opened non-blocking, as the serial device opens a line; -1 when it does not open.
    int OpenSlave() const;
    // The printer's end goes away: the line hangs up.
    void HangUp();

private:
    int master_ = -1;
    std::string slave_;
};

}  // namespace prnctrl::test

#endif
