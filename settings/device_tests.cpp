#include "settings/device_tests.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "control/cmd_table.h"
#include "control/exchange.h"
#include "control/member_guard.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "members/member_table.h"
#include "settings/verdict.h"

namespace prnctrl {

namespace {

// A test request: the command row, then the caller's parameter text up to its first NUL.
std::u16string TestRequest(uint16_t cmdIdx, const std::optional<std::u16string>& testStr) {
    std::u16string text(CmdTable[cmdIdx]);
    if (testStr) {
        const std::u16string_view params(*testStr);
        text.append(params.substr(0, params.find(u'\0')));
    }
    return text;
}

// Writes a test request. The time it went out when it went out whole, nullopt otherwise.
std::optional<uint32_t> SendTest(Module& module, uint16_t cmdIdx,
                                 const std::optional<std::u16string>& testStr) {
    // A number past the table names no test: nothing is sent.
    if (!IsCommandNumber(cmdIdx)) return std::nullopt;
    if (!WriteHexText(module, TestRequest(cmdIdx, testStr), 0)) return std::nullopt;
    return module.platform.clock.TickCount();
}

// Waits for a test's answer: reads of up to n bytes with a pause between them, until one brings
// at least a byte. Gives up (0) once the port is gone, the line has failed (it hung up: no
// answer can come), the reads are cancelled, or kTestAnswerLimitMs has passed since start.
// Returns the bytes of the read that brought some.
uint16_t AwaitTestAnswer(Module& module, uint8_t* buffer, uint16_t n, uint32_t start) {
    IClock& clock = module.platform.clock;
    for (;;) {
        CBPort* port = module.ActivePort.load();
        if (port == nullptr || !port->IsOpen()) return 0;
        ReadEnd end = ReadEnd::TimedOut;
        const uint16_t got = ReadReply(module, buffer, n, &end);
        if (got > 0) return got;
        if (end != ReadEnd::TimedOut && end != ReadEnd::Complete) return 0;
        const uint32_t waited = clock.TickCount() - start;
        if (waited >= kTestAnswerLimitMs) return 0;
        clock.Sleep(std::min(kTestAttemptPauseMs, kTestAnswerLimitMs - waited));
        if (ReadsCancelled(module)) return 0;
    }
}

}  // namespace

HResult CPrnCtrl::devTest(uint16_t testIdx, uint8_t& result) {
    result = members::kDevTestFailed;
    return GuardedPort(module_, [&] {
        // A number past the table names no test: nothing is sent.
        if (!IsCommandNumber(testIdx) || module_.ActivePort.load() == nullptr) return kSOk;
        if (WriteHexText(module_, CmdTable[testIdx], 1)) {
            uint8_t reply = 0;
            if (ReadBytes(module_, &reply, 1) == 1) result = VerdictResult(reply);
        }
        EndExchange(module_);
        return kSOk;
    });
}

HResult CPrnCtrl::dotCheck(uint8_t& result) {
    return devTest(kCmdDotCheck, result);
}

HResult CPrnCtrl::setDevVal(uint8_t cmdIdx, const std::optional<std::u16string>& dataStr,
                            uint8_t& result) {
    result = members::kSetDevValFailed;
    return GuardedPort(module_, [&] {
        const size_t n = dataStr ? dataStr->size() / 2 : 0;
        if (n == 0 || n > kMaxDeviceValueBytes || !IsCommandNumber(cmdIdx)) return kSOk;
        char count[8];
        std::snprintf(count, sizeof count, "%04x", static_cast<unsigned>(n));
        std::u16string text(CmdTable[cmdIdx]);
        text.append(count, count + 4);
        text.append(*dataStr);
        if (!WriteHexText(module_, text, 0)) return kSOk;
        // The printer always sends a verdict: none arriving is a failure, not a success.
        uint8_t reply = 0;
        if (ReadReply(module_, &reply, 1) == 1) result = VerdictResult(reply);
        return kSOk;
    });
}

HResult CPrnCtrl::devTestEx(uint16_t cmdIdx, const std::optional<std::u16string>& testStr,
                            uint8_t& result) {
    result = members::kDevTestExFailed;
    return GuardedPort(module_, [&] {
        const std::optional<uint32_t> sent = SendTest(module_, cmdIdx, testStr);
        if (!sent) return kSOk;
        uint8_t reply = 0;
        if (AwaitTestAnswer(module_, &reply, 1, *sent) == 1) result = reply;
        return kSOk;
    });
}

HResult CPrnCtrl::devTestEx4(uint16_t cmdIdx, const std::optional<std::u16string>& testStr,
                             uint32_t& result) {
    result = 0;
    return GuardedPort(module_, [&] {
        const std::optional<uint32_t> sent = SendTest(module_, cmdIdx, testStr);
        if (!sent) return kSOk;
        uint8_t answer[4] = {};
        uint16_t got = AwaitTestAnswer(module_, answer, 4, *sent);
        // An answer that stopped short gets one more read for the rest; a part is no number.
        if (got > 0 && got < 4) {
            got = static_cast<uint16_t>(
                got + ReadReply(module_, answer + got, static_cast<uint16_t>(4 - got)));
        }
        if (got == 4) {
            result = static_cast<uint32_t>(answer[0]) << 24 |
                     static_cast<uint32_t>(answer[1]) << 16 |
                     static_cast<uint32_t>(answer[2]) << 8 | answer[3];
        }
        return kSOk;
    });
}

}  // namespace prnctrl
