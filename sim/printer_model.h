#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/bytes.h"
#include "sim/faults.h"
#include "sim/replies.h"

namespace prnsim {

enum class LineKind : uint8_t { Serial, Parallel, Usb };

enum class RequestKind : uint8_t {
    Command,         // a command answered by echo, data, or nothing
    Test,            // a test command and its parameters
    Value,           // a single value
    SettingsWrite,   // command 6 and a settings block
    Reset,           // a settings reset command
    Records,         // a record frame
    ExchangeWrite,   // an exchange-table image
    ExchangeDelete,  // the exchange-table write with length 0
    DotFrame,        // a dot frame
    Firmware,        // the download command
    FirmwareImage,   // the downloaded image, once judged
    Restart,         // command 35 or the reset signal (row -1)
    Incomplete,      // a request cut short by a pause in the middle
};
const char* RequestKindName(RequestKind kind);

struct Request {
    RequestKind kind = RequestKind::Command;
    int row = -1;  // command number; -1 for dot frames, images and the reset signal
    Bytes bytes;   // as received, command bytes included
    std::optional<uint8_t> verdict;  // the verdict byte sent (before any silent fault)
};

// Bytes to send: after delayMs, one byte every gapMs (0: all at once).
struct Output {
    Bytes bytes;
    uint32_t delayMs = 0;
    uint32_t gapMs = 0;
};

struct Reaction {
    std::vector<Output> outputs;
    std::vector<Request> requests;  // requests completed by these bytes
    bool vanish = false;            // a vanish fault came due: the device goes away now
    size_t ignored = 0;             // bytes taken for garbage (wrong rate, no power)
    // Not 0: a request is open that ends where the line falls quiet. Call Settle once no byte
    // came for this many ms.
    uint32_t settleMs = 0;
};

// A pause this long inside a request abandons it.
constexpr uint32_t kFrameIdleMs = 2000;
// A test command takes as many parameter bytes as its caller sends: they end where the line
// has been quiet this long.
constexpr uint32_t kTestQuietMs = 30;
// A firmware image has ended once no byte came for this long.
constexpr uint32_t kDownloadIdleMs = 500;
// Reset pulses closer together than this are one reset.
constexpr uint32_t kResetTrainMs = 1000;
// The rate of a firmware download on a serial line.
constexpr uint32_t kDownloadBaud = 115200;
// Larger images are taken, counted and judged bad; only the last image is kept.
constexpr size_t kMaxImage = 32u << 20;
// The requests kept for Requests(): the latest ones, so that a long run stays bounded.
constexpr size_t kRequestHistory = 4096;

// The printer's IEEE 1284 device identifier, as its USB and parallel ports deliver it (after two
// length bytes).
inline const std::string kDeviceId = "MFG:PrnSim;CMD:ESC/POS;MDL:Receipt Printer;CLS:PRINTER;";

// Parallel status byte and USB port status bits.
constexpr uint8_t kParPaperEmpty = 0x04;
constexpr uint8_t kParPowerOff = 0x10;
constexpr uint8_t kParSelected = 0x80;
constexpr uint8_t kUsbNotError = 0x08;
constexpr uint8_t kUsbSelected = 0x10;
constexpr uint8_t kUsbPaperEmpty = 0x20;

// The printer: takes the bytes the control sends and says what to send back. It knows nothing
// of transports; time comes from the clock it is given. Thread-safe.
class PrinterModel {
public:
    PrinterModel(LineKind line, uint32_t baud, prnctrl::IClock& clock,
                 ReplyTable replies = ReplyTable::Defaults());

    // lineRate: the rate the line is set to (serial only; 0 when unknown). Bytes at a rate
    // other than the printer's are garbage to it and get no answer.
    Reaction Receive(const uint8_t* data, size_t length, uint32_t lineRate = 0);
    // The port's reset signal: DTR pulses, the parallel initialise signal, the USB reset.
    void ResetSignal();
    // The line has been quiet since the last Receive: a request that ends there (a test
    // command's parameters) ends now and is answered.
    Reaction Settle();
    // Judges a download that has gone quiet; true when it did so now.
    bool Poll();

    // Status lines.
    bool Dsr();
    uint8_t ParallelStatus();
    uint8_t UsbStatus();
    void SetPaperEmpty(bool empty);
    // A printer without power answers nothing.
    void SetPowerOff(bool off);
    bool PowerOff() const;

    void AddFault(const Fault& fault);
    void ClearFaults();
    void SetReplies(const ReplyTable& replies);
    uint32_t Baud() const;
    void SetBaud(uint32_t baud);
    LineKind Line() const { return line_; }

    // The last kRequestHistory requests received, oldest first.
    std::vector<Request> Requests() const;
    std::optional<Request> LastRequest() const;
    // Every request received since the start or ClearRequests, also those no longer kept.
    size_t RequestCount() const;
    void ClearRequests();
    // Waits until at least count requests have been received; false after timeoutMs.
    bool WaitForRequests(size_t count, uint32_t timeoutMs);
    Bytes Settings() const;
    // Empty when the tables were deleted.
    Bytes ExchangeTable() const;
    std::map<int, Bytes> Values() const;
    int Restarts() const;
    bool InDownload() const;
    // The bytes of the image that is arriving now, before it is judged.
    size_t DownloadArriving() const;
    // The last image judged (an image still arriving is judged first once it has gone quiet).
    Bytes DownloadedImage();
    std::optional<FirmwareVerdict> ShownVerdict();
    // Bytes that formed no request: unknown bytes, bytes at a wrong rate, while powered off.
    uint64_t IgnoredBytes() const;

private:
    enum class Collect : uint8_t { None, Test, Value, SettingsWrite, Records, Exchange, Dot };
    struct ActiveFault {
        Fault fault;
        uint32_t left;  // 0: unlimited
    };

    void StepLocked(uint8_t b, Reaction& r);
    void StartCommandLocked(int row, Reaction& r);
    size_t NeedLocked() const;
    bool EndsWhenQuietLocked() const;
    void FinishFrameLocked(Reaction& r);
    void AbandonFrameLocked(Reaction& r);
    void RestartLocked(int row, Reaction& r);
    bool JudgeIfIdleLocked(Reaction* r);
    void RecordLocked(Request req, Reaction& r);

    std::optional<Fault> TakeFaultLocked(FaultKind kind, int row);
    Bytes EchoLocked(int row);
    void AnswerDataLocked(int row, const Bytes& data, Reaction& r);
    uint8_t AnswerVerdictLocked(int row, uint8_t verdict, Reaction& r);
    void EmitLocked(int row, Bytes bytes, Reaction& r);

    const LineKind line_;
    prnctrl::IClock& clock_;
    mutable std::mutex lock_;
    std::condition_variable requestsChanged_;

    ReplyTable replies_;
    uint32_t baud_;
    std::vector<ActiveFault> faults_;
    std::optional<uint64_t> vanishLeft_;

    // Parsing.
    Bytes pending_;  // the start of a command
    Collect collect_ = Collect::None;
    int collectRow_ = -1;
    size_t collectHead_ = 0;  // command bytes at the start of frame_
    Bytes frame_;
    uint32_t lastByte_ = 0;

    // Download.
    bool download_ = false;
    Bytes image_;
    bool imageOverflow_ = false;
    uint32_t lastImageByte_ = 0;
    Bytes downloaded_;
    std::optional<FirmwareVerdict> verdict_;

    // State.
    Bytes settings_;
    Bytes exchange_;
    std::map<int, Bytes> values_;
    int restarts_ = 0;
    std::optional<uint32_t> lastSignal_;
    bool paperEmpty_ = false;
    bool powerOff_ = false;
    uint64_t ignored_ = 0;
    std::deque<Request> requests_;
    size_t requestCount_ = 0;
};

}  // namespace prnsim
