// prnctl tables: list the printer's exchange tables, load them from a file, delete them.
#include "cli/tables_command.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/commands.h"
#include "cli/input_files.h"
#include "members/member_table.h"

namespace prnctrl::cli {

namespace {

// Exit 1 stands for what goes wrong from connecting onwards: no connection, a refusal, no answer
// or a listing that cannot be read to its end. Exit 2 stands for input found wrong before the
// printer hears anything.
constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;
constexpr int kExitBadInput = 2;

using members::kTablesDone;
using members::kTablesNoVerdict;

std::string Plural(size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// The tables as --json gives them: each with its id, its data in hex and its items, an item as
// an object of its named fields in hex, or (raw) as its item text.
nlohmann::ordered_json TablesJson(const host::TablesReading& reading, bool raw) {
    nlohmann::ordered_json tables = nlohmann::ordered_json::array();
    for (const host::ExchangeTable& table : reading.tables) {
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        for (const host::ItemFields& fields : table.items) {
            if (raw) {
                items.push_back(host::ItemText(fields));
                continue;
            }
            nlohmann::ordered_json item = nlohmann::ordered_json::object();
            for (size_t f = 0; f < host::kItemFieldCount; ++f) {
                item[host::kItemFields[f].name] = fields[f];
            }
            items.push_back(std::move(item));
        }
        tables.push_back({{"id", table.id}, {"data", table.data}, {"items", std::move(items)}});
    }
    nlohmann::ordered_json j = {{"tables", std::move(tables)}, {"items", reading.listedItems}};
    if (reading.outcome == host::TablesReading::Outcome::ItemMissing) {
        j["missing"] = {{"table", reading.missingTable}, {"item", reading.missingItem}};
    }
    return j;
}

}  // namespace

int TablesShow(CPrnCtrl& ctrl, bool raw, bool json, std::ostream& out, std::ostream& err) {
    using Outcome = host::TablesReading::Outcome;
    const host::TablesReading reading = host::ReadTables(ctrl);
    switch (reading.outcome) {
        case Outcome::NoImage:
            err << "prnctl: the printer sent no exchange-table image (no answer to command 44, or "
                   "an image that fails its check)\n";
            return kExitRefused;
        case Outcome::NotListed:
            err << "prnctl: the printer's exchange-table image cannot be listed: one of its "
                << Plural(reading.imageTables, "table")
                << " is malformed or has an id outside 1 to 4\n";
            return kExitRefused;
        case Outcome::Read:
        case Outcome::ItemMissing:
            break;
    }
    if (json) {
        out << TablesJson(reading, raw).dump() << "\n";
    } else if (reading.tables.empty()) {
        out << "# the printer holds no exchange tables\n";
        return kExitDone;
    } else {
        out << "# exchange tables of the printer: " << Plural(reading.tables.size(), "table")
            << ", " << Plural(reading.listedItems, "item") << "\n";
        out << host::TablesText(reading.tables, raw);
    }
    if (reading.outcome == Outcome::ItemMissing) {
        err << "prnctl: item " << reading.missingItem << " of table " << reading.missingTable
            << " cannot be read: the image runs out before it\n";
        return kExitRefused;
    }
    return kExitDone;
}

bool BuildTables(CPrnCtrl& ctrl, const host::TablesFile& file, const std::string& name,
                 std::ostream& err) {
    const host::BuildRefusal refusal = host::BuildTables(ctrl, file.steps);
    if (refusal.reason.empty()) return true;
    err << "prnctl: " << name << ":" << file.steps[refusal.step].line << ": " << refusal.reason
        << "\n";
    return false;
}

int WriteTables(CPrnCtrl& ctrl, const host::TablesFile& file, std::ostream& out,
                std::ostream& err) {
    const uint8_t result = host::WriteBuiltTables(ctrl);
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
    switch (host::DeleteTables(ctrl)) {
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
        "refused or did not answer. With --json the tables as one object,\n"
        "{\"tables\": [{\"id\": N, \"data\": HEX, \"items\": [{FIELD: HEX, ...}]}], \"items\": N}\n"
        "(with --raw each item its item text); load and delete as\n"
        "{\"job\": \"load\"|\"delete\", \"done\": BOOL, \"says\": LINE}.");
    app.footer(host::kTablesTextHelp);
    app.require_subcommand(0, 1);
    CLI::App* load =
        app.add_subcommand("load", "build the tables of FILE and write them to the printer");
    load->add_option("FILE", *path, "the tables, as prnctl tables prints them")->type_name("");
    load->footer(
        std::string("Builds an image of the tables in FILE (begin, each table, its data, its\n"
                    "items), stopping at the first line the image refuses; then connects and\n"
                    "writes it. Exits with 2 for a line the image refuses, 1 when the printer\n"
                    "refused the tables or did not answer.\n\n") +
        host::kTablesTextHelp);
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
        host::TablesFile file;
        if (load->parsed()) {
            if (path->empty()) throw BadArgument("tables load needs a file");
            InputText input = ReadInputFile(*path);
            if (!input.problem.empty()) {
                ctx.err << "prnctl: cannot read '" << *path << "': " << input.problem << "\n";
                return kExitBadInput;
            }
            file = host::ParseTablesText(input.text, *path);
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
        if (load->parsed()) {
            return SayVerdict(ctx, "load", [&](std::ostream& out, std::ostream& err) {
                return WriteTables(ctrl, file, out, err);
            });
        }
        if (remove->parsed()) {
            return SayVerdict(ctx, "delete", [&](std::ostream& out, std::ostream& err) {
                return DeleteTables(ctrl, out, err);
            });
        }
        return TablesShow(ctrl, *raw, ctx.options.json, ctx.out, ctx.err);
    };
}

}  // namespace prnctrl::cli
