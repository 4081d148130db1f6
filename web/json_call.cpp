#include "web/json_call.h"

#include <limits>
#include <span>

#include "members/member_table.h"
#include "platform/utf.h"

namespace prnctrl::web {

using nlohmann::json;

namespace {

std::string_view KindWord(members::Kind kind) {
    switch (kind) {
        case members::Kind::Get:
            return "get";
        case members::Kind::Put:
            return "put";
        case members::Kind::Method:
            break;
    }
    return "method";
}

std::string ArgumentList(const members::MemberCall& m) {
    std::string s;
    for (const members::CallParam& p : m.params) {
        if (!s.empty()) s += ", ";
        s += std::string(p.name) + ": " + std::string(members::KindName(p.kind));
    }
    return s;
}

// A name as an error shows it: a name longer than any member's is cut, so that a page cannot
// make the answer as large as its request.
std::string Shown(const std::string& name) {
    constexpr size_t kShownName = 64;
    if (name.size() <= kShownName) return name;
    size_t cut = kShownName;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + "...";
}

// One argument, or the reason it is not one. A property's value (the request's "set") is called
// the value, whatever the parameter's name.
std::variant<members::Arg, std::string> ToArg(const json& value, const members::CallParam& param,
                                              bool write) {
    const std::string where = "argument " + std::string(write ? "value" : param.name);
    if (param.kind == members::ArgKind::String) {
        if (value.is_null()) return members::Arg{std::optional<std::u16string>{}};
        if (!value.is_string()) return where + " must be a string or null";
        return members::Arg{std::optional<std::u16string>{Utf8ToUtf16(value.get<std::string>())}};
    }
    if (!value.is_number_integer()) {
        return where + " must be " + members::DescribeKind(param.kind);
    }
    const auto [low, high] = KindRange(param.kind);
    int64_t n = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(high)) {
            return where + " is out of range: expected " + members::DescribeKind(param.kind);
        }
        n = static_cast<int64_t>(u);
    } else {
        n = value.get<int64_t>();
    }
    if (n < low || n > high) {
        return where + " is out of range: expected " + members::DescribeKind(param.kind);
    }
    return members::Arg{n};
}

// Follows the nesting of a JSON text and stops at the first level past the limit.
class DepthCheck : public nlohmann::json_sax<json> {
public:
    explicit DepthCheck(int limit) : limit_(limit) {}
    bool tooDeep() const { return tooDeep_; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return Enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override { return Leave(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) override {
        return false;
    }

private:
    bool Enter() {
        tooDeep_ = ++depth_ > limit_;
        return !tooDeep_;
    }
    bool Leave() {
        --depth_;
        return true;
    }
    int limit_;
    int depth_ = 0;
    bool tooDeep_ = false;
};

}  // namespace

std::optional<json> ParseCallJson(std::string_view text, std::string& error) {
    DepthCheck check(kMaxJsonDepth);
    if (!json::sax_parse(text, &check)) {
        error = check.tooDeep() ? "the request is nested deeper than " +
                                      std::to_string(kMaxJsonDepth) + " levels"
                                : std::string("the request is not well-formed JSON");
        return std::nullopt;
    }
    return json::parse(text, nullptr, false);
}

std::pair<int64_t, int64_t> KindRange(members::ArgKind kind) {
    switch (kind) {
        case members::ArgKind::U8:
            return {0, 0xFF};
        case members::ArgKind::U16:
            return {0, 0xFFFF};
        case members::ArgKind::U32:
            return {0, 0xFFFFFFFFLL};
        case members::ArgKind::I16:
            return {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
        case members::ArgKind::I32:
            return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
        case members::ArgKind::String:
            break;
    }
    return {0, 0};
}

std::variant<CallRequest, std::string> ParseCallRequest(const json& body) {
    if (!body.is_object()) return std::string("the request must be a JSON object");
    const auto name = body.find("member");
    if (name == body.end() || !name->is_string()) {
        return std::string("the request needs \"member\", the member's name as a string");
    }
    const std::string member = name->get<std::string>();
    const bool write = body.contains("set");
    if (write && body.contains("args")) {
        return std::string(
            "a request has \"args\" (a call) or \"set\" (a property write), not both");
    }
    for (const auto& [key, value] : body.items()) {
        if (key != "member" && key != "args" && key != "set") {
            return "unknown field \"" + Shown(key) + "\": a request has member, args or set";
        }
    }
    CallRequest request;
    request.member = members::FindMember(member, write);
    if (!request.member) {
        if (!members::IsMemberName(member)) {
            std::string error = "unknown member '" + Shown(member) + "'";
            const std::string_view similar =
                Shown(member) == member ? members::SimilarMemberName(member) : std::string_view();
            if (!similar.empty()) {
                error += " (did you mean '" + std::string(similar) + "'?)";
            }
            return error;
        }
        return write ? member + " cannot be written"
                     : member + " can only be written (use \"set\")";
    }
    // The values stay where they are: a copy of one nested deep would take as deep a stack.
    std::vector<const json*> values;
    if (write) {
        values.push_back(&body.at("set"));
    } else if (const auto args = body.find("args"); args != body.end()) {
        if (!args->is_array()) return std::string("\"args\" must be an array");
        for (const json& value : *args) values.push_back(&value);
    }
    const auto& params = request.member->params;
    if (values.size() != params.size()) {
        return member + " takes " + std::to_string(params.size()) +
               (params.size() == 1 ? " argument" : " arguments") +
               (params.empty() ? "" : " (" + ArgumentList(*request.member) + ")") + ", " +
               std::to_string(values.size()) + " given";
    }
    for (size_t i = 0; i < params.size(); ++i) {
        auto arg = ToArg(*values[i], params[i], write);
        if (auto* error = std::get_if<std::string>(&arg)) return member + ": " + *error;
        request.args.push_back(std::get<members::Arg>(std::move(arg)));
    }
    return request;
}

json CallResultToJson(const members::CallResult& result) {
    json out;
    out["status"] = members::FormatStatus(result.status);
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, members::NoResult>) {
                out["result"] = nullptr;
            } else if constexpr (std::is_same_v<T, int64_t>) {
                out["result"] = v;
            } else if constexpr (std::is_same_v<T, std::optional<std::u16string>>) {
                if (v) {
                    out["result"] = Utf16ToUtf8(*v);
                } else {
                    out["result"] = nullptr;
                }
            } else {
                out["result"] = v;
            }
        },
        result.value);
    return out;
}

namespace {

json CodesToJson(std::span<const members::Code> codes) {
    json list = json::array();
    for (const members::Code& c : codes) {
        const std::string_view outcome = members::OutcomeName(c.outcome);
        list.push_back({{"first", c.first},
                        {"last", c.last},
                        {"name", c.name.empty() ? json(nullptr) : json(c.name)},
                        {"outcome", outcome.empty() ? json(nullptr) : json(outcome)},
                        {"meaning", c.meaning}});
    }
    return list;
}

}  // namespace

json MemberTableToJson() {
    json list = json::array();
    for (const members::Member& m : members::kMembers) {
        const members::Words& words = members::WordsOf(m);
        json params = json::array();
        for (size_t i = 0; i < m.paramCount; ++i) {
            const members::Param& p = m.params[i];
            params.push_back({{"name", p.name},
                              {"type", members::TypeName(p.type)},
                              {"meaning", words.params[i]},
                              {"codes", CodesToJson(members::ParamCodes(m, i))}});
        }
        const bool result = m.result != members::Type::None;
        list.push_back({{"name", m.name},
                        {"kind", KindWord(m.kind)},
                        {"dispid", m.dispid},
                        {"params", params},
                        {"result", result ? json(members::TypeName(m.result)) : json(nullptr)},
                        {"help", m.help},
                        {"does", words.does},
                        {"resultMeaning", result ? json(words.result) : json(nullptr)},
                        {"resultCodes", CodesToJson(members::ResultCodes(m))}});
    }
    return list;
}

}  // namespace prnctrl::web
