#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/bytes.h"

namespace prnsim {

// The printer's command set: 53 commands, numbered 0 to 52, as the bytes on the wire. No
// command is a prefix of another, so a byte stream splits into commands without a separator.
constexpr int kCommandCount = 53;
const Bytes& CommandBytes(int row);

// Commands with a fixed meaning to this printer.
constexpr int kCmdSettingsWrite = 6;
constexpr int kCmdFirmware = 10;
constexpr int kCmdProbe = 15;
constexpr int kCmdRecords = 33;
constexpr int kCmdRestart = 35;
constexpr int kCmdExchangeWrite = 43;
constexpr int kCmdExchangeRead = 44;

// The head of a dot frame (not a command of the table): 1D 02 23.
constexpr uint8_t kDotFrameHead[] = {0x1D, 0x02, 0x23};

enum class Match : uint8_t { None, Partial, Command, DotFrame };
// Matches the start of data against the commands and the dot frame head. Command: row set and
// length the command's size. Partial: data is the start of at least one of them.
Match MatchCommand(const uint8_t* data, size_t length, int& row, size_t& matched);

}  // namespace prnsim
