#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "control/prn_ctrl.h"
#include "members/member_table.h"

namespace prnctrl::members {

// The member table's type that a value type of a CPrnCtrl member stands for; None for a type
// that stands for none of them.
template <typename T>
inline constexpr Type kTypeOf = Type::None;
template <>
inline constexpr Type kTypeOf<uint8_t> = Type::U8;
template <>
inline constexpr Type kTypeOf<uint16_t> = Type::U16;
template <>
inline constexpr Type kTypeOf<uint32_t> = Type::U32;
template <>
inline constexpr Type kTypeOf<int16_t> = Type::I16;
template <>
inline constexpr Type kTypeOf<int32_t> = Type::I32;
template <>
inline constexpr Type kTypeOf<std::optional<std::u16string>> = Type::String;
template <>
inline constexpr Type kTypeOf<std::optional<std::vector<uint8_t>>> = Type::Bytes;

namespace detail {

template <typename T>
constexpr bool kIsResultParam =
    std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>;

template <typename Params, size_t N = std::tuple_size_v<Params>>
constexpr bool LastIsResult() {
    if constexpr (N == 0) {
        return false;
    } else {
        return kIsResultParam<std::tuple_element_t<N - 1, Params>>;
    }
}

template <typename Params, bool kHas>
struct ResultOf {
    using type = void;
};
template <typename Params>
struct ResultOf<Params, true> {
    using type = std::decay_t<std::tuple_element_t<std::tuple_size_v<Params> - 1, Params>>;
};

template <typename Params, typename Seq>
struct InputsOf;
template <typename Params, size_t... I>
struct InputsOf<Params, std::index_sequence<I...>> {
    using type = std::tuple<std::decay_t<std::tuple_element_t<I, Params>>...>;
};

}  // namespace detail

// The place of a member's half in kMembers; kMembers.size() for none. For the rows that an
// expansion of the list names at compile time.
constexpr size_t RowIndex(std::string_view name, Kind kind) {
    for (size_t i = 0; i < kMembers.size(); ++i) {
        if (kMembers[i].name == name && kMembers[i].kind == kind) return i;
    }
    return kMembers.size();
}

// A member function of CPrnCtrl taken apart into its inputs and its result: the result, where
// there is one, is its last parameter, a non-const reference. Every front end that binds the
// member list to the control (the call table, the Python module) splits a function this way.
template <auto Fn>
struct MemberSignature;

template <typename... A, HResult (CPrnCtrl::*Fn)(A...)>
struct MemberSignature<Fn> {
    using Params = std::tuple<A...>;
    static constexpr bool kHasResult = detail::LastIsResult<Params>();
    static constexpr size_t kInputs = kHasResult ? sizeof...(A) - 1 : sizeof...(A);
    // The inputs' value types, as a caller holds them before the call.
    using Inputs = typename detail::InputsOf<Params, std::make_index_sequence<kInputs>>::type;
    template <size_t I>
    using Input = std::tuple_element_t<I, Inputs>;
    // The result's value type; void for a member without one.
    using Result = typename detail::ResultOf<Params, kHasResult>::type;

    // Whether the function takes exactly the row's parameters and gives its result.
    static constexpr bool Matches(const Member& row) {
        if (row.paramCount != kInputs) return false;
        if (!InputsMatch(row, std::make_index_sequence<kInputs>{})) return false;
        if constexpr (kHasResult) {
            return kTypeOf<Result> == row.result;
        } else {
            return row.result == Type::None;
        }
    }

    // Calls the member with the inputs; its result goes to result.
    template <typename R = Result>
    requires(!std::is_void_v<R>) static HResult
        Call(CPrnCtrl& control, const Inputs& inputs, R& result) {
        return std::apply([&](const auto&... in) { return (control.*Fn)(in..., result); }, inputs);
    }
    template <typename R = Result>
    requires std::is_void_v<R>
    static HResult Call(CPrnCtrl& control, const Inputs& inputs) {
        return std::apply([&](const auto&... in) { return (control.*Fn)(in...); }, inputs);
    }

private:
    template <size_t... I>
    static constexpr bool InputsMatch(const Member& row, std::index_sequence<I...>) {
        return ((kTypeOf<Input<I>> == row.params[I].type) && ...);
    }
};

}  // namespace prnctrl::members
