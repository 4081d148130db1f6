/*
 * Turns the member table into a list of entries through which CPrnCtrl members can be found by
 * name and called with arguments held in variants. For each row, Make checks at compile time that
 * the member function fits the row, and stores a function that unpacks the arguments, calls the
 * member and packs its status and result. The list is built once, and the lookups and Signature
 * work from it.
 */
#include "members/member_calls.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "members/member_signature.h"

namespace prnctrl::members {

namespace {

// How each argument type of a member is made from a checked argument.
template <typename T>
struct In;

template <typename Int, ArgKind K>
struct IntIn {
    static constexpr ArgKind kKind = K;
    // Converts without a range check, so the value must already fit the type. An argument that
    // holds another alternative makes std::get throw.
    static Int From(const Arg& a) { return static_cast<Int>(std::get<int64_t>(a)); }
};
template <>
struct In<uint8_t> : IntIn<uint8_t, ArgKind::U8> {};
template <>
struct In<uint16_t> : IntIn<uint16_t, ArgKind::U16> {};
template <>
struct In<uint32_t> : IntIn<uint32_t, ArgKind::U32> {};
template <>
struct In<int16_t> : IntIn<int16_t, ArgKind::I16> {};
template <>
struct In<int32_t> : IntIn<int32_t, ArgKind::I32> {};
template <>
struct In<std::optional<std::u16string>> {
    static constexpr ArgKind kKind = ArgKind::String;
    static std::optional<std::u16string> From(const Arg& a) {
        return std::get<std::optional<std::u16string>>(a);
    }
};

// How each result type becomes a value.
template <typename Int>
Value ToValue(Int v) {
    return static_cast<int64_t>(v);
}
Value ToValue(const std::optional<std::u16string>& v) {
    return v;
}
// No bytes read as "none", like no string.
Value ToValue(const std::optional<std::vector<uint8_t>>& v) {
    // An empty vector is still a value of bytes; only a missing one becomes "none".
    if (v) return *v;
    return std::optional<std::u16string>();
}

// A member function of CPrnCtrl called with checked arguments.
template <auto Fn>
struct Bind {
    using S = MemberSignature<Fn>;

    template <size_t... I>
    static std::vector<ArgKind> Kinds(std::index_sequence<I...>) {
        return {In<typename S::template Input<I>>::kKind...};
    }
    static std::vector<ArgKind> Kinds() { return Kinds(std::make_index_sequence<S::kInputs>{}); }

    template <size_t... I>
    static CallResult Invoke(CPrnCtrl& ctrl, const std::vector<Arg>& args,
                             std::index_sequence<I...>) {
        // The index pairs each argument with the input type at the same position. args must hold
        // at least kInputs elements, since the subscript does not check.
        const typename S::Inputs inputs{In<typename S::template Input<I>>::From(args[I])...};
        if constexpr (S::kHasResult) {
            // Starts as zero or none, and is returned beside the status even when the call fails.
            typename S::Result out{};
            const HResult status = S::Call(ctrl, inputs, out);
            return {status, ToValue(out)};
        } else {
            return {S::Call(ctrl, inputs), NoResult{}};
        }
    }
    static CallResult Invoke(CPrnCtrl& ctrl, const std::vector<Arg>& args) {
        return Invoke(ctrl, args, std::make_index_sequence<S::kInputs>{});
    }
};

// Row I of the member table, called through Fn, which must take exactly the row's types.
template <auto Fn, size_t I>
MemberCall Make() {
    static_assert(I < kMembers.size());
    constexpr const Member& row = kMembers[I];
    // A change to a member's types without the same change to its row stops the build here instead
    // of giving wrong conversions at run time.
    static_assert(MemberSignature<Fn>::Matches(row),
                  "the CPrnCtrl member takes other types than the member table's row");
    const std::vector<ArgKind> kinds = Bind<Fn>::Kinds();
    std::vector<CallParam> params;
    // The name comes from the row and the kind from the function; the check above makes the two
    // agree position by position.
    for (size_t i = 0; i < kinds.size(); ++i) params.push_back({row.params[i].name, kinds[i]});
    return MemberCall{
        &row,
        row.name,
        row.kind,
        std::move(params),
        TypeName(row.result),
        [](CPrnCtrl& ctrl, const std::vector<Arg>& args) { return Bind<Fn>::Invoke(ctrl, args); }};
}

// The row is looked up by name and kind together, because reading and writing a property can share
// one name. The macro appends to a local variable that must be called t.
#define PRNCTRL_CALL_ROW(kind, name, dispid, flags, help, pieces, does) \
    t.push_back(                                                        \
        Make<&CPrnCtrl::PRNCTRL_MEMBER_FUNCTION(kind, name), RowIndex(#name, Kind::kind)>());

std::vector<MemberCall> BuildTable() {
    std::vector<MemberCall> t;
    PRNCTRL_MEMBERS(PRNCTRL_CALL_ROW, PRNCTRL_MEMBER_IN, PRNCTRL_MEMBER_OUT)
    return t;
}

#undef PRNCTRL_CALL_ROW

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first, as std::equal reads as many characters of b as a has. The
    // casts are needed because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

const std::vector<MemberCall>& MemberCalls() {
    // Built at the first call, which the language makes safe among threads, and not changed
    // afterwards, so the pointers FindMember returns stay valid.
    static const std::vector<MemberCall> table = BuildTable();
    return table;
}

const MemberCall* FindMember(std::string_view name, bool write) {
    for (const MemberCall& m : MemberCalls()) {
        if (m.name != name) continue;
        // For a write only a Put entry fits; otherwise any other kind does, methods included. A
        // name that has just a Put entry therefore gives null when write is false.
        if (write ? m.kind == Kind::Put : m.kind != Kind::Put) return &m;
    }
    return nullptr;
}

bool IsMemberName(std::string_view name) {
    return std::any_of(MemberCalls().begin(), MemberCalls().end(),
                       [&](const MemberCall& m) { return m.name == name; });
}

std::string_view SimilarMemberName(std::string_view name) {
    for (const MemberCall& m : MemberCalls()) {
        // The first match in table order wins, and the name is returned in the table's spelling.
        // Without a match the result is an empty view.
        if (SameIgnoringCase(m.name, name)) return m.name;
    }
    return {};
}

std::string Signature(const MemberCall& member) {
    std::string s(member.name);
    if (member.kind == Kind::Put) {
        // A Put entry is shown as an assignment of its first parameter; at() throws if it has
        // none.
        return s + " = " + std::string(KindName(member.params.at(0).kind));
    }
    for (const CallParam& p : member.params) {
        // Two parameters and a result read as "name a:kind b:kind -> result".
        s += ' ';
        s += p.name;
        s += ':';
        s += KindName(p.kind);
    }
    if (!member.result.empty()) {
        s += " -> ";
        s += member.result;
    }
    return s;
}

}  // namespace prnctrl::members
