// GET /api/bridge: what the page shows beside the member table.
#include <nlohmann/json.hpp>

#include "host/command_rows.h"
#include "host/exchange_tables.h"
#include "web/reply.h"
#include "web/routes.h"

namespace prnctrl::web {

using nlohmann::json;

void AddBridgeInfoRoute(Router& router, std::optional<uint32_t> portType) {
    json rows = json::array();
    for (const host::CommandRow& row : host::CommandRows()) {
        rows.push_back({{"number", row.number},
                        {"effect", host::EffectName(row.effect)},
                        {"does", row.does},
                        {"firstByte", host::FirstByteOf(row.number)}});
    }
    json fields = json::array();
    for (const host::ItemField& f : host::kItemFields) {
        fields.push_back({{"name", f.name},
                          {"hint", f.hint},
                          {"minBytes", f.minBytes},
                          {"maxBytes", f.maxBytes},
                          {"maxValue", f.maxValue == 0 ? json(nullptr) : json(f.maxValue)}});
    }
    const json info = {{"portType", portType ? json(*portType) : json(nullptr)},
                       {"commandRows", std::move(rows)},
                       {"itemFields", std::move(fields)}};
    router.Get("/api/bridge", [info](const Request&, Response& res) { SendJson(res, 200, info); });
}

}  // namespace prnctrl::web
