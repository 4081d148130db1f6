/*
 * Builds the table that tells the simulated printer how to answer each command, and changes it
 * from a plain text. Defaults first sorts the commands by their leading bytes and then overrides
 * single rows by number. ApplyReplies lays the lines of a text over a table it is given, and
 * LoadRepliesFile feeds it a whole file. One list of kind names serves both the parser and
 * RowKindName, so the words read and the words printed agree.
 */
#include "sim/replies.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "sim/images.h"

namespace prnsim {

namespace {
struct KindName {
    RowKind kind;
    const char* name;
};
// A kind missing here cannot be chosen in a replies text, and RowKindName prints it as "?".
constexpr KindName kKindNames[] = {
    {RowKind::Echo, "echo"},
    {RowKind::Data, "data"},
    {RowKind::Settings, "settings"},
    {RowKind::Exchange, "exchange"},
    {RowKind::Test, "test"},
    {RowKind::Value, "value"},
    {RowKind::SettingsWrite, "settings-write"},
    {RowKind::Reset, "reset"},
    {RowKind::Firmware, "firmware"},
    {RowKind::Restart, "restart"},
    {RowKind::Records, "records"},
    {RowKind::ExchangeWrite, "exchange-write"},
    {RowKind::Ignore, "ignore"},
};

RowReply Bytes2Data(std::initializer_list<uint8_t> data) {
    return RowReply{RowKind::Data, Bytes(data), {}};
}
// The closing NUL is not part of the reply: "1.00" becomes four bytes.
RowReply TextData(const char* text) {
    const std::string s(text);
    return RowReply{RowKind::Data, Bytes(s.begin(), s.end()), {}};
}

// Takes decimal digits only, so a sign or an empty text fails. The limit of 9 digits keeps the sum
// at or below 999999999, which fits a 32-bit unsigned long, so it cannot overflow before the check
// against max. On false, value may already have been changed.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= max;
}

// Puts no blanks between the tokens, so "1D 03" and "1D03" give the same hex. Empty when from is
// past the last token.
std::string Join(const std::vector<std::string>& tokens, size_t from) {
    std::string out;
    for (size_t i = from; i < tokens.size(); ++i) out += tokens[i];
    return out;
}
}  // namespace

const char* RowKindName(RowKind kind) {
    for (const auto& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "?";
}

// The loop must run before the numbered rows are set, since it assigns something to each row and
// would overwrite them.
ReplyTable ReplyTable::Defaults() {
    ReplyTable t;
    // Commands of group 1D 03 read data, of group 1D 02 set something, of group 1D 01 run tests.
    for (int row = 0; row < kCommandCount; ++row) {
        const Bytes& b = CommandBytes(row);
        RowReply& r = t.rows[static_cast<size_t>(row)];
        // The size test comes first because the bytes are indexed after it; a two-byte command
        // falls through to Echo.
        if (b.size() >= 3 && b[0] == 0x1D && b[1] == 0x03) {
            // The row number makes the answers tell apart: row 30, if in this group, answers 00
            // 1E.
            r = Bytes2Data({0x00, static_cast<uint8_t>(row)});
        } else if (b.size() >= 3 && b[0] == 0x1D && b[1] == 0x02) {
            r.kind = RowKind::Value;
        } else if (b.size() >= 3 && b[0] == 0x1D && b[1] == 0x01) {
            r = RowReply{RowKind::Test, {0x00}, {}};
        } else {
            r.kind = RowKind::Echo;
        }
    }
    t.rows[0].kind = RowKind::Settings;
    // Changing only the kind keeps the data the loop may have stored, so it is cleared here.
    t.rows[0].data.clear();
    t.rows[1] = TextData("PRNSIM");
    t.rows[2] = TextData("1.00");
    t.rows[3] = TextData("SIM00001");
    t.rows[kCmdExchangeRead] = RowReply{RowKind::Exchange, {}, {}};
    t.rows[kCmdSettingsWrite].kind = RowKind::SettingsWrite;
    for (int row : {7, 8, 9, 18, 19, 20, 21})
        t.rows[static_cast<size_t>(row)].kind = RowKind::Reset;
    t.rows[kCmdFirmware].kind = RowKind::Firmware;
    t.rows[kCmdRecords].kind = RowKind::Records;
    t.rows[kCmdExchangeWrite].kind = RowKind::ExchangeWrite;
    t.rows[kCmdRestart] = RowReply{RowKind::Restart, {}, {}};
    t.rows[kCmdProbe].kind = RowKind::Echo;
    t.settings = DefaultSettingsBlock();
    t.exchange = DefaultExchangeImage();
    return t;
}

// The limits in this text are written out by hand; change them together with the checks in
// ApplyReplies. The declaration in the header gives this constant external linkage, which a const
// array would otherwise not have.
const char kRepliesHelp[] =
    "Replies file: one entry a line; '#' starts a comment; blank lines are skipped.\n"
    "  ROW KIND [ARGS]   what command ROW (0 to 52) does:\n"
    "    echo               echo the command\n"
    "    data HEX           echo, 2-byte length, the bytes HEX (1 to 65535 bytes)\n"
    "    settings           echo, length, the current settings block\n"
    "    exchange           echo, length, the current exchange-table image\n"
    "    test [HEX] [params=N]  take the parameter bytes up to a pause of the line (or\n"
    "                       exactly N of them), answer HEX (default 00), no echo\n"
    "    value              take a 2-byte count and the value bytes, answer a verdict\n"
    "    settings-write     take a settings block, answer a verdict\n"
    "    reset              restore the default settings block, answer a verdict\n"
    "    firmware           echo, then take a firmware image (S-records)\n"
    "    restart            restart, answer nothing\n"
    "    records            take p, a 2-byte length and settings records, answer a verdict\n"
    "    exchange-write     take a 2-byte length and an image (0 deletes), answer a verdict\n"
    "    ignore             take the command, answer nothing\n"
    "  settings HEX      the initial settings block (also what the resets restore)\n"
    "  exchange HEX      the initial exchange-table image ('exchange none': no tables)\n"
    "HEX is hex digits, blanks allowed between them.\n";

bool ApplyReplies(const std::string& text, ReplyTable& table, std::string& error) {
    // Edits go to a copy, so a bad line late in the text leaves the caller's table as it was.
    ReplyTable t = table;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        // Splitting at white space also drops the carriage return of a CRLF line, which getline
        // leaves in place.
        std::istringstream words(line);
        std::vector<std::string> tok;
        for (std::string w; words >> w;) tok.push_back(w);
        if (tok.empty()) continue;
        const std::string where = "replies line " + std::to_string(number) + ": ";
        Bytes hex;
        if (tok[0] == "settings" || tok[0] == "exchange") {
            const std::string rest = Join(tok, 1);
            // An empty image has no hex form, as the check below refuses it, so it needs a word of
            // its own.
            if (tok[0] == "exchange" && rest == "none") {
                t.exchange.clear();
                continue;
            }
            if (!ParseHex(rest, hex) || hex.empty() || hex.size() > 0xFFFF) {
                error = where + tok[0] + " needs 1 to 65535 bytes of hex";
                return false;
            }
            (tok[0] == "settings" ? t.settings : t.exchange) = hex;
            continue;
        }
        unsigned long row = 0;
        if (!ParseNumber(tok[0], kCommandCount - 1, row)) {
            error = where + "'" + tok[0] + "' is not a command number 0 to 52";
            return false;
        }
        if (tok.size() < 2) {
            error = where + "a kind must follow the command number";
            return false;
        }
        // Starts from a fresh row, so an entry replaces the old one whole: "12 test" after "12
        // test params=4" has no fixed count. The last entry for a row wins.
        RowReply r;
        bool known = false;
        for (const auto& k : kKindNames) {
            if (tok[1] == k.name) {
                r.kind = k.kind;
                known = true;
            }
        }
        if (!known) {
            error = where + "unknown kind '" + tok[1] + "'";
            return false;
        }
        if (r.kind == RowKind::Data) {
            if (!ParseHex(Join(tok, 2), hex) || hex.empty() || hex.size() > 0xFFFF) {
                error = where + "data needs 1 to 65535 bytes of hex";
                return false;
            }
            r.data = hex;
        } else if (r.kind == RowKind::Test) {
            r.data = {0x00};
            std::string reply;
            // The count and the hex may be mixed: "test 06 params=2 0A" gives a count of 2 and the
            // reply 06 0A. Of several counts the last one stays.
            for (size_t i = 2; i < tok.size(); ++i) {
                unsigned long n = 0;
                if (tok[i].rfind("params=", 0) == 0) {
                    if (!ParseNumber(tok[i].substr(7), 0xFFFF, n)) {
                        error = where + "params= needs a count 0 to 65535";
                        return false;
                    }
                    // A count of 0 differs from no count: it asks for no parameter bytes, while no
                    // count means up to a quiet line.
                    r.params = static_cast<uint16_t>(n);
                } else {
                    reply += tok[i];
                }
            }
            if (!reply.empty()) {
                if (!ParseHex(reply, hex) || hex.empty()) {
                    error = where + "test reply must be hex bytes";
                    return false;
                }
                r.data = hex;
            }
        } else if (tok.size() > 2) {
            error = where + "kind '" + tok[1] + "' takes no arguments";
            return false;
        }
        t.rows[row] = r;
    }
    table = std::move(t);
    return true;
}

bool LoadRepliesFile(const std::string& path, ReplyTable& table, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read replies file " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!ApplyReplies(text.str(), table, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace prnsim
