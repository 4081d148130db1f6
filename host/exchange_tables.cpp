// The exchange tables as text and as tables: reading them from the printer, the text both ways,
// building and writing an image.
#include "host/exchange_tables.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <sstream>

#include "control/cmd_table.h"
#include "control/exchg_tbl.h"
#include "members/member_table.h"
#include "platform/utf.h"

namespace prnctrl::host {

// The position in this table is the position in the item text: the functions below pair part k of
// an item with entry k, and entry 0 must stay the key. Reordering entries would change the meaning
// of item texts. A largest value is set only for one-byte fields, which FieldProblem relies on
// when it converts the digits to a number.
const std::array<ItemField, kItemFieldCount> kItemFields = {{
    {"key", "key", 1, kMaxItemBytes, 0,
     "the bytes the table looks up, 1 to 255; keys ascend within a table"},
    {"attr0_3", "attr2", 1, 1, 0x0F, "bits 0 to 3 of the item's attribute word, 00 to 0F"},
    {"value", "value", 0, kMaxItemBytes, 0, "the bytes that stand for the key, 0 to 255"},
    {"attr4_6", "attr4", 1, 1, 0x07, "bits 4 to 6 of the item's attribute word, 00 to 07"},
    {"word20", "word5", 2, 2, 0, "the two bytes at offset 20 of the item, four hex digits"},
    {"word22", "word6", 2, 2, 0, "the two bytes at offset 22 of the item, four hex digits"},
    {"attr7_9", "attr7", 1, 1, 0x07, "bits 7 to 9 of the item's attribute word, 00 to 07"},
    {"attr12_15", "attr8", 1, 1, 0x0F, "bits 12 to 15 of the item's attribute word, 00 to 0F"},
    {"word18", "word9", 2, 2, 0, "the two bytes at offset 18 of the item, four hex digits"},
    {"attr10_11", "attr10", 1, 1, 0x03, "bits 10 and 11 of the item's attribute word, 00 to 03"},
}};

const char* const kTablesTextHelp =
    "The text, one line each (what prnctl tables prints, tables load reads):\n"
    "  table 1            a table for emulation type 1 to 4\n"
    "  data 0102          the data of the table above, hex, at most 254 bytes\n"
    "  item key=41 attr0_3=01 value=4243 attr4_6=00 word20=0000 word22=0000\n"
    "       attr7_9=00 attr12_15=00 word18=0000 attr10_11=00   (on one line)\n"
    "                     an item of the table above, its fields in any order; a field\n"
    "                     left out is zero. Keys ascend within a table.\n"
    "    key              the bytes the table looks up, 1 to 255 bytes\n"
    "    value            the bytes that stand for the key, up to 255 bytes\n"
    "    attrA_B          bits A to B of the item's attribute word: attr0_3 and\n"
    "                     attr12_15 00 to 0F, attr4_6 and attr7_9 00 to 07,\n"
    "                     attr10_11 00 to 03\n"
    "    wordN            the two bytes at offset N of the item (word18, word20,\n"
    "                     word22), four hex digits\n"
    "                     (the former names attr2, attr4, word5, word6, attr7, attr8,\n"
    "                     word9 and attr10 are read too)\n"
    "  item 41;01;4243;00;0000;0000;00;00;0000;00\n"
    "                     the same item as getExchgTblInfo's item text (--raw)\n"
    "  # comment          also at the end of a line";

namespace {

// Keeps empty pieces, so positions hold: "41;;42" gives three parts with an empty middle one, a
// closing separator adds an empty last part, and an empty text gives one empty part. The parts are
// views into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // With no further separator, end is npos and is passed as the length, which takes the rest
        // of the text.
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool IsHexText(std::string_view text) {
    for (char c : text) {
        // The cast matters: std::isxdigit is undefined for a negative char. Empty text passes the
        // loop, so callers that need digits must check the length themselves.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view s) {
    // The carriage return counts as blank so that lines of a CR LF file, split at the line feed
    // alone, read the same.
    const size_t begin = s.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// Why value cannot be field f, or empty.
std::string FieldProblem(const ItemField& f, const std::string& value) {
    // The checks build on each other: digits and an even count first, then the width, then the
    // value. For example, attr10_11=04 is hex and one byte wide, but 4 exceeds the limit 3, so the
    // result is "attr10_11=04 is above 03". An empty value counts as zero bytes, which only a
    // field with a minimum of 0 accepts.
    const std::string given = std::string(f.name) + "=" + value;
    if (!IsHexText(value) || value.size() % 2 != 0) {
        return given + ": expected hex digits, two per byte";
    }
    const size_t bytes = value.size() / 2;
    if (bytes < f.minBytes || bytes > f.maxBytes) {
        if (f.minBytes == f.maxBytes) {
            return given + ": expected " + std::to_string(2 * f.minBytes) + " hex digits";
        }
        return given + ": expected " + std::to_string(f.minBytes) + " to " +
               std::to_string(f.maxBytes) + " bytes";
    }
    // By now the text is known to be hex, and fields with a limit are exactly one byte wide, so
    // std::stoul can neither throw nor overflow here.
    if (f.maxValue != 0 && std::stoul(value, nullptr, 16) > f.maxValue) {
        char limit[8];
        std::snprintf(limit, sizeof limit, "%02X", f.maxValue);
        return given + " is above " + limit;
    }
    return "";
}

std::string FieldNames() {
    std::string names;
    for (size_t k = 0; k < kItemFields.size(); ++k) {
        if (k > 0) names += k + 1 == kItemFields.size() ? " and " : ", ";
        names += kItemFields[k].name;
    }
    return names;
}

}  // namespace

ItemFields SplitItemText(std::string_view itemText) {
    ItemFields fields;
    const std::vector<std::string_view> parts = Split(itemText, ';');
    // Parts past the tenth are dropped and fields without a part stay empty. Only the case of the
    // digits is changed; whether they are valid is left to ItemProblem.
    for (size_t k = 0; k < parts.size() && k < fields.size(); ++k) fields[k] = Upper(parts[k]);
    return fields;
}

std::string ItemText(const ItemFields& fields) {
    std::string text;
    // Empty fields still get their separator, so the text holds nine semicolons and each field
    // keeps its place. An item with only the key 41 becomes "41" followed by nine semicolons.
    for (size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) text += ';';
        text += fields[k];
    }
    return text;
}

std::string NamedItem(std::string_view itemText) {
    const std::vector<std::string_view> parts = Split(itemText, ';');
    std::string out;
    for (size_t k = 0; k < parts.size() && k < kItemFields.size(); ++k) {
        // An empty fixed-width field is zero; "attr0_3=" would not be read back.
        if (parts[k].empty() && kItemFields[k].minBytes > 0) continue;
        if (!out.empty()) out += ' ';
        out += kItemFields[k].name;
        out += '=';
        out += parts[k];
    }
    return out;
}

std::string ItemTextOfFields(std::string_view namedFields, std::string& text) {
    // An optional tells a field that was not given from one given as empty, so "value=" written
    // twice is still caught as a duplicate.
    std::array<std::optional<std::string>, kItemFieldCount> given;
    std::istringstream words{std::string(namedFields)};
    std::string word;
    // Words are cut at white space, so no blank may stand around the equals sign: "key = 41" fails
    // at the word "key".
    while (words >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) return "'" + word + "' is no field: expected NAME=HEX";
        const std::string name = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        size_t k = 0;
        // A field's present and former name lead to the same k, so "attr0_3=01 attr2=01" is
        // refused as given twice.
        while (k < kItemFields.size() && name != kItemFields[k].name &&
               name != kItemFields[k].formerName) {
            ++k;
        }
        if (k == kItemFields.size()) {
            return "no field '" + name + "': an item has " + FieldNames();
        }
        if (given[k]) return std::string(kItemFields[k].name) + " is given twice";
        // A copy of the entry under the name as typed, so that a message about a former name shows
        // the word the user wrote. It points into name and must not outlive this pass of the loop.
        const ItemField f = {name.c_str(),
                             "",
                             kItemFields[k].minBytes,
                             kItemFields[k].maxBytes,
                             kItemFields[k].maxValue,
                             ""};
        std::string problem = FieldProblem(f, value);
        if (!problem.empty()) return problem;
        given[k] = value;
    }
    if (!given[0]) return "the item has no key";
    ItemFields fields;
    // Left-out fields become empty parts of the item text. The output argument is written only
    // here, after all checks, so on an error the caller's text is unchanged.
    for (size_t k = 0; k < fields.size(); ++k) fields[k] = given[k].value_or("");
    text = ItemText(fields);
    return "";
}

std::string ItemProblem(const ItemFields& fields) {
    // The key is tested on its own because the loop below lets empty fields pass.
    if (fields[0].empty()) return "the item has no key";
    for (size_t k = 0; k < fields.size(); ++k) {
        // A left-out field is zero, as in the named form.
        if (fields[k].empty()) continue;
        std::string problem = FieldProblem(kItemFields[k], fields[k]);
        if (!problem.empty()) return problem;
    }
    return "";
}

TablesReading ReadTables(CPrnCtrl& ctrl) {
    TablesReading reading;
    std::optional<std::u16string> list;
    // The list request comes first and the image information is read after it, because that
    // information is what explains a missing list.
    ctrl.getEDS(kCmdExchangeTable, 0, list);
    const ExchgTblImageInfo image = ctrl.GetExchgTblImage();
    // Without a list there are three cases: a valid image that counts no tables is a successful,
    // empty reading; a valid image that counts some could not be listed; and with no valid image
    // the outcome stays at its initial NoImage.
    if (!list) {
        if (image.valid && image.tableCount == 0) {
            reading.outcome = TablesReading::Outcome::Read;
        } else if (image.valid) {
            reading.outcome = TablesReading::Outcome::NotListed;
            reading.imageTables = image.tableCount;
        }
        return reading;
    }
    reading.outcome = TablesReading::Outcome::Read;
    // Must stay a named variable: the parts below are views into it.
    const std::string listing = Utf16ToUtf8(*list);
    const std::vector<std::string_view> parts = Split(listing, ';');
    // The list is read as pairs of hex numbers, table id and item count. A closing separator
    // leaves an unpaired empty part, which k + 1 skips: "1;A;" splits into "1", "A" and "", and
    // gives table 1 with 10 items.
    for (size_t k = 0; k + 1 < parts.size(); k += 2) {
        ExchangeTable table;
        table.id = static_cast<int16_t>(std::stoul(std::string(parts[k]), nullptr, 16));
        const unsigned long count = std::stoul(std::string(parts[k + 1]), nullptr, 16);
        // Counts what the list promises, before the items are fetched, so the total can exceed the
        // items actually read.
        reading.listedItems += count;
        std::optional<std::u16string> text;
        ctrl.getExchgTblInfo(table.id, kTblData, text);
        // No answer for the data leaves the string empty, the same as a table that has none.
        if (text) table.data = Utf16ToUtf8(*text);
        for (unsigned long i = 0; i < count; ++i) {
            ctrl.getExchgTblInfo(table.id, static_cast<int16_t>(i), text);
            if (!text) {
                // Only the first gap over all tables is recorded. The break ends this table alone:
                // it is still added with the items read so far, and the remaining tables are read
                // as well.
                if (reading.outcome != TablesReading::Outcome::ItemMissing) {
                    reading.outcome = TablesReading::Outcome::ItemMissing;
                    reading.missingTable = table.id;
                    reading.missingItem = i;
                }
                break;
            }
            table.items.push_back(SplitItemText(Utf16ToUtf8(*text)));
        }
        reading.tables.push_back(std::move(table));
    }
    return reading;
}

std::string TablesText(const std::vector<ExchangeTable>& tables, bool raw) {
    std::string out;
    for (const ExchangeTable& table : tables) {
        out += "table " + std::to_string(table.id) + "\n";
        if (!table.data.empty()) out += "data " + table.data + "\n";
        for (const ItemFields& item : table.items) {
            // The named form is made from the joined item text, so both forms come from the same
            // fields. Empty data gets no line above, which reads back as a table without data.
            out += "item " + (raw ? ItemText(item) : NamedItem(ItemText(item))) + "\n";
        }
    }
    return out;
}

TablesFile ParseTablesText(const std::string& contents, const std::string& name) {
    TablesFile file;
    // An error drops the steps collected so far, so a text with a fault cannot be built in part.
    // The counts of tables and items are not reset and mean nothing once error is set.
    auto fail = [&](size_t line, const std::string& error) {
        file.steps.clear();
        file.error = name + ":" + std::to_string(line) + ": " + error;
        return file;
    };
    // The table that data and item lines belong to; it stays empty until the first table line,
    // which is how a line before it is noticed.
    std::optional<int16_t> table;
    const std::vector<std::string_view> lines = Split(contents, '\n');
    for (size_t n = 0; n < lines.size(); ++n) {
        const size_t line = n + 1;
        std::string_view text = lines[n];
        // The comment is cut before trimming, so a line with only a comment becomes empty. Without
        // a '#', find gives npos and the whole line is kept.
        text = Trim(text.substr(0, text.find('#')));
        if (text.empty()) continue;
        const size_t blank = text.find_first_of(" \t");
        const std::string_view keyword = text.substr(0, blank);
        const std::string_view rest =
            blank == std::string_view::npos ? std::string_view() : Trim(text.substr(blank));
        if (keyword == "table") {
            const std::string id(rest);
            // The length and digit tests come before std::stoul so that it cannot throw, and 32767
            // is the largest int16_t. This test is about the number fitting the step: 40000 is
            // refused, 9 is not.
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
                // Here empty data passes and still makes a step, with an empty text.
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
    // Also reached by a text of blank lines and comments. The error carries no line number, as no
    // single line is at fault.
    if (file.tables == 0) {
        file.error = name +
                     ": holds no tables (to delete the printer's tables, use 'prnctl tables "
                     "delete')";
    }
    return file;
}

TablesFile StepsOfTables(const std::vector<ExchangeTable>& tables) {
    TablesFile file;
    auto fail = [&](const std::string& error) {
        file.steps.clear();
        file.error = error;
        return file;
    };
    // Checked before the loop, because an empty list would otherwise give no steps and no error.
    if (tables.empty()) return fail("no tables: an image without tables is not written");
    for (const ExchangeTable& table : tables) {
        const std::string where = "table " + std::to_string(table.id);
        if (!IsHexText(table.data) || table.data.size() % 2 != 0) {
            return fail(where + ": the data must be hex digits, two per byte");
        }
        file.steps.push_back({0, table.id, kTblAddTable, {}});
        ++file.tables;
        if (!table.data.empty()) {
            file.steps.push_back({0, table.id, kTblSetData, Utf8ToUtf16(table.data)});
        }
        for (size_t i = 0; i < table.items.size(); ++i) {
            // The same field rules as for the named text, so a table edited elsewhere meets them
            // before a step for the item exists.
            const std::string problem = ItemProblem(table.items[i]);
            if (!problem.empty()) {
                return fail(where + ", item " + std::to_string(i) + ": " + problem);
            }
            file.steps.push_back({0, table.id, kTblAddItem, Utf8ToUtf16(ItemText(table.items[i]))});
            ++file.items;
        }
    }
    return file;
}

BuildRefusal BuildTables(CPrnCtrl& ctrl, const std::vector<TablesStep>& steps) {
    // The image's own codes say why a step was refused; setExchgTblInfo only says that it was.
    ctrl.BuildExchgTblStep(kTblList, 0, std::nullopt);
    for (size_t k = 0; k < steps.size(); ++k) {
        const TablesStep& step = steps[k];
        const int16_t code = ctrl.BuildExchgTblStep(step.emulType, step.itemIdx, step.text);
        // Codes below kBuildOk are refusals. The loop stops there and does not take back the steps
        // already run, so a caller must test reason before it writes the image. On success the
        // index is steps.size() and reason is empty.
        if (code < kBuildOk) return {k, std::string(BuildStepReason(code))};
    }
    return {steps.size(), ""};
}

uint8_t WriteBuiltTables(CPrnCtrl& ctrl) {
    // Preset to "no verdict", so a call that leaves result untouched is reported as no answer and
    // not as success.
    uint8_t result = members::kTablesNoVerdict;
    ctrl.setExchgTblInfo(members::kTablesWrite, 0, std::nullopt, result);
    return result;
}

uint8_t DeleteTables(CPrnCtrl& ctrl) {
    // Preset for the same reason as in WriteBuiltTables.
    uint8_t result = members::kTablesNoVerdict;
    ctrl.setExchgTblInfo(members::kTablesDelete, 0, std::nullopt, result);
    return result;
}

}  // namespace prnctrl::host
