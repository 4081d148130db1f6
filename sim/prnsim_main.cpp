// prnsim: a receipt printer on a pseudo-terminal, or behind a USB device controller.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.h"
#include "prnctrl/version.h"
#include "sim/printer_model.h"
#include "sim/prnsim_options.h"
#include "sim/pty_transport.h"
#include "sim/replies.h"
#ifdef __linux__
#include "sim/usb_gadget_transport.h"
#endif

namespace {
volatile sig_atomic_t gStopFd = -1;

// Turns a signal into one byte on the transport's stop descriptor; the pseudo-terminal loop polls
// the other end and returns. Only write is used, since printing or locking in a handler could
// deadlock with the code it interrupted.
void OnSignal(int) {
    const char b = 1;
    if (gStopFd >= 0) {
        const ssize_t n = write(gStopFd, &b, 1);
        (void)n;
    }
}

void PrintRequest(const prnsim::Request& r) {
    std::string line = std::string("prnsim: ") + prnsim::RequestKindName(r.kind);
    if (r.row >= 0) line += " " + std::to_string(r.row);
    if (r.kind == prnsim::RequestKind::FirmwareImage) {
        line += " " + std::to_string(r.bytes.size()) + " bytes, verdict ";
        static const char* kVerdicts[] = {"success", "failure", "none"};
        // A verdict of 0, 1 or 2 picks its word; a missing or larger one prints "?" instead of
        // reading past the array.
        line += r.verdict && *r.verdict < 3 ? kVerdicts[*r.verdict] : "?";
    } else {
        // A request of 64 bytes is dumped whole; one of 100 shows its first 64 in hex, then "...
        // (100 bytes)".
        const size_t shown = r.bytes.size() > 64 ? 64 : r.bytes.size();
        line += " " + prnsim::ToHex(r.bytes.data(), shown);
        if (shown < r.bytes.size()) line += "... (" + std::to_string(r.bytes.size()) + " bytes)";
        if (r.verdict) line += " -> " + prnsim::ToHex(&*r.verdict, 1);
    }
    std::printf("%s\n", line.c_str());
    // Stdout is block-buffered on a pipe or file, so without the flush a reader would see requests
    // late.
    std::fflush(stdout);
}

// Call it after the transport's Open, which creates the pseudo-terminal's stop pipe, and before
// Serve. A signal that comes in between leaves its byte in the pipe and still ends the loop.
void StopOnSignals(int stopFd) {
    // Set before the handlers are installed: a signal that found -1 here would be lost.
    gStopFd = stopFd;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, printing to a closed pipe fails instead of killing the process, which
    // would leave the symbolic link behind.
    signal(SIGPIPE, SIG_IGN);
}

// Returns the exit status: 1 when the gadget cannot be opened or the system is not Linux, 0 once
// serving has ended, even through a vanish fault.
int ServeUsbGadget(const prnsim::PrnsimOptions& options, const prnsim::ReplyTable& replies) {
#ifdef __linux__
    prnctrl::SystemClock clock;
    prnsim::PrinterModel model(prnsim::LineKind::Usb, options.baud, clock, replies);
    for (const prnsim::Fault& f : options.faults) model.AddFault(f);
    prnsim::UsbGadgetTransport gadget(model);
    gadget.SetPaced(!options.instant);
    std::string error;
    if (!gadget.Open(options.usbGadget, error)) {
        std::fprintf(stderr, "prnsim: %s\n", error.c_str());
        return 1;
    }
    StopOnSignals(gadget.StopFd());
    // Printed after Open because the help tells the user to bind the gadget once prnsim says it is
    // ready.
    std::printf("prnsim: USB printer ready at %s%s\n", options.usbGadget.c_str(),
                options.instant ? ", instant" : "");
    std::fflush(stdout);
    if (options.verbose) {
        gadget.Serve(PrintRequest, [](const std::string& event) {
            std::printf("prnsim: usb %s\n", event.c_str());
            std::fflush(stdout);
        });
    } else {
        gadget.Serve();
    }
    if (gadget.Vanished()) std::printf("prnsim: the device vanished (fault)\n");
    std::printf("prnsim: stopped\n");
    return 0;
#else
    (void)replies;
    std::fprintf(stderr, "prnsim: --usb-gadget %s: USB gadgets are served on Linux only\n",
                 options.usbGadget.c_str());
    return 1;
#endif
}
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    prnsim::PrnsimOptions options;
    std::string error;
    switch (prnsim::ParsePrnsimOptions(args, options, error)) {
        case prnsim::OptionsResult::Help:
            std::fputs(prnsim::PrnsimHelp().c_str(), stdout);
            return 0;
        case prnsim::OptionsResult::Version:
            std::printf("prnsim %s\n", PRNCTRL_VERSION);
            return 0;
        case prnsim::OptionsResult::Error:
            std::fprintf(stderr, "prnsim: %s\nTry 'prnsim --help'.\n", error.c_str());
            return 2;
        case prnsim::OptionsResult::Run:
            break;
    }
    prnsim::ReplyTable replies = prnsim::ReplyTable::Defaults();
    if (!options.repliesPath.empty() &&
        !prnsim::LoadRepliesFile(options.repliesPath, replies, error)) {
        std::fprintf(stderr, "prnsim: %s\n", error.c_str());
        return 2;
    }
    // The parser lets exactly one of the two transports through, so options.link is not empty past
    // this line.
    if (!options.usbGadget.empty()) return ServeUsbGadget(options, replies);
    // Declaration order matters: the model refers to the clock and the transport to the model, and
    // locals are destroyed in reverse.
    prnctrl::SystemClock clock;
    prnsim::PrinterModel model(prnsim::LineKind::Serial, options.baud, clock, replies);
    for (const prnsim::Fault& f : options.faults) model.AddFault(f);

    prnsim::PtyTransport pty(model);
    pty.SetPaced(!options.instant);
    if (!pty.Open(options.link, error, options.force)) {
        std::fprintf(stderr, "prnsim: %s\n", error.c_str());
        return 1;
    }
    StopOnSignals(pty.StopFd());

    std::printf("prnsim: %s linked at %s, %u baud%s\n", pty.SlaveName().c_str(),
                options.link.c_str(), options.baud, options.instant ? ", instant line" : "");
    std::fflush(stdout);
    if (options.verbose) {
        pty.Serve(
            PrintRequest,
            [](size_t bytes, uint32_t rate) {
                std::printf("prnsim: ignored %zu bytes at %u baud\n", bytes, rate);
                std::fflush(stdout);
            },
            [](size_t bytes, uint32_t from, uint32_t to) {
                std::printf("prnsim: dropped %zu bytes queued at %u baud: the line is at %u now\n",
                            bytes, from, to);
                std::fflush(stdout);
            });
    } else {
        pty.Serve();
    }
    // Serve returns on a stop or a vanish, and both exit with 0. Returning from main, unlike
    // calling exit, runs the transport's destructor, which removes the link if it still points at
    // this slave.
    if (pty.Vanished()) std::printf("prnsim: the device vanished (fault)\n");
    std::printf("prnsim: stopped\n");
    return 0;
}
