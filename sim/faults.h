#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prnsim {

enum class FaultKind : uint8_t {
    Silent,      // the request is carried out, nothing is answered
    WrongEcho,   // value: index of the echo byte changed (default: the last one)
    ZeroLength,  // a data reply announces length 0 and sends no data
    ShortReply,  // value: data bytes actually sent (default: half of them)
    Drip,        // value: ms between the bytes of an answer
    Delay,       // value: ms before an answer
    Verdict,     // value: the verdict byte of write-type requests and one-byte tests
    Vanish,      // value: the device vanishes after this many more received bytes
    Firmware,    // value: the firmware verdict, a FirmwareVerdict
};

enum class FirmwareVerdict : uint8_t { Success, Failure, None };

constexpr int kAnyRow = -1;

struct Fault {
    FaultKind kind = FaultKind::Silent;
    int64_t value = -1;  // -1: the kind's default
    int row = kAnyRow;   // only requests of this command (kAnyRow: all)
    uint32_t times = 0;  // only the next n requests it applies to (0: all)
};

// "KIND[=VALUE][,row=N][,times=N]", as prnsim's --fault takes it. False with a message.
bool ParseFault(const std::string& text, Fault& fault, std::string& error);
extern const char kFaultHelp[];

}  // namespace prnsim
