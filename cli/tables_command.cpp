// prnctl tables: list the printer's exchange tables, load them from a file, delete them.
#include "cli/tables_command.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/input_files.h"
#include "control/cmd_table.h"
#include "control/exchg_tbl.h"
#include "members/member_table.h"
#include "platform/utf.h"

namespace prnctrl::cli {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;
constexpr int kExitBadInput = 2;

using members::kTablesDelete;
using members::kTablesDone;
using members::kTablesNoVerdict;
using members::kTablesWrite;

// The ten fields of an item text, in order, with their widths in bytes and, for the
// attribute fields, their largest value.
struct Field {
    const char* name;
    size_t minBytes;
    size_t maxBytes;
    unsigned maxValue;  // 0: any bytes
};
constexpr std::array<Field, 10> kFields = {{
    {"key", 1, kMaxItemBytes, 0},
    {"attr2", 1, 1, 0x0F},
    {"value", 0, kMaxItemBytes, 0},
    {"attr4", 1, 1, 0x07},
    {"word5", 2, 2, 0},
    {"word6", 2, 2, 0},
    {"attr7", 1, 1, 0x07},
    {"attr8", 1, 1, 0x0F},
    {"word9", 2, 2, 0},
    {"attr10", 1, 1, 0x03},
}};

constexpr const char* kFormatHelp =
    "The text, one line each (what prnctl tables prints, tables load reads):\n"
    "  table 1            a table for emulation type 1 to 4\n"
    "  data 0102          the data of the table above, hex, at most 254 bytes\n"
    "  item key=41 attr2=01 value=4243 attr4=00 word5=0000 word6=0000 attr7=00\n"
    "       attr8=00 word9=0000 attr10=00   (on one line)\n"
    "                     an item of the table above: key 1 to 255 bytes, value up to\n"
    "                     255 bytes, attr2 and attr8 0 to 0F, attr4 and attr7 0 to 07,\n"
    "                     attr10 0 to 03, word5, word6 and word9 four hex digits; a field\n"
    "                     left out is zero. Keys ascend within a table.\n"
    "  item 41;01;4243;00;0000;0000;00;00;0000;00\n"
    "                     the same item as getExchgTblInfo's item text (--raw)\n"
    "  # comment          also at the end of a line";

std::string Plural(size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool IsHexText(std::string_view text) {
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    const size_t begin = s.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// "key=41 attr2=01 ..." as the item text of setExchgTblInfo, or an error.
std::string ItemTextOfFields(std::string_view fields, std::string& text) {
    std::array<std::optional<std::string>, kFields.size()> given;
    std::istringstream words{std::string(fields)};
    std::string word;
    while (words >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) return "'" + word + "' is no field: expected NAME=HEX";
        const std::string name = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        size_t k = 0;
        while (k < kFields.size() && name != kFields[k].name) ++k;
        if (k == kFields.size()) {
            return "no field '" + name +
                   "': an item has key, attr2, value, attr4, word5, word6, attr7, attr8, word9 "
                   "and attr10";
        }
        if (given[k]) return name + " is given twice";
        const Field& f = kFields[k];
        if (!IsHexText(value) || value.size() % 2 != 0) {
            return name + "=" + value + ": expected hex digits, two per byte";
        }
        const size_t bytes = value.size() / 2;
        if (bytes < f.minBytes || bytes > f.maxBytes) {
            if (f.minBytes == f.maxBytes) {
                return name + "=" + value + ": expected " + std::to_string(2 * f.minBytes) +
                       " hex digits";
            }
            return name + "=" + value + ": expected " + std::to_string(f.minBytes) + " to " +
                   std::to_string(f.maxBytes) + " bytes";
        }
        if (f.maxValue != 0 && std::stoul(value, nullptr, 16) > f.maxValue) {
            char limit[8];
            std::snprintf(limit, sizeof limit, "%02X", f.maxValue);
            return name + "=" + value + " is above " + limit;
        }
        given[k] = value;
    }
    if (!given[0]) return "the item has no key";
    text.clear();
    for (size_t k = 0; k < kFields.size(); ++k) {
        if (k > 0) text += ';';
        text += given[k].value_or("");
    }
    return "";
}

}  // namespace

std::string NamedItem(std::u16string_view itemText) {
    const std::string text = Utf16ToUtf8(std::u16string(itemText));
    const std::vector<std::string_view> parts = Split(text, ';');
    std::string out;
    for (size_t k = 0; k < parts.size() && k < kFields.size(); ++k) {
        if (k > 0) out += ' ';
        out += kFields[k].name;
        out += '=';
        out += parts[k];
    }
    return out;
}

int TablesShow(CPrnCtrl& ctrl, bool raw, std::ostream& out, std::ostream& err) {
    std::optional<std::u16string> list;
    ctrl.getEDS(kCmdExchangeTable, 0, list);
    const ExchgTblImageInfo image = ctrl.GetExchgTblImage();
    if (!list) {
        if (image.valid && image.tableCount == 0) {
            out << "# the printer holds no exchange tables\n";
            return kExitDone;
        }
        if (image.valid) {
            err << "prnctl: the printer's exchange-table image cannot be listed: one of its "
                << Plural(image.tableCount, "table")
                << " is malformed or has an id outside 1 to 4\n";
        } else {
            err << "prnctl: the printer sent no exchange-table image (no answer to command 44, or "
                   "an image that fails its check)\n";
        }
        return kExitRefused;
    }

    const std::string listing = Utf16ToUtf8(*list);
    std::vector<std::pair<int16_t, unsigned long>> tables;
    const std::vector<std::string_view> parts = Split(listing, ';');
    for (size_t k = 0; k + 1 < parts.size(); k += 2) {
        tables.emplace_back(static_cast<int16_t>(std::stoul(std::string(parts[k]), nullptr, 16)),
                            std::stoul(std::string(parts[k + 1]), nullptr, 16));
    }
    size_t items = 0;
    for (const auto& t : tables) items += t.second;
    out << "# exchange tables of the printer: " << Plural(tables.size(), "table") << ", "
        << Plural(items, "item") << "\n";

    int code = kExitDone;
    for (const auto& [id, count] : tables) {
        out << "table " << id << "\n";
        std::optional<std::u16string> text;
        ctrl.getExchgTblInfo(id, kTblData, text);
        if (text) out << "data " << Utf16ToUtf8(*text) << "\n";
        for (unsigned long i = 0; i < count; ++i) {
            ctrl.getExchgTblInfo(id, static_cast<int16_t>(i), text);
            if (!text) {
                err << "prnctl: item " << i << " of table " << id
                    << " cannot be read: the image runs out before it\n";
                code = kExitRefused;
                break;
            }
            out << "item " << (raw ? Utf16ToUtf8(*text) : NamedItem(*text)) << "\n";
        }
    }
    return code;
}

TablesFile ParseTablesFile(const std::string& contents, const std::string& name) {
    TablesFile file;
    auto fail = [&](size_t line, const std::string& error) {
        file.steps.clear();
        file.error = name + ":" + std::to_string(line) + ": " + error;
        return file;
    };
    std::optional<int16_t> table;
    const std::vector<std::string_view> lines = Split(contents, '\n');
    for (size_t n = 0; n < lines.size(); ++n) {
        const size_t line = n + 1;
        std::string_view text = lines[n];
        text = Trim(text.substr(0, text.find('#')));
        if (text.empty()) continue;
        const size_t blank = text.find_first_of(" \t");
        const std::string_view keyword = text.substr(0, blank);
        const std::string_view rest =
            blank == std::string_view::npos ? std::string_view() : Trim(text.substr(blank));
        if (keyword == "table") {
            const std::string id(rest);
            if (id.empty() || id.size() > 5 ||
                id.find_first_not_of("0123456789") != std::string::npos || std::stoul(id) > 32767) {
                return fail(line, "table " + id + ": expected the emulation type, 1 to 4");
            }
            table = static_cast<int16_t>(std::stoul(id));
            file.steps.push_back({line, *table, kTblAddTable, {}});
            ++file.tables;
        } else if (keyword == "data" || keyword == "item") {
            if (!table) return fail(line, std::string(keyword) + " before the first table");
            std::string itemText;
            if (keyword == "data") {
                if (!IsHexText(rest) || rest.size() % 2 != 0) {
                    return fail(
                        line, "data " + std::string(rest) + ": expected hex digits, two per byte");
                }
                itemText = rest;
            } else if (rest.find('=') != std::string_view::npos) {
                const std::string error = ItemTextOfFields(rest, itemText);
                if (!error.empty()) return fail(line, "item: " + error);
            } else {
                // An item text as getExchgTblInfo gives it, taken as it is.
                if (rest.empty() ||
                    rest.find_first_not_of("0123456789abcdefABCDEF;") != std::string_view::npos) {
                    return fail(line, "item " + std::string(rest) +
                                          ": expected NAME=HEX fields or an item text of hex "
                                          "digits and ';'");
                }
                itemText = rest;
            }
            file.steps.push_back({line, *table, keyword == "data" ? kTblSetData : kTblAddItem,
                                  Utf8ToUtf16(itemText)});
            if (keyword == "item") ++file.items;
        } else {
            return fail(line, "'" + std::string(keyword) + "': expected table, data or item");
        }
    }
    if (file.tables == 0) {
        file.error = name +
                     ": holds no tables (to delete the printer's tables, use 'prnctl tables "
                     "delete')";
    }
    return file;
}

bool BuildTables(CPrnCtrl& ctrl, const TablesFile& file, const std::string& name,
                 std::ostream& err) {
    // The image's own codes say why a step was refused; setExchgTblInfo only says that it was.
    ctrl.BuildExchgTblStep(kTblList, 0, std::nullopt);
    for (const TablesStep& step : file.steps) {
        const int16_t code = ctrl.BuildExchgTblStep(step.emulType, step.itemIdx, step.text);
        if (code < kBuildOk) {
            err << "prnctl: " << name << ":" << step.line << ": " << BuildStepReason(code) << "\n";
            return false;
        }
    }
    return true;
}

int WriteTables(CPrnCtrl& ctrl, const TablesFile& file, std::ostream& out, std::ostream& err) {
    uint8_t result = kTablesNoVerdict;
    ctrl.setExchgTblInfo(kTablesWrite, 0, std::nullopt, result);
    const std::string what = "the exchange tables (" + Plural(file.tables, "table") + ", " +
                             Plural(file.items, "item") + ", " +
                             Plural(ctrl.GetExchgTblImage().length, "byte") + ")";
    switch (result) {
        case kTablesDone:
            out << "the printer took " << what << "\n";
            return kExitDone;
        case kTablesNoVerdict:
            err << "prnctl: the printer did not answer " << what << "\n";
            return kExitRefused;
        default:
            err << "prnctl: the printer refused " << what << " (or they could not be sent)\n";
            return kExitRefused;
    }
}

int DeleteTables(CPrnCtrl& ctrl, std::ostream& out, std::ostream& err) {
    uint8_t result = kTablesNoVerdict;
    ctrl.setExchgTblInfo(kTablesDelete, 0, std::nullopt, result);
    switch (result) {
        case kTablesDone:
            out << "the printer deleted its exchange tables\n";
            return kExitDone;
        case kTablesNoVerdict:
            err << "prnctl: the printer did not answer the delete request\n";
            return kExitRefused;
        default:
            err << "prnctl: the printer refused to delete its exchange tables (or the request "
                   "could not be sent)\n";
            return kExitRefused;
    }
}

CommandRun AddTablesCommand(CLI::App& app) {
    auto raw = std::make_shared<bool>(false);
    auto path = std::make_shared<std::string>();
    app.add_flag("--raw", *raw, "items as getExchgTblInfo's item texts (41;01;4243;...)");
    app.description(
        "Connects, reads the printer's exchange tables (getEDS 44) and lists them: each\n"
        "table, its data and its items. tables load FILE builds the tables of FILE and\n"
        "writes them to the printer; what tables prints, tables load reads back. tables\n"
        "delete tells the printer to delete its tables. Exits with 1 when the printer\n"
        "refused or did not answer.");
    app.footer(kFormatHelp);
    app.require_subcommand(0, 1);
    CLI::App* load =
        app.add_subcommand("load", "build the tables of FILE and write them to the printer");
    load->add_option("FILE", *path, "the tables, as prnctl tables prints them")->type_name("");
    load->footer(
        std::string("Builds an image of the tables in FILE (begin, each table, its data, its\n"
                    "items), stopping at the first line the image refuses; then connects and\n"
                    "writes it. Exits with 2 for a line the image refuses, 1 when the printer\n"
                    "refused the tables or did not answer.\n\n") +
        kFormatHelp);
    load->fallthrough();
    CLI::App* remove = app.add_subcommand("delete", "tell the printer to delete its tables");
    remove->footer(
        "Connects and tells the printer to delete its exchange tables. Exits with 1 when\n"
        "the printer refused or did not answer.");
    remove->fallthrough();

    return [raw, path, load, remove](CommandContext& ctx) {
        if (ctx.options.transport == Transport::None) {
            throw BadArgument(
                "tables needs a transport: --sim, --serial PATH, --parallel PATH or --usb "
                "[VID:PID]");
        }
        TablesFile file;
        if (load->parsed()) {
            if (path->empty()) throw BadArgument("tables load needs a file");
            InputText input = ReadInputFile(*path);
            if (!input.problem.empty()) {
                ctx.err << "prnctl: cannot read '" << *path << "': " << input.problem << "\n";
                return kExitBadInput;
            }
            file = ParseTablesFile(input.text, *path);
            if (!file.error.empty()) {
                ctx.err << "prnctl: " << file.error << "\n";
                return kExitBadInput;
            }
        }
        Session* session = ctx.session();
        if (session == nullptr) return kExitBadInput;
        CPrnCtrl& ctrl = session->ctrl();
        // The file is built before connecting: a refused line costs no connection.
        if (load->parsed() && !BuildTables(ctrl, file, *path, ctx.err)) return kExitBadInput;

        std::string line;
        if (session->Connect(line) == members::kConnectResultNone) {
            ctx.err << "prnctl: " << line << "\n";
            return kExitRefused;
        }
        ctx.err << "prnctl: " << line << "\n";
        int code = kExitDone;
        if (StoppedBeforeSending(ctx, "tables", code)) return code;
        if (load->parsed()) return WriteTables(ctrl, file, ctx.out, ctx.err);
        if (remove->parsed()) return DeleteTables(ctrl, ctx.out, ctx.err);
        return TablesShow(ctrl, *raw, ctx.out, ctx.err);
    };
}

}  // namespace prnctrl::cli
