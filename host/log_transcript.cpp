/*
 * Rewrites the control's log as a readable transcript, with each transfer described and its bytes
 * shown below it. Feed takes chunks cut at arbitrary points and joins them into lines, Line sorts
 * a line into hex dump or records, and a data record is held as pending until the next line that
 * is not part of its dump. ShowTransfer then prints it, and Describe links it to the transfer
 * before it to recognise echoes and replies. That link needs the transfers in log order. Finish
 * must follow the last Feed, or a held transfer and a cut line are not shown.
 */
#include "host/log_transcript.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

#include "control/cmd_table.h"
#include "control/codecs.h"
#include "platform/hex_digit.h"
#include "platform/utf.h"

namespace prnctrl::host {

namespace {

// The layout the log writes: "HH-MM-SS+mmmm : " in front of every record, hex dump lines of a tab,
// up to 16 "XX " columns padded to a fixed width, then the bytes as characters.
constexpr size_t kStampLength = 16;
constexpr size_t kHexBytesPerLine = 16;
// A tab and 16 columns of three characters take 49 places; padding fills up to index 52, where the
// characters begin.
constexpr size_t kHexColumnEnd = 52;
constexpr std::string_view kExchangeStart = "~~";
constexpr std::string_view kWriteRecord = "Write Data";
// Differs from the ordinary write record only in the closing space, so record text must not be
// trimmed before it is compared.
constexpr std::string_view kRawWriteRecord = "Write Data ";
constexpr std::string_view kReadRecord = "Read Data";
constexpr uint32_t kDayMs = 24u * 3600u * 1000u;
constexpr size_t kShownBadText = 60;
// The text after a stamp and the hex lines below it both start at this column.
constexpr size_t kIndent = 24;
// The longest record the control writes is the path of openLogFile: at most 32767 UTF-16 units
// on any system, two bytes each at most in the log, after its stamp; the opening "~~" of an
// exchange may stand in front of a record on its line. A longer line is damage, and is not kept
// whole.
constexpr size_t kMaxLineBytes = 2 * 64 * 1024;

struct CommandName {
    uint8_t number;
    const char* name;
};
// Commands without an entry here are shown by number alone.
constexpr CommandName kCommandNames[] = {
    {kCmdSetEds, "write settings block"},
    {kCmdResetEds0, "reset settings block 0"},
    {kCmdResetEds5, "reset settings block 5"},
    {kCmdResetEds6, "reset settings block 6"},
    {kCmdFirmwareDownload, "firmware download"},
    {kCmdDotCheck, "dot check"},
    {kCmdProbe, "probe"},
    {kCmdResetEds1, "reset settings block 1"},
    {kCmdResetEds2, "reset settings block 2"},
    {kCmdResetEds3, "reset settings block 3"},
    {kCmdResetEds4, "reset settings block 4"},
    {kCmdRestart, "restart"},
    {kCmdExchangeTable, "exchange table"},
};

bool Digits(std::string_view s, size_t at, size_t n, uint32_t& value) {
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        // The bounds test comes first so that a short text fails without being read past its end.
        // After a failure value may hold part of the number.
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + static_cast<uint32_t>(s[i] - '0');
    }
    return true;
}

// The time of day of a record's stamp in milliseconds.
std::optional<uint32_t> ParseStamp(std::string_view s) {
    // Ensures that the single characters tested below exist.
    if (s.size() < kStampLength) return std::nullopt;
    uint32_t h = 0, m = 0, sec = 0, ms = 0;
    if (!Digits(s, 0, 2, h) || s[2] != '-' || !Digits(s, 3, 2, m) || s[5] != '-' ||
        !Digits(s, 6, 2, sec) || s[8] != '+' || !Digits(s, 9, 4, ms) || s.substr(13, 3) != " : ") {
        return std::nullopt;
    }
    if (h > 23 || m > 59 || sec > 59 || ms > 999) return std::nullopt;
    // For example, "01-02-03+0004 : " gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
    return ((h * 60 + m) * 60 + sec) * 1000 + ms;
}

// Milliseconds from a to b; a log that runs past midnight starts its clock again.
uint32_t Since(uint32_t a, uint32_t b) {
    // From 86399000, one second before midnight, to 1000 gives 1000 + 86400000 - 86399000 = 2000
    // ms. Stamps carry no date, so a span of a day or more cannot be told from a shorter one.
    return b >= a ? b - a : b + kDayMs - a;
}

std::string Clock(uint32_t ms) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return text;
}

std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Control bytes and bytes from 0x7F up are escaped, so text from the log cannot break the
        // transcript's lines.
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", b);
            out += esc;
        }
    }
    return out;
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (i != from) out += ' ';
        out += pair;
    }
    return out;
}

// The command table row the bytes begin with, the longest one when several do.
std::optional<uint8_t> FindCommand(const std::vector<uint8_t>& bytes, size_t& rowLength) {
    std::optional<uint8_t> found;
    rowLength = 0;
    for (uint8_t n = 0; n < kCommandCount; ++n) {
        const std::optional<std::vector<uint8_t>> row = HexTextToBytes(CmdTable[n]);
        // The size test keeps std::equal below from reading past the end of bytes. Rows no longer
        // than the best match are skipped, so of two rows where one begins the other, the longer
        // wins whatever their order.
        if (!row || row->empty() || row->size() > bytes.size() || row->size() <= rowLength)
            continue;
        if (std::equal(row->begin(), row->end(), bytes.begin())) {
            found = n;
            rowLength = row->size();
        }
    }
    return found;
}

}  // namespace

LogTranscript::LogTranscript(std::ostream& out, Options options) : out_(out), options_(options) {}

void LogTranscript::Feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // While the rest of an overlong line is being skipped, nothing is collected until its line
        // end.
        if (!skipping_) {
            // Keeps at most one byte more than the limit: enough to see that the line is too long,
            // without storing the rest.
            partial_.append(
                piece.substr(0, kMaxLineBytes + 1 - std::min(partial_.size(), kMaxLineBytes + 1)));
            if (partial_.size() > kMaxLineBytes) {
                // The held transfer comes earlier in the log, so it is shown before the complaint.
                // The number is lineNumber_ + 1 because this line is counted only at its line end.
                ShowPending();
                Bad(lineNumber_ + 1,
                    "longer than any record (" + std::to_string(kMaxLineBytes) +
                        " bytes); skipped up to its end",
                    partial_);
                partial_.clear();
                skipping_ = true;
            }
        }
        // No line end yet: what was collected stays in partial_ for the next call.
        if (end == std::string_view::npos) break;
        ++lineNumber_;
        if (!skipping_) {
            std::string_view line(partial_);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            Line(line);
        }
        // Cleared only after Line has returned, as line is a view into partial_.
        partial_.clear();
        skipping_ = false;
        bytes.remove_prefix(end + 1);
    }
    if (options_.flush) out_.flush();
}

void LogTranscript::ShowPending() {
    // A transfer is complete only when something other than a hex line follows, so the callers are
    // the places where a dump can end.
    if (pending_) {
        ShowTransfer(*pending_);
        pending_.reset();
        if (options_.flush) out_.flush();
    }
}

void LogTranscript::Finish() {
    // A line being skipped has already been reported, so it is only counted here.
    if (skipping_) {
        ++lineNumber_;
        skipping_ = false;
    }
    if (!partial_.empty()) {
        ++lineNumber_;
        const size_t line = lineNumber_;
        // What a whole line would have held is shown, then the cut is named.
        const std::string rest = std::move(partial_);
        // A moved-from string has no specified content, so it is emptied explicitly.
        partial_.clear();
        // A cut hex line is not parsed, as its check needs the full line; the transfer is shown
        // with the bytes of the whole lines before it.
        if (rest.front() != '\t') {
            Line(rest);
        } else {
            ShowPending();
        }
        // An opening record is 16 + 2 = 18 characters and has no line end of its own, so a file
        // that stops right after it was not cut inside a line. In the other cases the cut is
        // reported.
        if (!exchangeStart_ || rest.front() == '\t' || rest.size() > kStampLength + 2) {
            Bad(line, "the file ends inside this line", rest);
        }
    }
    ShowPending();
    if (exchangeStart_) {
        Stamp(*exchangeStart_);
        out_ << "exchange begun, the file ends before its data record\n";
        exchangeStart_.reset();
    }
}

void LogTranscript::Restart() {
    // The held transfer belongs to the old content and is shown before the state is dropped. The
    // totals of records, exchanges and malformed lines are not reset here.
    ShowPending();
    partial_.clear();
    skipping_ = false;
    exchangeStart_.reset();
    stage_ = Stage::None;
    lineNumber_ = 0;
    lastMs_.reset();
    out_ << "-- the file was started again; reading from its beginning\n";
}

void LogTranscript::Line(std::string_view line) {
    if (!line.empty() && line.front() == '\t') {
        HexLine(line);
        return;
    }
    ShowPending();
    std::string_view rest = line;
    // A line can hold several records, because an opening record is followed by the next one on
    // the same line.
    while (!rest.empty()) {
        const std::optional<uint32_t> time = ParseStamp(rest);
        if (!time) {
            Bad(lineNumber_, "not a record", rest);
            return;
        }
        std::string_view text = rest.substr(kStampLength);
        // An exchange's opening record has no line end: its data record follows on the line.
        if (text.substr(0, kExchangeStart.size()) == kExchangeStart &&
            (text.size() == kExchangeStart.size() ||
             ParseStamp(text.substr(kExchangeStart.size())))) {
            // A second opening before a data record: the first is reported now, as its time is
            // about to be replaced.
            if (exchangeStart_) {
                Stamp(*exchangeStart_);
                out_ << "exchange begun, no data record followed\n";
            }
            exchangeStart_ = *time;
            rest = text.substr(kExchangeStart.size());
            continue;
        }
        Record(*time, text);
        return;
    }
}

void LogTranscript::HexLine(std::string_view line) {
    std::vector<uint8_t> bytes;
    size_t at = 1;
    // Each column takes three characters, two digits and a space, and the loop stops at the first
    // that does not fit. What stopped it is judged below.
    while (bytes.size() < kHexBytesPerLine && at + 2 < line.size()) {
        const int hi = HexValue(line[at]);
        const int lo = HexValue(line[at + 1]);
        if (hi < 0 || lo < 0 || line[at + 2] != ' ') break;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
        at += 3;
    }
    // Three bytes need a length of 52 + 3 = 55, blanks from index 10 to 51, and three characters
    // that match the bytes. Checking all of it keeps a damaged line from adding wrong bytes to the
    // transfer.
    bool whole = !bytes.empty() && line.size() == kHexColumnEnd + bytes.size();
    for (size_t i = at; whole && i < kHexColumnEnd; ++i) whole = line[i] == ' ';
    for (size_t k = 0; whole && k < bytes.size(); ++k) {
        const auto shown = static_cast<uint8_t>(line[kHexColumnEnd + k]);
        // The log shows bytes below 0x20 as a dot and the others unchanged, so the same mapping is
        // applied before comparing.
        whole = shown == (bytes[k] < 0x20 ? '.' : bytes[k]);
    }
    if (!whole) {
        Bad(lineNumber_, "not a hex dump line", line);
        return;
    }
    if (!pending_) {
        Bad(lineNumber_, "hex dump line with no data record before it", line);
        return;
    }
    pending_->bytes.insert(pending_->bytes.end(), bytes.begin(), bytes.end());
}

void LogTranscript::Record(uint32_t timeMs, std::string_view text) {
    ++records_;
    const bool write = text == kWriteRecord || text == kRawWriteRecord;
    if (write || text == kReadRecord) {
        Transfer t;
        t.write = write;
        t.raw = text == kRawWriteRecord;
        // The exchange starts at its opening record when there was one, and otherwise at the data
        // record itself, which gives a duration of 0 ms.
        t.startMs = exchangeStart_.value_or(timeMs);
        t.endMs = timeMs;
        t.line = lineNumber_;
        exchangeStart_.reset();
        // Held, not printed: its bytes follow in the hex lines. Line has already shown an earlier
        // transfer.
        pending_ = std::move(t);
        return;
    }
    // A record of another kind ends the wait for data, so the opening is reported first to keep
    // the order of the log.
    if (exchangeStart_) {
        Stamp(*exchangeStart_);
        out_ << "exchange begun, no data record followed\n";
        exchangeStart_.reset();
    }
    Stamp(timeMs);
    out_ << Printable(text) << "\n";
}

void LogTranscript::Stamp(uint32_t timeMs) {
    std::string delta;
    if (lastMs_) {
        const uint32_t since = Since(*lastMs_, timeMs);
        // The gap line goes out before the stamp, so it stands between the two records it
        // separates.
        if (since >= options_.gapMs) {
            char gap[64];
            std::snprintf(gap, sizeof gap, "-- %u.%03u s without records\n", since / 1000,
                          since % 1000);
            out_ << gap;
        }
        delta = "+" + std::to_string(since) + " ms";
    }
    lastMs_ = timeMs;
    std::string head = Clock(timeMs) + "  " + delta;
    // "01:02:03.004  +5 ms" has 19 characters and is padded to 24; a longer head still gets one
    // space.
    head.resize(std::max(head.size() + 1, kIndent), ' ');
    out_ << head;
}

void LogTranscript::ShowTransfer(const Transfer& t) {
    ++exchanges_;
    Stamp(t.startMs);
    // Stamp has just set this to the start. Moving it to the end makes the next difference count
    // the idle time after the transfer, without its duration.
    lastMs_ = t.endMs;
    out_ << Describe(t) << "\n";
    // A limit of 0 shows all bytes.
    const size_t shown =
        options_.maxBytes == 0 ? t.bytes.size() : std::min(t.bytes.size(), options_.maxBytes);
    for (size_t i = 0; i < shown; i += kHexBytesPerLine) {
        out_ << std::string(kIndent, ' ') << Hex(t.bytes, i, std::min(kHexBytesPerLine, shown - i))
             << "\n";
    }
    if (shown < t.bytes.size()) {
        out_ << std::string(kIndent, ' ') << "... " << t.bytes.size() - shown
             << (t.bytes.size() - shown == 1 ? " more byte\n" : " more bytes\n");
    }
}

// Changes state as well as making text: a write with a known command sets the stage to Echo, a
// read that echoes it and announces a length sets Reply, and the read after that is judged as the
// reply. It must therefore run once for each transfer.
std::string LogTranscript::Describe(const Transfer& t) {
    const size_t n = t.bytes.size();
    std::string text = (t.write ? "write " : "read  ") + std::to_string(n) +
                       (n == 1 ? " byte" : " bytes") + " in " +
                       std::to_string(Since(t.startMs, t.endMs)) + " ms";
    if (t.write) {
        // A new write ends whatever was still expected from the one before.
        stage_ = Stage::None;
        size_t rowLength = 0;
        const std::optional<uint8_t> command =
            t.raw ? std::nullopt : FindCommand(t.bytes, rowLength);
        if (!command) {
            if (t.raw) text += ", raw";
            return text;
        }
        text += ", command " + std::to_string(*command);
        for (const CommandName& c : kCommandNames) {
            if (c.number == *command) text += std::string(" (") + c.name + ")";
        }
        if (rowLength < n) text += " with " + std::to_string(n - rowLength) + " parameter bytes";
        sent_ = t.bytes;
        stage_ = Stage::Echo;
        return text;
    }
    const Stage stage = stage_;
    // Cleared before the cases below, so only an echo that announces a reply leaves something
    // expected.
    stage_ = Stage::None;
    if (stage == Stage::Reply) {
        text += n == replyLength_ ? ", the reply"
                                  : ", the reply cut short (" + std::to_string(n) + " of " +
                                        std::to_string(replyLength_) + " bytes)";
        return text;
    }
    if (stage != Stage::Echo) return text;
    if (n == 0) return text + ", no echo: nothing came back";
    // The common part is compared first, so a wrong byte is named even when the echo is also too
    // short.
    const size_t compared = std::min(n, sent_.size());
    for (size_t i = 0; i < compared; ++i) {
        if (t.bytes[i] != sent_[i]) {
            // Device tests and settings writes answer without an echo; SendCommand's
            // exchanges expect one.
            return text + ", not an echo of it (byte " + std::to_string(i) + ": sent " +
                   Hex(sent_, i, 1) + ", got " + Hex(t.bytes, i, 1) + ")";
        }
    }
    if (n < sent_.size()) {
        return text + ", echo cut short (" + std::to_string(n) + " of " +
               std::to_string(sent_.size()) + " bytes)";
    }
    text += ", echo ok";
    // Exactly two bytes after the echo are taken as the reply length, high byte first: 01 2C gives
    // 1 * 256 + 44 = 300. With a length of 0 no reply is expected.
    if (n == sent_.size() + 2) {
        replyLength_ = static_cast<uint16_t>(t.bytes[n - 2] << 8 | t.bytes[n - 1]);
        text += ", reply length " + std::to_string(replyLength_);
        if (replyLength_ != 0) stage_ = Stage::Reply;
    } else if (n > sent_.size()) {
        text += " and " + std::to_string(n - sent_.size()) + " bytes more";
    }
    return text;
}

void LogTranscript::Bad(size_t line, const std::string& what, std::string_view text) {
    ++malformed_;
    // The cut is made before escaping, so at most 60 bytes are shown, though each may take four
    // characters.
    std::string shown = Printable(text.substr(0, kShownBadText));
    if (text.size() > kShownBadText) shown += "...";
    out_ << "!! line " << line << ": " << what << ": " << shown << "\n";
}

}  // namespace prnctrl::host
