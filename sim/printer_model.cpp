/*
 * Plays the printer's end of the line: it recognises commands in incoming bytes, keeps the state
 * they change and hands the answers back in a Reaction for the caller to deliver. Receive gives
 * each byte to StepLocked, which matches a command and either answers it or collects a frame;
 * NeedLocked works out the frame's length and FinishFrameLocked acts on it. Answers go through
 * EmitLocked, where faults can silence or slow them, and RecordLocked keeps the history. Methods
 * ending in Locked expect lock_ to be held. No timer runs here: a firmware image is judged when a
 * later call finds the line idle.
 */
#include "sim/printer_model.h"

#include <algorithm>
#include <chrono>

#include "sim/command_rows.h"
#include "sim/images.h"

namespace prnsim {

// The names are string literals, so the returned pointer stays valid. A value outside the enum
// gives "?".
const char* RequestKindName(RequestKind kind) {
    switch (kind) {
        case RequestKind::Command:
            return "command";
        case RequestKind::Test:
            return "test";
        case RequestKind::Value:
            return "value";
        case RequestKind::SettingsWrite:
            return "settings-write";
        case RequestKind::Reset:
            return "reset";
        case RequestKind::Records:
            return "records";
        case RequestKind::ExchangeWrite:
            return "exchange-write";
        case RequestKind::ExchangeDelete:
            return "exchange-delete";
        case RequestKind::DotFrame:
            return "dot-frame";
        case RequestKind::Firmware:
            return "firmware";
        case RequestKind::FirmwareImage:
            return "firmware-image";
        case RequestKind::Restart:
            return "restart";
        case RequestKind::Incomplete:
            return "incomplete";
    }
    return "?";
}

PrinterModel::PrinterModel(LineKind line, uint32_t baud, prnctrl::IClock& clock, ReplyTable replies)
    : line_(line), clock_(clock), replies_(std::move(replies)), baud_(baud) {
    // These are the working copies that writes change, while replies_ keeps the starting values.
    // They are taken from the member because the parameter has been moved from.
    settings_ = replies_.settings;
    exchange_ = replies_.exchange;
}

Reaction PrinterModel::Receive(const uint8_t* data, size_t length, uint32_t lineRate) {
    std::lock_guard<std::mutex> guard(lock_);
    Reaction r;
    // Counts down the bytes until the device vanishes. With 10 left, 4 bytes leave 6; if 8 follow,
    // only 6 are handled and vanish is set. The countdown comes before the power and rate checks,
    // so ignored bytes count too.
    if (vanishLeft_) {
        if (length >= *vanishLeft_) {
            length = static_cast<size_t>(*vanishLeft_);
            r.vanish = true;
            vanishLeft_.reset();
        } else {
            *vanishLeft_ -= length;
        }
    }
    const uint32_t now = clock_.TickCount();
    // Must come before the expected rate is chosen: judging an image ends the download, and the
    // printer then listens at its own rate again.
    JudgeIfIdleLocked(&r);
    const uint32_t expected = download_ ? kDownloadBaud : baud_;
    // A lineRate of 0 skips the rate check. Ignored bytes do not touch lastByte_, so they do not
    // keep a half-received frame alive.
    if (powerOff_ || (line_ == LineKind::Serial && lineRate != 0 && lineRate != expected)) {
        ignored_ += length;
        r.ignored = length;
        return r;
    }
    // Done before the new bytes are handled, so they start a fresh command instead of completing
    // the stale one. The unsigned difference stays right when the tick count wraps: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    if ((collect_ != Collect::None || !pending_.empty()) && now - lastByte_ >= kFrameIdleMs) {
        AbandonFrameLocked(r);
    }
    if (length != 0) lastByte_ = now;
    for (size_t i = 0; i < length; ++i) StepLocked(data[i], r);
    // Asks the caller to call Settle after this much quiet, since no byte count can end such a
    // test.
    if (EndsWhenQuietLocked()) r.settleMs = kTestQuietMs;
    return r;
}

bool PrinterModel::EndsWhenQuietLocked() const {
    // The kind is tested first because collectRow_ is -1 while a dot frame is collected and must
    // not be used as an index.
    return collect_ == Collect::Test && !replies_.rows[static_cast<size_t>(collectRow_)].params;
}

Reaction PrinterModel::Settle() {
    std::lock_guard<std::mutex> guard(lock_);
    Reaction r;
    // Tested again because the frame may have been ended or abandoned since Receive asked for the
    // call.
    if (EndsWhenQuietLocked()) FinishFrameLocked(r);
    return r;
}

void PrinterModel::StepLocked(uint8_t b, Reaction& r) {
    if (download_ && !verdict_) {
        // Past the limit the bytes are dropped, but the flag is kept so that the cut-off image is
        // judged a failure even if what was stored looks good.
        if (image_.size() < kMaxImage) {
            image_.push_back(b);
        } else {
            imageOverflow_ = true;
        }
        lastImageByte_ = clock_.TickCount();
        return;
    }
    if (collect_ != Collect::None) {
        frame_.push_back(b);
        // Asked again after each byte, because the answer grows once the length field has arrived.
        if (frame_.size() >= NeedLocked()) FinishFrameLocked(r);
        return;
    }
    pending_.push_back(b);
    while (!pending_.empty()) {
        int row = -1;
        size_t matched = 0;
        const Match m = MatchCommand(pending_.data(), pending_.size(), row, matched);
        if (m == Match::Partial) return;
        if (m == Match::None) {
            ++ignored_;
            // Only the first byte is dropped and the rest is matched again, so a command that
            // begins inside a failed match is still found. For a command X Y, the input X X Y
            // loses one X and then matches.
            pending_.erase(pending_.begin());
            continue;
        }
        pending_.clear();
        if (m == Match::DotFrame) {
            collect_ = Collect::Dot;
            collectRow_ = -1;
            collectHead_ = sizeof kDotFrameHead;
            // The frame starts with the head that was just matched, so its size counts from the
            // first byte of the request.
            frame_.assign(std::begin(kDotFrameHead), std::end(kDotFrameHead));
        } else {
            StartCommandLocked(row, r);
        }
        return;
    }
}

void PrinterModel::StartCommandLocked(int row, Reaction& r) {
    const RowReply& reply = replies_.rows[static_cast<size_t>(row)];
    const Bytes& cmd = CommandBytes(row);
    auto collect = [&](Collect c) {
        collect_ = c;
        collectRow_ = row;
        collectHead_ = cmd.size();
        frame_ = cmd;
        // A test with a parameter count of 0 is complete with the command itself and is answered
        // here, without waiting for another byte.
        if (frame_.size() >= NeedLocked()) FinishFrameLocked(r);
    };
    switch (reply.kind) {
        case RowKind::Echo:
            EmitLocked(row, EchoLocked(row), r);
            RecordLocked({RequestKind::Command, row, cmd, {}}, r);
            break;
        case RowKind::Data:
            AnswerDataLocked(row, reply.data, r);
            RecordLocked({RequestKind::Command, row, cmd, {}}, r);
            break;
        case RowKind::Settings:
            AnswerDataLocked(row, settings_, r);
            RecordLocked({RequestKind::Command, row, cmd, {}}, r);
            break;
        case RowKind::Exchange:
            // After a delete the stored table is empty; the answer is then a valid image with no
            // tables, not zero bytes of data.
            AnswerDataLocked(row, exchange_.empty() ? EmptyExchangeImage() : exchange_, r);
            RecordLocked({RequestKind::Command, row, cmd, {}}, r);
            break;
        case RowKind::Test:
            collect(Collect::Test);
            break;
        case RowKind::Value:
            collect(Collect::Value);
            break;
        case RowKind::SettingsWrite:
            collect(Collect::SettingsWrite);
            break;
        case RowKind::Records:
            collect(Collect::Records);
            break;
        case RowKind::ExchangeWrite:
            collect(Collect::Exchange);
            break;
        case RowKind::Reset: {
            // Only the settings go back to their starting values; the exchange table and the
            // stored values stay.
            settings_ = replies_.settings;
            const uint8_t v = AnswerVerdictLocked(row, 0x00, r);
            RecordLocked({RequestKind::Reset, row, cmd, v}, r);
            break;
        }
        case RowKind::Firmware:
            EmitLocked(row, EchoLocked(row), r);
            download_ = true;
            image_.clear();
            imageOverflow_ = false;
            // A verdict left from an earlier download must be cleared, because StepLocked stores
            // image bytes only while there is none. The time is set below so that idleness counts
            // from the start of the download.
            verdict_.reset();
            lastImageByte_ = clock_.TickCount();
            RecordLocked({RequestKind::Firmware, row, cmd, {}}, r);
            break;
        case RowKind::Restart:
            RestartLocked(row, r);
            break;
        case RowKind::Ignore:
            RecordLocked({RequestKind::Command, row, cmd, {}}, r);
            break;
    }
}

size_t PrinterModel::NeedLocked() const {
    // The result is the whole frame size, command included. While the length field is incomplete
    // it is just enough to read that field: a 2-byte command with a length of 3 needs 4 bytes
    // first and then 7.
    const size_t h = collectHead_;
    const size_t have = frame_.size();
    switch (collect_) {
        case Collect::Test: {
            const std::optional<uint16_t> params =
                replies_.rows[static_cast<size_t>(collectRow_)].params;
            return params ? h + *params : have + 1;  // without a count, only Settle ends it
        }
        case Collect::Value:
        case Collect::Exchange:
            return have < h + 2 ? h + 2 : h + 2 + Be16(frame_.data() + h);
        case Collect::SettingsWrite:
            // The length sits inside the record header at 16, so the full header is needed first.
            // A record with 40 data bytes comes to h + 64.
            return have < h + kRecordHeader ? h + kRecordHeader
                                            : h + kRecordHeader + Be16(frame_.data() + h + 16);
        case Collect::Records:
            // One byte stands between the command and the length here, which moves the length to h
            // + 1 and the contents to h + 3.
            return have < h + 3 ? h + 3 : h + 3 + Be16(frame_.data() + h + 1);
        case Collect::Dot:
            // Ends at the mark 0x80 after the six header bytes, or at 256 bytes.
            if (have >= 256 || (have >= 8 && frame_.back() == 0x80)) return have;
            // One more than is there, so the frame stays open until the next byte is looked at.
            return have + 1;
        case Collect::None:
            break;
    }
    return 0;
}

void PrinterModel::FinishFrameLocked(Reaction& r) {
    const int row = collectRow_;
    const size_t h = collectHead_;
    // The frame is taken out and collecting is switched off before the answer is made, so the next
    // byte starts a new command. The request record keeps the whole frame, while body holds only
    // what follows the command.
    Bytes frame = std::move(frame_);
    const Collect kind = collect_;
    collect_ = Collect::None;
    frame_.clear();
    const Bytes body(frame.begin() + static_cast<long>(h), frame.end());
    switch (kind) {
        case Collect::Test: {
            Bytes reply = replies_.rows[static_cast<size_t>(row)].data;
            std::optional<uint8_t> v;
            // A one-byte reply counts as a verdict, which a verdict fault can replace. Other sizes
            // are sent as they are, without an echo, and the request is recorded without a
            // verdict.
            if (reply.size() == 1) {
                v = AnswerVerdictLocked(row, reply[0], r);
            } else {
                EmitLocked(row, reply, r);
            }
            RecordLocked({RequestKind::Test, row, frame, v}, r);
            break;
        }
        case Collect::Value: {
            // Skips the two length bytes. A later value for the same row replaces this one, and a
            // length of 0 stores an empty value.
            values_[row] = Bytes(body.begin() + 2, body.end());
            const uint8_t v = AnswerVerdictLocked(row, 0x00, r);
            RecordLocked({RequestKind::Value, row, frame, v}, r);
            break;
        }
        case Collect::SettingsWrite: {
            const bool good = SettingsBlockGood(body);
            // A bad block leaves the old settings in place. A verdict fault changes only the
            // answer, not whether the block is stored.
            if (good) settings_ = body;
            const uint8_t v = AnswerVerdictLocked(row, good ? 0x00 : 0x01, r);
            RecordLocked({RequestKind::SettingsWrite, row, frame, v}, r);
            break;
        }
        case Collect::Records: {
            // The records are checked but not kept. A length of 0 leaves nothing to check, which
            // RecordsGood refuses, so the answer is 1.
            const bool good = RecordsGood(body.data() + 3, body.size() - 3);
            const uint8_t v = AnswerVerdictLocked(row, good ? 0x00 : 0x01, r);
            RecordLocked({RequestKind::Records, row, frame, v}, r);
            break;
        }
        case Collect::Exchange: {
            const Bytes image(body.begin() + 2, body.end());
            // A write with length 0 is the delete request; it clears the table instead of failing
            // the image check.
            if (image.empty()) {
                exchange_.clear();
                const uint8_t v = AnswerVerdictLocked(row, 0x00, r);
                RecordLocked({RequestKind::ExchangeDelete, row, frame, v}, r);
            } else {
                const bool good = ExchangeImageGood(image);
                if (good) exchange_ = image;
                const uint8_t v = AnswerVerdictLocked(row, good ? 0x00 : 0x01, r);
                RecordLocked({RequestKind::ExchangeWrite, row, frame, v}, r);
            }
            break;
        }
        case Collect::Dot: {
            // Row -1 belongs to no command, so only faults without a row limit apply to dot
            // frames.
            const uint8_t v = AnswerVerdictLocked(-1, 0x00, r);
            RecordLocked({RequestKind::DotFrame, -1, frame, v}, r);
            break;
        }
        case Collect::None:
            break;
    }
}

void PrinterModel::AbandonFrameLocked(Reaction& r) {
    // Both buffers are handled here: bytes of a recognised command are in frame_, those of a
    // partial match in pending_, where the row is not known yet and -1 is recorded. Nothing is
    // answered.
    Bytes bytes = collect_ != Collect::None ? frame_ : pending_;
    const int row = collect_ != Collect::None ? collectRow_ : -1;
    collect_ = Collect::None;
    frame_.clear();
    pending_.clear();
    RecordLocked({RequestKind::Incomplete, row, std::move(bytes), {}}, r);
}

void PrinterModel::RestartLocked(int row, Reaction& r) {
    // Drops what was in progress and the shown verdict, but keeps settings, exchange table,
    // values, faults and history. Row -1 stands for the reset signal, which has no command bytes.
    collect_ = Collect::None;
    frame_.clear();
    pending_.clear();
    download_ = false;
    image_.clear();
    verdict_.reset();
    ++restarts_;
    RecordLocked({RequestKind::Restart, row, row >= 0 ? CommandBytes(row) : Bytes{}, {}}, r);
}

bool PrinterModel::JudgeIfIdleLocked(Reaction* r) {
    // True is returned only by the call that does the judging. With no image byte received there
    // is nothing to judge, so the printer stays in download mode until bytes arrive or it
    // restarts.
    if (!download_ || verdict_ || image_.empty()) return false;
    if (clock_.TickCount() - lastImageByte_ < kDownloadIdleMs) return false;
    FirmwareVerdict v = !imageOverflow_ && SRecordsGood(image_) ? FirmwareVerdict::Success
                                                                : FirmwareVerdict::Failure;
    // One use is taken per judged image. A firmware fault that has a row limit never matches,
    // because no row is given here.
    if (auto f = TakeFaultLocked(FaultKind::Firmware, kAnyRow)) {
        v = static_cast<FirmwareVerdict>(f->value);
    }
    // A verdict of None is stored as well, so the optional tells that an image was judged even if
    // nothing is shown for it.
    verdict_ = v;
    downloaded_ = image_;
    image_.clear();
    // The download is over: commands are taken again, at the printer's own rate.
    download_ = false;
    // Callers without a Reaction still get the request into the history; only the copy for the
    // reaction is thrown away.
    Reaction local;
    RecordLocked({RequestKind::FirmwareImage, -1, downloaded_, static_cast<uint8_t>(v)},
                 r ? *r : local);
    return true;
}

void PrinterModel::RecordLocked(Request req, Reaction& r) {
    r.requests.push_back(req);
    requests_.push_back(std::move(req));
    // The history is bounded, but requestCount_ goes on counting, so WaitForRequests still works
    // after old entries have been dropped.
    if (requests_.size() > kRequestHistory) requests_.pop_front();
    ++requestCount_;
    requestsChanged_.notify_all();
}

// Finds the first fault of this kind that fits the row, in the order they were added, and uses it
// up by one. With times=2 left goes from 2 to 1 and then to 0, where the entry is erased; a fault
// that starts with 0 stays for good. The copy is made first because erasing destroys the entry.
std::optional<Fault> PrinterModel::TakeFaultLocked(FaultKind kind, int row) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->fault.kind != kind) continue;
        if (it->fault.row != kAnyRow && it->fault.row != row) continue;
        const Fault f = it->fault;
        if (it->left != 0 && --it->left == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

Bytes PrinterModel::EchoLocked(int row) {
    Bytes echo = CommandBytes(row);
    if (auto f = TakeFaultLocked(FaultKind::WrongEcho, row)) {
        // A negative value means the last byte, and one past the end is brought back to it: with a
        // 4-byte echo, 9 changes byte 3. Flipping all bits guarantees that the byte differs.
        const size_t i = f->value < 0 ? echo.size() - 1
                                      : std::min(static_cast<size_t>(f->value), echo.size() - 1);
        echo[i] = static_cast<uint8_t>(echo[i] ^ 0xFF);
    }
    return echo;
}

void PrinterModel::AnswerDataLocked(int row, const Bytes& data, Reaction& r) {
    Bytes out = EchoLocked(row);
    // Tested first, so a short-reply fault is not used up by an answer that carries no data
    // anyway.
    if (TakeFaultLocked(FaultKind::ZeroLength, row)) {
        PutBe16(out, 0);
    } else {
        // The length field has two bytes, so longer data is cut to 65535.
        const size_t size = std::min<size_t>(data.size(), 0xFFFF);
        size_t send = size;
        if (auto f = TakeFaultLocked(FaultKind::ShortReply, row)) {
            send = f->value < 0 ? size / 2 : std::min(static_cast<size_t>(f->value), size);
        }
        // Announces the full size even when fewer bytes follow: 100 bytes with the default short
        // reply announce 100 and send 50.
        PutBe16(out, static_cast<uint16_t>(size));
        out.insert(out.end(), data.begin(), data.begin() + static_cast<long>(send));
    }
    EmitLocked(row, std::move(out), r);
}

uint8_t PrinterModel::AnswerVerdictLocked(int row, uint8_t verdict, Reaction& r) {
    // The verdict after the fault is returned so that callers record what was answered. It is
    // returned even if a silent fault keeps it from being sent.
    if (auto f = TakeFaultLocked(FaultKind::Verdict, row)) verdict = static_cast<uint8_t>(f->value);
    EmitLocked(row, {verdict}, r);
    return verdict;
}

void PrinterModel::EmitLocked(int row, Bytes bytes, Reaction& r) {
    // A silenced answer returns before delay and drip are looked at, so their remaining uses are
    // kept. Those two can apply together to one answer.
    if (TakeFaultLocked(FaultKind::Silent, row)) return;
    Output out{std::move(bytes), 0, 0};
    if (auto f = TakeFaultLocked(FaultKind::Delay, row))
        out.delayMs = static_cast<uint32_t>(f->value);
    if (auto f = TakeFaultLocked(FaultKind::Drip, row)) out.gapMs = static_cast<uint32_t>(f->value);
    if (!out.bytes.empty()) r.outputs.push_back(std::move(out));
}

void PrinterModel::ResetSignal() {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t now = clock_.TickCount();
    // Signals that follow each other closely count as one train and restart the printer once. The
    // time is updated on every signal, so the window moves along and a long train stays a single
    // one.
    const bool sameTrain = lastSignal_ && now - *lastSignal_ < kResetTrainMs;
    lastSignal_ = now;
    if (sameTrain) return;
    // A restart sends no answer, so this reaction can be dropped; the request is still in the
    // history.
    Reaction r;
    RestartLocked(-1, r);
}

bool PrinterModel::Poll() {
    std::lock_guard<std::mutex> guard(lock_);
    // Lets a caller without new bytes have a finished download judged; true means that it happened
    // in this call.
    return JudgeIfIdleLocked(nullptr);
}

bool PrinterModel::Dsr() {
    std::lock_guard<std::mutex> guard(lock_);
    JudgeIfIdleLocked(nullptr);
    // A successful download is shown by taking the line down, until a restart or a new download
    // clears the verdict.
    return !powerOff_ && verdict_ != FirmwareVerdict::Success;
}

uint8_t PrinterModel::ParallelStatus() {
    std::lock_guard<std::mutex> guard(lock_);
    JudgeIfIdleLocked(nullptr);
    // Power off hides the paper state and the verdict. Otherwise success clears the selected bit,
    // and failure shows selected together with paper empty, whatever the paper state is.
    if (powerOff_) return kParPowerOff;
    uint8_t s = kParSelected;
    if (paperEmpty_) s |= kParPaperEmpty;
    if (verdict_ == FirmwareVerdict::Success) s = static_cast<uint8_t>(s & ~kParSelected);
    if (verdict_ == FirmwareVerdict::Failure) s |= kParSelected | kParPaperEmpty;
    return s;
}

uint8_t PrinterModel::UsbStatus() {
    std::lock_guard<std::mutex> guard(lock_);
    JudgeIfIdleLocked(nullptr);
    uint8_t s = kUsbNotError | kUsbSelected;
    if (paperEmpty_) s |= kUsbPaperEmpty;
    // The verdict is shown by the same two signs as in ParallelStatus.
    if (verdict_ == FirmwareVerdict::Success) s = static_cast<uint8_t>(s & ~kUsbSelected);
    if (verdict_ == FirmwareVerdict::Failure) s |= kUsbSelected | kUsbPaperEmpty;
    return s;
}

void PrinterModel::SetPaperEmpty(bool empty) {
    std::lock_guard<std::mutex> guard(lock_);
    paperEmpty_ = empty;
}

void PrinterModel::SetPowerOff(bool off) {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the flag changes: a frame or download in progress is kept, and it takes a restart to
    // drop it.
    powerOff_ = off;
}

bool PrinterModel::PowerOff() const {
    std::lock_guard<std::mutex> guard(lock_);
    return powerOff_;
}

void PrinterModel::AddFault(const Fault& fault) {
    std::lock_guard<std::mutex> guard(lock_);
    // This kind is a byte countdown and not a list entry, so a second one replaces the first, and
    // row and times have no effect. The default of -1 becomes 0, which makes the device vanish at
    // the next Receive.
    if (fault.kind == FaultKind::Vanish) {
        vanishLeft_ = static_cast<uint64_t>(std::max<int64_t>(fault.value, 0));
        return;
    }
    faults_.push_back({fault, fault.times});
}

void PrinterModel::ClearFaults() {
    std::lock_guard<std::mutex> guard(lock_);
    faults_.clear();
    vanishLeft_.reset();
}

void PrinterModel::SetReplies(const ReplyTable& replies) {
    std::lock_guard<std::mutex> guard(lock_);
    replies_ = replies;
    // Settings and exchange table written so far are replaced by those of the new table; stored
    // values and faults stay.
    settings_ = replies_.settings;
    exchange_ = replies_.exchange;
}

uint32_t PrinterModel::Baud() const {
    std::lock_guard<std::mutex> guard(lock_);
    return baud_;
}

void PrinterModel::SetBaud(uint32_t baud) {
    std::lock_guard<std::mutex> guard(lock_);
    baud_ = baud;
}

std::vector<Request> PrinterModel::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    // A copy is returned, so the caller can go through it while more requests arrive.
    return {requests_.begin(), requests_.end()};
}

std::optional<Request> PrinterModel::LastRequest() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (requests_.empty()) return std::nullopt;
    return requests_.back();
}

size_t PrinterModel::RequestCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requestCount_;
}

void PrinterModel::ClearRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
    // Counting restarts too, so a later WaitForRequests counts from this point.
    requestCount_ = 0;
}

bool PrinterModel::WaitForRequests(size_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    // count is the total since the last clear, not the number of new requests: after 3 requests,
    // waiting for 4 waits for one more. It returns at once if enough have arrived, and false on a
    // timeout. The wait releases the lock, so another thread can call Receive meanwhile.
    return requestsChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return requestCount_ >= count; });
}

Bytes PrinterModel::Settings() const {
    std::lock_guard<std::mutex> guard(lock_);
    return settings_;
}

Bytes PrinterModel::ExchangeTable() const {
    std::lock_guard<std::mutex> guard(lock_);
    return exchange_;
}

std::map<int, Bytes> PrinterModel::Values() const {
    std::lock_guard<std::mutex> guard(lock_);
    return values_;
}

int PrinterModel::Restarts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return restarts_;
}

bool PrinterModel::InDownload() const {
    std::lock_guard<std::mutex> guard(lock_);
    return download_;
}

size_t PrinterModel::DownloadArriving() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Goes back to 0 when the image is judged, as it is then moved to the downloaded one.
    return image_.size();
}

Bytes PrinterModel::DownloadedImage() {
    std::lock_guard<std::mutex> guard(lock_);
    // Judging first makes a finished image available even if nobody polled. Until a new one is
    // judged, the previous image is returned.
    JudgeIfIdleLocked(nullptr);
    return downloaded_;
}

std::optional<FirmwareVerdict> PrinterModel::ShownVerdict() {
    std::lock_guard<std::mutex> guard(lock_);
    JudgeIfIdleLocked(nullptr);
    return verdict_;
}

uint64_t PrinterModel::IgnoredBytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Includes bytes that matched no command as well as those that came with the power off or at a
    // wrong rate.
    return ignored_;
}

}  // namespace prnsim
