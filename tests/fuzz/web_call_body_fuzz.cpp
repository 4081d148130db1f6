// Fuzzes the body of the bridge's call route: any bytes are parsed as JSON the way the route
// parses them (well-formed and within its depth), and a JSON value either becomes a call of a
// member with each argument within its kind's range, or an error of bounded size. A string
// argument reaches the control as the text the page sent: handed back as a result, it comes out
// as the same UTF-8.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "members/member_calls.h"
#include "platform/utf.h"
#include "web/json_call.h"

using namespace prnctrl;
using nlohmann::json;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The longest error: a member's name and its argument list, or a name cut to 64 bytes.
constexpr size_t kMaxError = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte chooses the form: the bytes as they are, or a real member's name (chosen
    // by the second byte) with the bytes as its "args" or its "set", so that the search reaches
    // the arguments' checks.
    const std::vector<members::MemberCall>& members = members::MemberCalls();
    const std::string name(members[data[1] % members.size()].name);
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string text;
    switch (data[0] % 3) {
        case 0:
            text.assign(reinterpret_cast<const char*>(data), size);
            break;
        case 1:
            text = "{\"member\": \"" + name + "\", \"args\": " + rest + "}";
            break;
        default:
            text = "{\"member\": \"" + name + "\", \"set\": " + rest + "}";
            break;
    }
    std::string malformed;
    const std::optional<json> parsedBody = web::ParseCallJson(text, malformed);
    if (!parsedBody) {
        // Refused with its reason: not JSON, or nested past the bound.
        Check(!malformed.empty() && malformed.size() <= kMaxError);
        return 0;
    }
    const json& body = *parsedBody;
    Check(!body.is_discarded());
    const auto parsed = web::ParseCallRequest(body);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        Check(!error->empty());
        Check(error->size() <= kMaxError);
        // The route sends it back in a JSON body.
        (void)json{{"error", *error}}.dump(-1, ' ', false, json::error_handler_t::replace);
        return 0;
    }
    const web::CallRequest& call = std::get<web::CallRequest>(parsed);
    Check(call.member != nullptr);
    Check(body.is_object() && body.at("member").is_string());
    Check(body.at("member").get<std::string>() == call.member->name);
    const bool write = body.contains("set");
    Check(write == (call.member->kind == members::Kind::Put));
    Check(call.args.size() == call.member->params.size());
    for (size_t i = 0; i < call.args.size(); ++i) {
        const members::ArgKind kind = call.member->params[i].kind;
        const json& given = write ? body.at("set") : body.at("args").at(i);
        if (kind == members::ArgKind::String) {
            const auto* s = std::get_if<std::optional<std::u16string>>(&call.args[i]);
            Check(s != nullptr);
            Check(s->has_value() == given.is_string());
            if (!s->has_value()) continue;
            // Back to the page as a result: the same text.
            const json result = web::CallResultToJson({kSOk, members::Value{*s}});
            Check(result.at("result").get<std::string>() == given.get<std::string>());
            Check(Utf16ToUtf8(**s) == given.get<std::string>());
        } else {
            const auto* n = std::get_if<int64_t>(&call.args[i]);
            Check(n != nullptr);
            const auto [low, high] = web::KindRange(kind);
            Check(*n >= low && *n <= high);
            Check(given.is_number_integer());
            Check(given.is_number_unsigned() ? given.get<uint64_t>() == static_cast<uint64_t>(*n)
                                             : given.get<int64_t>() == *n);
        }
    }
    return 0;
}
