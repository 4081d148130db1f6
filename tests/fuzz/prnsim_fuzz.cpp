// Fuzzes the simulator: the first line of the input is a fault text, the next lines a replies
// file, and all of the input is then sent to a printer model as request bytes, in pieces, with
// time passing between them; the first byte chooses the model's line (serial, parallel, USB).
// Nothing may crash, and what the model keeps stays bounded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/printer_model.h"
#include "sim/replies.h"

using namespace prnsim;

namespace {

constexpr size_t kFedBytes = 256;

void Check(bool condition) {
    if (!condition) std::abort();
}

class StepClock final : public prnctrl::IClock {
public:
    prnctrl::TimeOfDay LocalTime() override { return {}; }
    uint32_t TickCount() override { return ticks; }
    void Sleep(uint32_t ms) override { ticks += ms; }
    uint32_t ticks = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t newline = text.find('\n');
    const std::string faultText = text.substr(0, newline);
    const std::string repliesText = newline == std::string::npos ? "" : text.substr(newline + 1);

    Fault fault;
    std::string error;
    const bool faultOk = ParseFault(faultText, fault, error);
    Check(faultOk || !error.empty());
    // Built once: the defaults cost more than the rest of a run.
    static const ReplyTable kDefaults = ReplyTable::Defaults();
    ReplyTable replies = kDefaults;
    error.clear();
    if (!ApplyReplies(repliesText, replies, error)) {
        Check(!error.empty());
        replies = kDefaults;
    }

    if (size == 0) return 0;
    constexpr LineKind kLines[] = {LineKind::Serial, LineKind::Parallel, LineKind::Usb};
    const LineKind line = kLines[data[0] % 3];
    {
        StepClock clock;
        PrinterModel model(line, 9600, clock, replies);
        if (faultOk) model.AddFault(fault);
        // The bytes a few requests take; more only repeat them, at a cost the suite's runs
        // cannot pay.
        const size_t fed = size < kFedBytes ? size : kFedBytes;
        size_t at = 0;
        while (at < fed) {
            // The byte at the cut says how long the piece is and how much time passes.
            const size_t piece = 1 + data[at] % 64;
            const size_t n = piece < fed - at ? piece : fed - at;
            const uint32_t rate = (data[at] & 0x40) != 0 ? 38400 : 9600;
            const Reaction r = model.Receive(data + at, n, line == LineKind::Serial ? rate : 0);
            Check(r.ignored <= n);
            clock.ticks += (data[at] & 0x80) != 0 ? kFrameIdleMs : 1;
            if ((data[at] & 0x3F) == 0x3F) model.ResetSignal();
            model.Poll();
            at += n;
        }
        Check(model.Requests().size() <= kRequestHistory);
        model.DownloadedImage();
        model.ShownVerdict();
    }
    return 0;
}
