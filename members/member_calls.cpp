#include "members/member_calls.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace prnctrl::calls {

namespace {

using members::Type;

// How each argument type of a member is made from a checked argument, and the member table's type
// it stands for.
template <typename T>
struct In;

template <typename Int, ArgKind K, Type T>
struct IntIn {
    static constexpr ArgKind kKind = K;
    static constexpr Type kType = T;
    using Storage = Int;
    static Int From(const Arg& a) { return static_cast<Int>(std::get<int64_t>(a)); }
};
template <>
struct In<uint8_t> : IntIn<uint8_t, ArgKind::U8, Type::U8> {};
template <>
struct In<uint16_t> : IntIn<uint16_t, ArgKind::U16, Type::U16> {};
template <>
struct In<uint32_t> : IntIn<uint32_t, ArgKind::U32, Type::U32> {};
template <>
struct In<int16_t> : IntIn<int16_t, ArgKind::I16, Type::I16> {};
template <>
struct In<int32_t> : IntIn<int32_t, ArgKind::I32, Type::I32> {};
template <>
struct In<const std::optional<std::u16string>&> {
    static constexpr ArgKind kKind = ArgKind::String;
    static constexpr Type kType = Type::String;
    using Storage = std::optional<std::u16string>;
    static Storage From(const Arg& a) { return std::get<std::optional<std::u16string>>(a); }
};

// How each result type becomes a value, and the member table's type it stands for.
template <typename T>
struct Out;

template <typename Int, Type T>
struct IntOut {
    static constexpr Type kType = T;
    static Value ToValue(Int v) { return static_cast<int64_t>(v); }
};
template <>
struct Out<uint8_t> : IntOut<uint8_t, Type::U8> {};
template <>
struct Out<uint16_t> : IntOut<uint16_t, Type::U16> {};
template <>
struct Out<uint32_t> : IntOut<uint32_t, Type::U32> {};
template <>
struct Out<int16_t> : IntOut<int16_t, Type::I16> {};
template <>
struct Out<int32_t> : IntOut<int32_t, Type::I32> {};
template <>
struct Out<std::optional<std::u16string>> {
    static constexpr Type kType = Type::String;
    static Value ToValue(const std::optional<std::u16string>& v) { return v; }
};
template <>
struct Out<std::optional<std::vector<uint8_t>>> {
    static constexpr Type kType = Type::Bytes;
    // No bytes read as "none", like no string.
    static Value ToValue(const std::optional<std::vector<uint8_t>>& v) {
        if (v) return *v;
        return std::optional<std::u16string>();
    }
};

template <typename... A>
struct Last {
    using type = void;
};
template <typename T>
struct Last<T> {
    using type = T;
};
template <typename T, typename... R>
struct Last<T, R...> {
    using type = typename Last<R...>::type;
};

template <typename T>
constexpr bool kIsOut =
    std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>;

// A member function of CPrnCtrl taken apart: its inputs in order and, when its last parameter
// is a non-const reference, its result.
template <auto Fn>
struct Bind;

template <typename... A, HResult (CPrnCtrl::*Fn)(A...)>
struct Bind<Fn> {
    using Args = std::tuple<A...>;
    using LastArg = typename Last<A...>::type;
    static constexpr bool kHasOut = kIsOut<LastArg>;
    static constexpr size_t kInputs = kHasOut ? sizeof...(A) - 1 : sizeof...(A);

    // Whether the function takes exactly the row's parameters and gives its result.
    template <size_t... I>
    static constexpr bool InputsMatch(const members::Member& row, std::index_sequence<I...>) {
        return ((In<std::tuple_element_t<I, Args>>::kType == row.params[I].type) && ...);
    }
    static constexpr bool Matches(const members::Member& row) {
        if (row.paramCount != kInputs) return false;
        if (!InputsMatch(row, std::make_index_sequence<kInputs>{})) return false;
        if constexpr (kHasOut) {
            return Out<std::remove_reference_t<LastArg>>::kType == row.result;
        } else {
            return row.result == Type::None;
        }
    }

    template <size_t... I>
    static std::vector<ArgKind> Kinds(std::index_sequence<I...>) {
        return {In<std::tuple_element_t<I, Args>>::kKind...};
    }
    static std::vector<ArgKind> Kinds() { return Kinds(std::make_index_sequence<kInputs>{}); }

    template <size_t... I>
    static CallResult Invoke(CPrnCtrl& ctrl, const std::vector<Arg>& args,
                             std::index_sequence<I...>) {
        std::tuple<typename In<std::tuple_element_t<I, Args>>::Storage...> inputs{
            In<std::tuple_element_t<I, Args>>::From(args[I])...};
        if constexpr (kHasOut) {
            std::remove_reference_t<LastArg> out{};
            const HResult status = (ctrl.*Fn)(std::get<I>(inputs)..., out);
            return {status, Out<std::remove_reference_t<LastArg>>::ToValue(out)};
        } else {
            (void)inputs;
            return {(ctrl.*Fn)(std::get<I>(inputs)...), NoResult{}};
        }
    }
    static CallResult Invoke(CPrnCtrl& ctrl, const std::vector<Arg>& args) {
        return Invoke(ctrl, args, std::make_index_sequence<kInputs>{});
    }
};

constexpr size_t RowIndex(std::string_view name, MemberKind kind) {
    for (size_t i = 0; i < members::kMembers.size(); ++i) {
        if (members::kMembers[i].name == name && members::kMembers[i].kind == kind) return i;
    }
    return members::kMembers.size();
}

// Row I of the member table, called through Fn, which must take exactly the row's types.
template <auto Fn, size_t I>
Member Make() {
    static_assert(I < members::kMembers.size());
    constexpr const members::Member& row = members::kMembers[I];
    static_assert(Bind<Fn>::Matches(row),
                  "the CPrnCtrl member takes other types than the member table's row");
    const std::vector<ArgKind> kinds = Bind<Fn>::Kinds();
    std::vector<Param> params;
    for (size_t i = 0; i < kinds.size(); ++i) params.push_back({row.params[i].name, kinds[i]});
    return Member{
        &row, row.name, row.kind, std::move(params), members::TypeName(row.result),
        [](CPrnCtrl& ctrl, const std::vector<Arg>& args) { return Bind<Fn>::Invoke(ctrl, args); }};
}

#define PRNCTRL_CLI_ROW(kind, name, dispid, flags, help, pieces, does)           \
    t.push_back(Make<&CPrnCtrl::PRNCTRL_MEMBER_FUNCTION(kind, name),             \
                     RowIndex(#name, MemberKind::kind)>());

std::vector<Member> BuildTable() {
    std::vector<Member> t;
    PRNCTRL_MEMBERS(PRNCTRL_CLI_ROW, PRNCTRL_MEMBER_IN, PRNCTRL_MEMBER_OUT)
    return t;
}

#undef PRNCTRL_CLI_ROW

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

const std::vector<Member>& MemberTable() {
    static const std::vector<Member> table = BuildTable();
    return table;
}

const Member* FindMember(std::string_view name, bool write) {
    for (const Member& m : MemberTable()) {
        if (m.name != name) continue;
        if (write ? m.kind == MemberKind::Put : m.kind != MemberKind::Put) return &m;
    }
    return nullptr;
}

bool IsMemberName(std::string_view name) {
    return std::any_of(MemberTable().begin(), MemberTable().end(),
                       [&](const Member& m) { return m.name == name; });
}

std::string_view SimilarMemberName(std::string_view name) {
    for (const Member& m : MemberTable()) {
        if (SameIgnoringCase(m.name, name)) return m.name;
    }
    return {};
}

std::string Signature(const Member& member) {
    std::string s(member.name);
    if (member.kind == MemberKind::Put) {
        return s + " = " + std::string(KindName(member.params.at(0).kind));
    }
    for (const Param& p : member.params) {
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

}  // namespace prnctrl::calls
