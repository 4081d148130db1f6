#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prnctrl::host {

// Turns the bytes of a control's log file into a readable transcript, a line at a time: each
// record with its time and the time since the one before, each exchange with its direction, the
// command it carries, its bytes, the echo check and the reply length. Bytes may come in pieces of
// any size (a file being written meanwhile); a record is shown once it is whole. A line that is
// no record is reported with its number and skipped.
class LogTranscript {
public:
    struct Options {
        size_t maxBytes = 64;   // bytes shown per transfer; 0 shows all
        uint32_t gapMs = 1000;  // a pause at least this long between records gets its own line
        bool flush = false;     // out is flushed after each piece fed: a follower's reader
                                // sees each record as it comes
    };

    LogTranscript(std::ostream& out, Options options);

    void Feed(std::string_view bytes);
    // Shows a transfer that still waits for more hex lines: what a follower does when the file
    // has stopped growing for a while.
    void ShowPending();
    // The end of the file: a line without its line end is reported as cut short.
    void Finish();
    // The file was replaced by a shorter one: reading starts again from its beginning.
    void Restart();

    size_t Records() const { return records_; }
    size_t Exchanges() const { return exchanges_; }
    size_t Malformed() const { return malformed_; }

private:
    enum class Stage : uint8_t { None, Echo, Reply };
    struct Transfer {
        bool write = false;
        bool raw = false;
        uint32_t startMs = 0;
        uint32_t endMs = 0;
        size_t line = 0;
        std::vector<uint8_t> bytes;
    };

    void Line(std::string_view line);
    void HexLine(std::string_view line);
    void Record(uint32_t timeMs, std::string_view text);
    void ShowTransfer(const Transfer& t);
    std::string Describe(const Transfer& t);
    void Stamp(uint32_t timeMs);
    void Bad(size_t line, const std::string& what, std::string_view text);

    std::ostream& out_;
    Options options_;
    std::string partial_;
    // The line being read is longer than any record: the rest of it up to its end is skipped.
    bool skipping_ = false;
    size_t lineNumber_ = 0;
    std::optional<uint32_t> lastMs_;
    std::optional<uint32_t> exchangeStart_;  // a "~~" whose data record has not come
    std::optional<Transfer> pending_;        // a data record that may get more hex lines
    size_t records_ = 0;
    size_t exchanges_ = 0;
    size_t malformed_ = 0;
    // What the last command written expects next.
    Stage stage_ = Stage::None;
    std::vector<uint8_t> sent_;
    uint16_t replyLength_ = 0;
};

}  // namespace prnctrl::host
