#include "cli/eds_command.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <span>
#include <sstream>
#include <vector>

#include "cli/calls.h"
#include "cli/commands.h"
#include "cli/input_files.h"
#include "control/cmd_table.h"
#include "control/codecs.h"
#include "members/member_table.h"
#include "platform/system.h"
#include "platform/utf.h"
#include "settings/reset_table.h"
#include "settings/settings_files.h"
#include "settings/settings_record.h"

namespace prnctrl::cli {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;
// Also returned when a file cannot be opened or its text does not pass the check; a write that
// fails after the file was opened gives kExitRefused.
constexpr int kExitBadInput = 2;

constexpr size_t kDigitsPerByte = 3;
// getEDS's decimal form begins with the byte count as six digits, which setEDS does not take.
constexpr size_t kDecimalCountPrefix = 6;
// The longest text setEDS counts through.
constexpr size_t kMaxDigits = 0xFFFF;

const char* FormName(EdsForm form) {
    switch (form) {
        case EdsForm::Decimal:
            return "decimal text";
        case EdsForm::Hex:
            return "hex text";
        case EdsForm::Text:
            return "plain text";
        case EdsForm::Bytes:
            return "bytes";
    }
    return "";
}

std::string Plural(size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// The answer in the form asked; nullopt when a codec found no memory.
std::optional<std::string> Render(const std::vector<uint8_t>& bytes, EdsForm form) {
    std::optional<std::u16string> text;
    switch (form) {
        case EdsForm::Decimal:
            text = BytesToDecimalText(bytes);
            // The two bytes 7 and 255 come as 000002007255; without the first six digits 007255 is
            // left, three digits per byte, as CheckEdsText counts them.
            if (text) text->erase(0, kDecimalCountPrefix);
            break;
        case EdsForm::Hex:
            text = BytesToHexText(bytes);
            break;
        case EdsForm::Text:
            text = BytesToPlainText(bytes);
            break;
        case EdsForm::Bytes:
            // Raw bytes leave here and skip the UTF-8 conversion below, which is meant for text
            // and would change bytes of 0x80 and above.
            return std::string(bytes.begin(), bytes.end());
    }
    if (!text) return std::nullopt;
    return Utf16ToUtf8(*text);
}

// What a settings text may hold between its digits, carriage returns of CRLF files included.
// Another space character, such as a form feed, is reported as not a digit.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The character that begins at contents[at], as a message shows it: the character itself when
// it is printable, else an escape, so that the message stays UTF-8 and a control character in a
// file (an escape sequence) never reaches the terminal.
std::string ShownCharacter(std::string_view contents, size_t at) {
    const auto lead = static_cast<unsigned char>(contents[at]);
    char escape[16];
    if (lead >= 0x20 && lead < 0x7F) return std::string(1, contents[at]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::string_view sequence = contents.substr(at, length);
    if (length > 1 && sequence.size() == length && IsUtf8(sequence)) {
        // A C1 control is two bytes from C2 80 to C2 9F.
        const auto second = static_cast<unsigned char>(sequence[1]);
        if (lead != 0xC2 || second >= 0xA0) return std::string(sequence);
        std::snprintf(escape, sizeof escape, "\\u%04X", second);
        return escape;
    }
    std::snprintf(escape, sizeof escape, "\\x%02X", lead);
    return escape;
}

}  // namespace

std::optional<EdsForm> ParseEdsForm(std::string_view name) {
    if (name == "decimal") return EdsForm::Decimal;
    if (name == "hex") return EdsForm::Hex;
    if (name == "text") return EdsForm::Text;
    if (name == "bytes") return EdsForm::Bytes;
    return std::nullopt;
}

int EdsRead(CPrnCtrl& ctrl, uint8_t command, EdsForm form,
            const std::optional<std::string>& outputPath, std::ostream& out, std::ostream& err) {
    std::optional<std::vector<uint8_t>> bytes;
    if (ctrl.getEDSVal(command, bytes) != kSOk || !bytes) {
        err << "prnctl: the printer did not answer command " << int{command}
            << " (no reply, a wrong echo, or a reply cut short)\n";
        return kExitRefused;
    }
    const std::optional<std::string> rendered = Render(*bytes, form);
    if (!rendered) {
        err << "prnctl: out of memory for the answer of command " << int{command} << "\n";
        return kExitRefused;
    }
    const std::string verdict =
        "command " + std::to_string(command) + " answered " + Plural(bytes->size(), "byte");
    if (!outputPath) {
        out << *rendered;
        if (form != EdsForm::Bytes) out << '\n';
        out.flush();
        err << "prnctl: " << verdict << "\n";
        return kExitDone;
    }
    std::string error;
    auto writeErrors = std::make_shared<std::string>();
    std::unique_ptr<IExaminedFile> file =
        OpenOutputFile(Utf8ToUtf16(*outputPath), {}, {}, error, writeErrors);
    if (!file) {
        err << "prnctl: cannot write '" << *outputPath << "': " << error << "\n";
        return kExitBadInput;
    }
    uint32_t done = 0;
    while (done < rendered->size()) {
        uint32_t written = 0;
        const auto* data = reinterpret_cast<const uint8_t*>(rendered->data()) + done;
        if (!file->Write(data, static_cast<uint32_t>(rendered->size() - done), written) ||
            written == 0) {
            break;
        }
        done += written;
    }
    file.reset();
    if (done != rendered->size() || !writeErrors->empty()) {
        err << "prnctl: cannot write '" << *outputPath << "'";
        if (!writeErrors->empty()) err << ": " << *writeErrors;
        err << "\n";
        return kExitRefused;
    }
    out << verdict << ", saved as " << FormName(form) << " in " << *outputPath << "\n";
    return kExitDone;
}

EdsText CheckEdsText(const std::string& contents, const std::string& name) {
    EdsText result;
    size_t line = 1;
    size_t column = 0;
    // Where the byte being read began, for a message about it.
    size_t byteLine = 1;
    size_t byteColumn = 1;
    unsigned value = 0;
    auto fail = [&](std::string error) {
        result.digits.clear();
        result.error = std::move(error);
        return result;
    };
    for (size_t at = 0; at < contents.size(); ++at) {
        const char c = contents[at];
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (IsBlank(c)) continue;
        if (c < '0' || c > '9') {
            return fail(name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": '" +
                        ShownCharacter(contents, at) +
                        "' is not a digit: a settings text holds three digits per byte");
        }
        if (result.digits.size() % kDigitsPerByte == 0) {
            byteLine = line;
            byteColumn = column;
            value = 0;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        result.digits.push_back(static_cast<char16_t>(c));
        if (result.digits.size() % kDigitsPerByte == 0 && value > 255) {
            const std::string digits = Utf16ToUtf8(result.digits.substr(result.digits.size() - 3));
            return fail(name + ":" + std::to_string(byteLine) + ":" + std::to_string(byteColumn) +
                        ": " + digits + " is above 255");
        }
        if (result.digits.size() > kMaxDigits) {
            return fail(name + ": more than " + std::to_string(kMaxDigits) +
                        " digits: a settings block holds at most " +
                        Plural(kMaxDigits / kDigitsPerByte, "byte"));
        }
    }
    const size_t n = result.digits.size();
    if (n % kDigitsPerByte != 0) {
        return fail(name + ": " + Plural(n, "digit") +
                    " is not a whole number of bytes: each byte is three digits");
    }
    if (n / kDigitsPerByte <= SettingsRecord::kHeaderSize) {
        return fail(name + ": " + Plural(n / kDigitsPerByte, "byte") +
                    " is no settings block: it needs the " +
                    std::to_string(SettingsRecord::kHeaderSize) +
                    "-byte header and at least one data byte");
    }
    return result;
}

int EdsWrite(CPrnCtrl& ctrl, const std::u16string& digits, std::ostream& out, std::ostream& err) {
    uint8_t result = members::kSetEdsNoVerdict;
    const HResult status = ctrl.setEDS(digits, static_cast<int32_t>(digits.size()), result);
    const std::string block =
        "the settings block (" + Plural(digits.size() / kDigitsPerByte, "byte") + ")";
    if (status != kSOk) {
        err << "prnctl: out of memory for " << block << "\n";
        return kExitRefused;
    }
    switch (result) {
        case members::kSetEdsTaken:
            out << "the printer took " << block << "\n";
            return kExitDone;
        case members::kSetEdsNoVerdict:
            err << "prnctl: the printer did not answer " << block << " (or it could not be sent)\n";
            return kExitRefused;
        default:
            err << "prnctl: the printer refused " << block << "\n";
            return kExitRefused;
    }
}

int EdsReset(CPrnCtrl& ctrl, int32_t index, std::ostream& out, std::ostream& err) {
    uint8_t result = members::kResetEdsNoVerdict;
    ctrl.resetEDS(index, result);
    const std::string reset =
        "reset " + std::to_string(index) + " (command " +
        std::to_string(index >= 0 && index < EdsResetCount() ? kResetTable[index] : 0) + ")";
    switch (result) {
        case members::kResetEdsDone:
            out << "the printer carried out " << reset << "\n";
            return kExitDone;
        case members::kResetEdsNoVerdict:
            err << "prnctl: the printer did not answer " << reset << "\n";
            return kExitRefused;
        default:
            err << "prnctl: the printer refused " << reset << "\n";
            return kExitRefused;
    }
}

int32_t EdsResetCount() {
    return static_cast<int32_t>(kResetTable.size());
}

// prnctl eds and its three jobs ---------------------------------------------------------------

namespace {

constexpr const char* kEdsFooter =
    "The front end knows which command reads the settings block (the simulator's is\n"
    "command 0). A backup and its restore:\n"
    "  prnctl --serial /dev/ttyUSB0 eds read 0 --form decimal -o settings.txt\n"
    "  prnctl --serial /dev/ttyUSB0 eds write settings.txt\n"
    "Each job connects first over the chosen transport, says the printer's verdict, and\n"
    "exits with 1 when the printer refused or did not answer, 2 for bad arguments.";

// What the user wrote on the command line of one eds job.
struct EdsArguments {
    std::string command;
    std::string form = "hex";
    std::optional<std::string> output;
    std::string file;
    std::string index;
    std::optional<std::string> toCfg;    // eds read: the answer as a settings file
    std::optional<std::string> fromCfg;  // eds write: the block from a settings file
    std::string range;                   // eds get: OFFSET[:LEN]
    std::vector<std::string> changes;    // eds set: OFFSET=VALUE...
    std::string blockCommand = "0";      // eds get and set: the command that reads the block
    std::vector<std::string> leftOver;
};

// The settings file form of Export and Import: the decimal text as UTF-16 code units.
int EdsReadToCfg(CPrnCtrl& ctrl, uint8_t command, const std::string& path, std::ostream& out,
                 std::ostream& err) {
    std::optional<std::vector<uint8_t>> bytes;
    if (ctrl.getEDSVal(command, bytes) != kSOk || !bytes) {
        err << "prnctl: the printer did not answer command " << int{command}
            << " (no reply, a wrong echo, or a reply cut short)\n";
        return kExitRefused;
    }
    const std::optional<std::string> rendered = Render(*bytes, EdsForm::Decimal);
    if (!rendered) {
        err << "prnctl: out of memory for the answer of command " << int{command} << "\n";
        return kExitRefused;
    }
    SystemFileSystem files;
    const std::u16string text = Utf8ToUtf16(*rendered);
    // A file that cannot be created gives 2, like a bad argument; a write that failed later gives
    // 1, as in EdsRead.
    switch (WriteSettingsFile(files, Utf8ToUtf16(path), text, text.size())) {
        case SettingsFileWrite::NotCreated:
            err << "prnctl: cannot create the settings file '" << path << "'\n";
            return kExitBadInput;
        case SettingsFileWrite::NotWritten:
            err << "prnctl: cannot write the settings file '" << path << "'; it is unchanged\n";
            return kExitRefused;
        case SettingsFileWrite::Written:
            break;
    }
    out << "command " << int{command} << " answered " << Plural(bytes->size(), "byte")
        << ", saved as a settings file in " << path << "\n";
    return kExitDone;
}

// The text of a settings file, as UTF-8 for the check of eds write. False with the reason on err.
bool ReadCfg(const std::string& path, std::string& contents, std::ostream& err) {
    SystemFileSystem files;
    std::u16string text;
    switch (ReadSettingsFile(files, Utf8ToUtf16(path), text)) {
        case SettingsFileRead::NotOpened:
            err << "prnctl: cannot open the settings file '" << path << "'\n";
            return false;
        case SettingsFileRead::Failed:
            err << "prnctl: cannot read the settings file '" << path
                << "' (a read failed, or it is larger than 2 GiB)\n";
            return false;
        case SettingsFileRead::Read:
            break;
    }
    // Set only after a full read. As UTF-8, the text of a settings file can go through the same
    // CheckEdsText as a plain text file.
    contents = Utf16ToUtf8(text);
    return true;
}

// Throws unless text is a valid command number. The range test has to precede the cast: 300 fits
// 16 bits, and cut down to uint8_t it would become 44, a different command.
uint8_t CommandNumber(const std::string& text) {
    const Parsed<int64_t> n = ParseNumber(text, ArgKind::U16);
    if (!n.value || !IsCommandNumber(static_cast<unsigned>(*n.value))) {
        throw BadArgument("eds read: CMD is a command number 0 to " +
                          std::to_string(kCommandCount - 1) + ", got '" + text + "'");
    }
    return static_cast<uint8_t>(*n.value);
}

// Takes its bound from kResetTable, so that the index can be used on the table later: with seven
// entries 6 is the last, and 7 or -1 throws.
int32_t ResetIndex(const std::string& text) {
    const Parsed<int64_t> n = ParseNumber(text, ArgKind::I32);
    if (!n.value || *n.value < 0 || *n.value >= EdsResetCount()) {
        throw BadArgument("eds reset: INDEX is 0 to " + std::to_string(EdsResetCount() - 1) +
                          ", got '" + text + "'");
    }
    return static_cast<int32_t>(*n.value);
}

// The sub-subcommand's words the parser did not place.
void CheckLeftOver(const CLI::App& job, const std::vector<std::string>& words) {
    // The words the job itself kept come before those that went up to eds; the first of them
    // throws, and with none the function just returns.
    std::vector<std::string> left = job.remaining();
    left.insert(left.end(), words.begin(), words.end());
    for (const std::string& arg : left) {
        // The length test keeps a lone dash from being called an option.
        if (arg.size() > 1 && arg[0] == '-') throw BadArgument("unknown option '" + arg + "'");
        throw BadArgument("eds " + job.get_name() + " does not take '" + arg + "'");
    }
}

}  // namespace

namespace {

// eds get OFFSET[:LEN]: the place and length asked for.
struct ByteRange {
    size_t offset = 0;
    size_t length = 1;
};

ByteRange ParseRange(const std::string& text) {
    const size_t colon = text.find(':');
    const Parsed<int64_t> offset = ParseNumber(text.substr(0, colon), ArgKind::U16);
    if (!offset.value) {
        throw BadArgument("eds get: OFFSET is a byte position 0 to 65535, got '" + text + "'");
    }
    ByteRange r{static_cast<size_t>(*offset.value), 1};
    if (colon == std::string::npos) return r;
    const Parsed<int64_t> length = ParseNumber(text.substr(colon + 1), ArgKind::U16);
    if (!length.value || *length.value == 0) {
        throw BadArgument("eds get: LEN is a count of bytes 1 to 65535, got '" + text + "'");
    }
    r.length = static_cast<size_t>(*length.value);
    return r;
}

// eds set OFFSET=VALUE: one byte of the block's data to change.
struct ByteChange {
    size_t offset = 0;
    uint8_t value = 0;
};

std::vector<ByteChange> ParseChanges(const std::vector<std::string>& words) {
    if (words.empty()) throw BadArgument("eds set needs at least one OFFSET=VALUE");
    std::vector<ByteChange> changes;
    for (const std::string& word : words) {
        const size_t eq = word.find('=');
        const Parsed<int64_t> offset =
            ParseNumber(eq == std::string::npos ? word : word.substr(0, eq), ArgKind::U16);
        const Parsed<int64_t> value = eq == std::string::npos
                                          ? Parsed<int64_t>{}
                                          : ParseNumber(word.substr(eq + 1), ArgKind::U8);
        if (eq == std::string::npos || !offset.value || !value.value) {
            throw BadArgument(
                "eds set: expected OFFSET=VALUE, a byte position and a byte 0 to "
                "255 (decimal or 0x hex), got '" +
                word + "'");
        }
        if (static_cast<size_t>(*offset.value) < SettingsRecord::kHeaderSize) {
            throw BadArgument("eds set: " + word +
                              ": bytes 0 to 23 are the block's header (its "
                              "name, length and checksum); the data starts at 24");
        }
        changes.push_back({static_cast<size_t>(*offset.value), static_cast<uint8_t>(*value.value)});
    }
    return changes;
}

std::string HexByte(uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

// The block as getEDSVal reads it; none, with the reason on err, when no answer came.
std::optional<std::vector<uint8_t>> ReadBlock(CPrnCtrl& ctrl, uint8_t command, std::ostream& err) {
    std::optional<std::vector<uint8_t>> bytes;
    if (ctrl.getEDSVal(command, bytes) != kSOk || !bytes) {
        err << "prnctl: the printer did not answer command " << int{command}
            << " (no reply, a wrong echo, or a reply cut short)\n";
        return std::nullopt;
    }
    return bytes;
}

std::u16string DecimalDigits(const std::vector<uint8_t>& bytes) {
    std::u16string digits;
    for (uint8_t b : bytes) {
        digits.push_back(static_cast<char16_t>('0' + b / 100));
        digits.push_back(static_cast<char16_t>('0' + b / 10 % 10));
        digits.push_back(static_cast<char16_t>('0' + b % 10));
    }
    return digits;
}

int EdsGet(CommandContext& ctx, CPrnCtrl& ctrl, uint8_t command, const ByteRange& range) {
    const std::optional<std::vector<uint8_t>> block = ReadBlock(ctrl, command, ctx.err);
    if (!block) return kExitRefused;
    if (range.offset + range.length > block->size()) {
        ctx.err << "prnctl: eds get: bytes " << range.offset << " to "
                << range.offset + range.length - 1 << " lie past the block: command "
                << int{command} << " answered " << Plural(block->size(), "byte") << "\n";
        return kExitBadInput;
    }
    const std::span<const uint8_t> bytes(block->data() + range.offset, range.length);
    if (ctx.options.json) {
        nlohmann::json j = {{"command", command},
                            {"offset", range.offset},
                            {"block_length", block->size()},
                            {"bytes", std::vector<uint8_t>(bytes.begin(), bytes.end())}};
        ctx.out << j.dump() << "\n";
        return kExitDone;
    }
    for (size_t k = 0; k < bytes.size(); ++k) {
        ctx.out << range.offset + k << "  0x" << HexByte(bytes[k]) << "  " << int{bytes[k]} << "\n";
    }
    return kExitDone;
}

int EdsSet(CommandContext& ctx, CPrnCtrl& ctrl, uint8_t command,
           const std::vector<ByteChange>& changes) {
    const std::optional<std::vector<uint8_t>> before = ReadBlock(ctrl, command, ctx.err);
    if (!before) return kExitRefused;
    std::vector<uint8_t> block = *before;
    for (const ByteChange& c : changes) {
        if (c.offset >= block.size()) {
            ctx.err << "prnctl: eds set: byte " << c.offset << " lies past the block: command "
                    << int{command} << " answered " << Plural(block.size(), "byte")
                    << "; nothing was written\n";
            return kExitBadInput;
        }
        block[c.offset] = c.value;
    }
    std::ostringstream said;
    std::ostringstream errors;
    const int written = EdsWrite(ctrl, DecimalDigits(block), said, errors);
    nlohmann::json j = {{"command", command}, {"written", written == kExitDone}};
    if (written != kExitDone) {
        if (ctx.options.json) {
            j["confirmed"] = false;
            ctx.out << j.dump() << "\n";
        }
        ctx.err << errors.str();
        return written;
    }
    // The block is read again: what the printer keeps is what counts.
    const std::optional<std::vector<uint8_t>> after = ReadBlock(ctrl, command, ctx.err);
    bool confirmed = after.has_value() && after->size() == block.size();
    j["changes"] = nlohmann::json::array();
    std::string lines;
    for (const ByteChange& c : changes) {
        const bool kept = after && c.offset < after->size() && (*after)[c.offset] == c.value;
        confirmed = confirmed && kept;
        j["changes"].push_back(
            {{"offset", c.offset},
             {"before", (*before)[c.offset]},
             {"value", c.value},
             {"read_back", after && c.offset < after->size() ? nlohmann::json((*after)[c.offset])
                                                             : nlohmann::json(nullptr)}});
        lines += "byte " + std::to_string(c.offset) + ": 0x" + HexByte((*before)[c.offset]) +
                 " -> 0x" + HexByte(c.value) +
                 (kept ? ", read back"
                  : after && c.offset < after->size()
                      ? ", but it reads back as 0x" + HexByte((*after)[c.offset])
                      : ", not read back") +
                 "\n";
    }
    j["confirmed"] = confirmed;
    if (ctx.options.json) {
        ctx.out << j.dump() << "\n";
    } else {
        ctx.out << said.str() << lines;
        if (!confirmed) ctx.out << "the block read back does not hold every change\n";
    }
    return confirmed ? kExitDone : kExitRefused;
}

uint8_t BlockCommand(const std::string& text, const char* job) {
    const Parsed<int64_t> n = ParseNumber(text, ArgKind::U16);
    if (!n.value || !IsCommandNumber(static_cast<unsigned>(*n.value))) {
        throw BadArgument(std::string("eds ") + job + ": --cmd is a command number 0 to " +
                          std::to_string(kCommandCount - 1) + ", got '" + text + "'");
    }
    return static_cast<uint8_t>(*n.value);
}

CLI::App* AddReadJob(CLI::App& app, EdsArguments& a) {
    CLI::App* read = app.add_subcommand("read", "the answer of data command CMD");
    read->add_option("CMD", a.command, "the command number, 0 to 52")->type_name("");
    read->add_option("--form", a.form,
                     "decimal: three digits per byte, what eds write takes back;\n"
                     "hex (the default): two hex digits per byte; text: one\n"
                     "character per byte up to a zero byte; bytes: as they came")
        ->type_name("FORM");
    read->add_option("-o,--output", a.output,
                     "write the answer, exactly the form's text, into FILE\n"
                     "(default: standard output, with a line end)")
        ->type_name("FILE");
    read->add_option("--to-cfg", a.toCfg,
                     "write the decimal answer into FILE as a settings file, the\n"
                     "form Export saves and Import reads (UTF-16 text)")
        ->type_name("FILE");
    read->footer(
        "Sends data command CMD and writes its answer in the form asked. With -o the\n"
        "answer goes into FILE and a line tells how many bytes came. Command 44 answers\n"
        "with the exchange-table image (prnctl tables lists it). With --json one object:\n"
        "{\"command\": N, \"length\": BYTES, \"form\": FORM, \"text\": ANSWER}.");
    return read;
}

CLI::App* AddWriteJob(CLI::App& app, EdsArguments& a) {
    CLI::App* write = app.add_subcommand("write", "write the settings block of a decimal text");
    write->add_option("FILE", a.file, "the decimal text, or - for standard input")->type_name("");
    write
        ->add_option("--from-cfg", a.fromCfg,
                     "the decimal text of a settings file, as Export saves it")
        ->type_name("FILE");
    write->footer(
        "Writes the settings block of FILE (as eds read --form decimal saves it: three\n"
        "digits 000 to 255 per byte, the 24-byte header, then the data; blanks and line\n"
        "ends are ignored). The text is checked before anything is sent; the control\n"
        "computes the block's checksum itself.");
    return write;
}

CLI::App* AddResetJob(CLI::App& app, EdsArguments& a) {
    CLI::App* reset = app.add_subcommand("reset", "run settings reset INDEX");
    reset->add_option("INDEX", a.index, "the reset, 0 to 6")->type_name("");
    reset->footer(
        "Runs reset INDEX of the printer's settings (resetEDS): 0 to 6 send the commands\n"
        "7, 18, 19, 20, 21, 8 and 9.");
    return reset;
}

CLI::App* AddGetJob(CLI::App& app, EdsArguments& a) {
    CLI::App* get = app.add_subcommand("get", "bytes of the settings block by position");
    get->add_option("OFFSET[:LEN]", a.range,
                    "the first byte (0 is the header's first) and how many")
        ->type_name("");
    get->add_option("--cmd", a.blockCommand, "the command that reads the block (default 0)")
        ->type_name("N");
    get->footer(
        "Reads the settings block and prints LEN bytes (default 1) from OFFSET, one a\n"
        "line: position, hex, decimal. Bytes 0 to 23 are the header, the data starts at\n"
        "24. With --json: {\"command\": N, \"offset\": O, \"block_length\": B, \"bytes\": [...]}.");
    return get;
}

CLI::App* AddSetJob(CLI::App& app, EdsArguments& a) {
    CLI::App* set = app.add_subcommand("set", "change bytes of the settings block by position");
    set->add_option("OFFSET=VALUE", a.changes, "a byte position (24 or more) and its new value")
        ->type_name("");
    set->add_option("--cmd", a.blockCommand, "the command that reads the block (default 0)")
        ->type_name("N");
    set->footer(
        "Reads the settings block, changes the bytes given (VALUE 0 to 255, decimal or\n"
        "0x hex), writes the block back (setEDS) and reads it again to confirm each\n"
        "change. The header (bytes 0 to 23) is not changed this way. Exits with 1 when the\n"
        "printer refused the block or a change does not read back. With --json:\n"
        "{\"command\": N, \"written\": BOOL, \"confirmed\": BOOL, \"changes\": [{\"offset\",\n"
        "\"before\", \"value\", \"read_back\"}]}.");
    return set;
}

int RunRead(CommandContext& ctx, const EdsArguments& a, const CLI::App& read) {
    if (a.command.empty()) throw BadArgument("eds read needs a command number CMD");
    const uint8_t command = CommandNumber(a.command);
    const std::optional<EdsForm> form = ParseEdsForm(a.form);
    if (!form) {
        throw BadArgument("eds read: --form is decimal, hex, text or bytes, got '" + a.form + "'");
    }
    // The form is decimal with --to-cfg, unless another was asked for.
    if (a.toCfg && (a.output || (read.count("--form") > 0 && *form != EdsForm::Decimal))) {
        throw BadArgument(
            "eds read: --to-cfg saves the decimal form; it goes with neither -o nor another "
            "--form");
    }
    if (ctx.options.json && (a.toCfg || a.output || *form == EdsForm::Bytes)) {
        throw BadArgument(
            "eds read: --json gives the answer as text: not with -o, --to-cfg or "
            "--form bytes");
    }
    int code = kExitDone;
    CPrnCtrl* ctrl = ConnectedControl(ctx, "eds", code);
    if (ctrl == nullptr) return code;
    if (a.toCfg) return EdsReadToCfg(*ctrl, command, *a.toCfg, ctx.out, ctx.err);
    if (!ctx.options.json) return EdsRead(*ctrl, command, *form, a.output, ctx.out, ctx.err);
    std::ostringstream text;
    std::ostringstream said;
    const int answered = EdsRead(*ctrl, command, *form, std::nullopt, text, said);
    if (answered != kExitDone) {
        ctx.err << said.str();
        return answered;
    }
    std::string answer = text.str();
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    nlohmann::json j = {{"command", command}, {"form", a.form}, {"text", answer}};
    const size_t perByte = *form == EdsForm::Decimal ? 3 : *form == EdsForm::Hex ? 2 : 0;
    if (perByte != 0) j["length"] = answer.size() / perByte;
    ctx.out << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return kExitDone;
}

int RunWrite(CommandContext& ctx, const EdsArguments& a) {
    if (a.fromCfg && !a.file.empty()) {
        throw BadArgument("eds write takes FILE or --from-cfg FILE, not both");
    }
    if (a.file.empty() && !a.fromCfg)
        throw BadArgument("eds write needs a FILE, or - for standard input");
    std::string contents;
    if (a.fromCfg) {
        // Looked at as prnctl's other inputs are; the settings file's own read follows.
        const InputText look = LookAtInputFile(*a.fromCfg);
        if (look.opened && !look.problem.empty()) {
            ctx.err << "prnctl: cannot read '" << *a.fromCfg << "': " << look.problem << "\n";
            return kExitBadInput;
        }
        if (!ReadCfg(*a.fromCfg, contents, ctx.err)) return kExitBadInput;
    } else {
        InputText input = a.file == "-" ? ReadStandardInput(ctx.in) : ReadInputFile(a.file);
        if (!input.problem.empty()) {
            ctx.err << "prnctl: cannot read '" << a.file << "': " << input.problem << "\n";
            return kExitBadInput;
        }
        contents = std::move(input.text);
    }
    const std::string name = a.fromCfg ? *a.fromCfg : a.file == "-" ? "<stdin>" : a.file;
    const EdsText text = CheckEdsText(contents, name);
    if (!text.error.empty()) {
        ctx.err << "prnctl: " << text.error << "\n";
        return kExitBadInput;
    }
    int code = kExitDone;
    CPrnCtrl* ctrl = ConnectedControl(ctx, "eds", code);
    if (ctrl == nullptr) return code;
    return SayVerdict(ctx, "write", [&](std::ostream& out, std::ostream& err) {
        return EdsWrite(*ctrl, text.digits, out, err);
    });
}

int RunReset(CommandContext& ctx, const EdsArguments& a) {
    if (a.index.empty()) throw BadArgument("eds reset needs an INDEX, 0 to 6");
    const int32_t index = ResetIndex(a.index);
    int code = kExitDone;
    CPrnCtrl* ctrl = ConnectedControl(ctx, "eds", code);
    if (ctrl == nullptr) return code;
    return SayVerdict(ctx, "reset", [&](std::ostream& out, std::ostream& err) {
        return EdsReset(*ctrl, index, out, err);
    });
}

int RunGet(CommandContext& ctx, const EdsArguments& a) {
    if (a.range.empty()) throw BadArgument("eds get needs OFFSET[:LEN]");
    const ByteRange range = ParseRange(a.range);
    const uint8_t command = BlockCommand(a.blockCommand, "get");
    int code = kExitDone;
    CPrnCtrl* ctrl = ConnectedControl(ctx, "eds", code);
    if (ctrl == nullptr) return code;
    return EdsGet(ctx, *ctrl, command, range);
}

int RunSet(CommandContext& ctx, const EdsArguments& a) {
    const std::vector<ByteChange> changes = ParseChanges(a.changes);
    const uint8_t command = BlockCommand(a.blockCommand, "set");
    int code = kExitDone;
    CPrnCtrl* ctrl = ConnectedControl(ctx, "eds", code);
    if (ctrl == nullptr) return code;
    return EdsSet(ctx, *ctrl, command, changes);
}

}  // namespace

CommandRun AddEdsCommand(CLI::App& app) {
    auto a = std::make_shared<EdsArguments>();
    app.description(
        "Reads a data command's answer, writes a settings block, resets the settings,\n"
        "or reads and changes the settings block byte by byte:\n"
        "  eds read CMD [--form decimal|hex|text|bytes] [-o FILE | --to-cfg FILE]\n"
        "  eds write FILE|- | --from-cfg FILE\n"
        "  eds reset INDEX\n"
        "  eds get OFFSET[:LEN] [--cmd N]\n"
        "  eds set OFFSET=VALUE... [--cmd N]");
    app.footer(kEdsFooter);
    app.require_subcommand(0, 1);
    // Words no job takes land here, so that the message can name the job.
    app.add_option("WORDS", a->leftOver)->group("");
    CLI::App* read = AddReadJob(app, *a);
    CLI::App* write = AddWriteJob(app, *a);
    CLI::App* reset = AddResetJob(app, *a);
    CLI::App* get = AddGetJob(app, *a);
    CLI::App* set = AddSetJob(app, *a);
    for (CLI::App* job : {read, write, reset, get, set}) job->fallthrough();
    const CLI::App* self = &app;
    return [a, self, read, write, reset, get](CommandContext& ctx) {
        const std::vector<CLI::App*> chosen = self->get_subcommands();
        if (chosen.empty()) {
            if (!a->leftOver.empty()) {
                throw BadArgument("unknown eds job '" + a->leftOver.front() +
                                  "': expected read, write, reset, get or set");
            }
            throw BadArgument(
                "eds needs a job: read, write, reset, get or set ('prnctl eds --help')");
        }
        const CLI::App* job = chosen.front();
        CheckLeftOver(*job, a->leftOver);
        if (job == read) return RunRead(ctx, *a, *read);
        if (job == write) return RunWrite(ctx, *a);
        if (job == reset) return RunReset(ctx, *a);
        if (job == get) return RunGet(ctx, *a);
        return RunSet(ctx, *a);
    };
}

}  // namespace prnctrl::cli
