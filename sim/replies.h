#pragma once

#include <array>
#include <optional>
#include <string>

#include "sim/bytes.h"
#include "sim/command_rows.h"

namespace prnsim {

// What the printer does with one command of the table.
enum class RowKind : uint8_t {
    Echo,           // echoes the command
    Data,           // echo, a big-endian length and the row's data
    Settings,       // echo, length and the current settings block
    Exchange,       // echo, length and the current exchange-table image
    Test,           // takes parameter bytes up to a quiet line (or `params` of them), answers
                    // the row's reply bytes (no echo)
    Value,          // takes a 2-byte count and that many value bytes, answers a verdict
    SettingsWrite,  // takes a settings block, answers a verdict
    Reset,          // restores the default settings block, answers a verdict
    Firmware,       // echoes, then takes a firmware image
    Restart,        // restarts, answers nothing
    Records,        // takes p, a 2-byte length and settings records, answers a verdict
    ExchangeWrite,  // takes a 2-byte length and an image (0: delete), answers a verdict
    Ignore,         // takes the command, answers nothing
};

const char* RowKindName(RowKind kind);

struct RowReply {
    RowKind kind = RowKind::Echo;
    Bytes data;                      // Data: the reply data; Test: the reply bytes
    std::optional<uint16_t> params;  // Test: a fixed parameter count; none: up to a quiet line
};

// Which command answers what, plus the printer's initial settings block and exchange-table image.
struct ReplyTable {
    std::array<RowReply, kCommandCount> rows;
    Bytes settings;  // also what the reset commands restore
    Bytes exchange;  // empty: no exchange tables

    static ReplyTable Defaults();
};

// Applies a replies text to table (lines as the help text of prnsim describes). False with a
// message naming the line on the first bad line; table is then unchanged.
bool ApplyReplies(const std::string& text, ReplyTable& table, std::string& error);
bool LoadRepliesFile(const std::string& path, ReplyTable& table, std::string& error);

// The replies file format, for help texts.
extern const char kRepliesHelp[];

}  // namespace prnsim
