#pragma once

// Every conversion between the automation types of IPrnCtrl and the value types of CPrnCtrl:
// BSTR, VARIANT and SAFEARRAY here, and nowhere else in the COM layer.

#include <ole2.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "control/hresult.h"
#include "members/member_table.h"

namespace prnctrl {

// A null BSTR is "no string"; any other BSTR, the empty one included, is its text with every
// character it counts (embedded nulls too).
std::optional<std::u16string> FromBstr(BSTR text);
// "No string" becomes a null BSTR. E_OUTOFMEMORY when the string cannot be allocated; *out is
// null then.
HRESULT ToBstr(const std::optional<std::u16string>& text, BSTR* out);
// A SAFEARRAY (lower bound 0) of VARIANTs, each a VT_UI1 with one byte, in a VARIANT of type
// VT_ARRAY | VT_VARIANT: what scripts index as p.getEDSVal(n)(i). No bytes give VT_EMPTY.
HRESULT ToByteVariantArray(const std::optional<std::vector<uint8_t>>& bytes, VARIANT* out);

// The value type of CPrnCtrl for each automation scalar of the type library.
template <typename C>
struct CoreScalar;
template <>
struct CoreScalar<BYTE> {
    using type = uint8_t;
};
template <>
struct CoreScalar<USHORT> {
    using type = uint16_t;
};
template <>
struct CoreScalar<ULONG> {
    using type = uint32_t;
};
template <>
struct CoreScalar<SHORT> {
    using type = int16_t;
};
template <>
struct CoreScalar<LONG> {
    using type = int32_t;
};

// One parameter of a member on its way to CPrnCtrl and back. Valid() is false for a null out
// pointer; Core() is what CPrnCtrl takes; Finish() writes an out parameter after success.
template <typename C>
class ComArg {  // scalar in
public:
    using CoreType = typename CoreScalar<C>::type;
    explicit ComArg(C value) : value_(static_cast<CoreType>(value)) {}
    bool Valid() const { return true; }
    typename CoreScalar<C>::type Core() const { return value_; }
    HRESULT Finish() { return S_OK; }

private:
    typename CoreScalar<C>::type value_;
};

template <typename C>
class ComArg<C*> {  // scalar out
public:
    using CoreType = typename CoreScalar<C>::type&;
    explicit ComArg(C* out) : out_(out) {
        if (out_) *out_ = 0;
    }
    bool Valid() const { return out_ != nullptr; }
    typename CoreScalar<C>::type& Core() { return value_; }
    HRESULT Finish() {
        *out_ = static_cast<C>(value_);
        return S_OK;
    }

private:
    C* out_;
    typename CoreScalar<C>::type value_{};
};

template <>
class ComArg<BSTR> {  // string in
public:
    using CoreType = const std::optional<std::u16string>&;
    explicit ComArg(BSTR text) : text_(FromBstr(text)) {}
    bool Valid() const { return true; }
    const std::optional<std::u16string>& Core() const { return text_; }
    HRESULT Finish() { return S_OK; }

private:
    std::optional<std::u16string> text_;
};

template <>
class ComArg<BSTR*> {  // string out
public:
    using CoreType = std::optional<std::u16string>&;
    explicit ComArg(BSTR* out) : out_(out) {
        if (out_) *out_ = nullptr;
    }
    bool Valid() const { return out_ != nullptr; }
    std::optional<std::u16string>& Core() { return text_; }
    HRESULT Finish() { return ToBstr(text_, out_); }

private:
    BSTR* out_;
    std::optional<std::u16string> text_;
};

template <>
class ComArg<VARIANT*> {  // byte array out
public:
    using CoreType = std::optional<std::vector<uint8_t>>&;
    explicit ComArg(VARIANT* out) : out_(out) {
        if (out_) VariantInit(out_);
    }
    bool Valid() const { return out_ != nullptr; }
    std::optional<std::vector<uint8_t>>& Core() { return bytes_; }
    HRESULT Finish() { return ToByteVariantArray(bytes_, out_); }

private:
    VARIANT* out_;
    std::optional<std::vector<uint8_t>> bytes_;
};

// Whether a member taking CoreParams takes exactly what ComParams convert to: a uint16_t for a
// USHORT, a string for a BSTR, a uint8_t result for a BYTE*. Nothing narrows or widens on the way.
template <typename Member, typename... ComParams>
struct TakesExactly : std::false_type {};
template <typename Core, typename... CoreParams, typename... ComParams>
struct TakesExactly<HResult (Core::*)(CoreParams...), ComParams...>
    : std::is_same<std::tuple<CoreParams...>, std::tuple<typename ComArg<ComParams>::CoreType...>> {
};
template <typename Member, typename... ComParams>
constexpr bool kTakesExactly = TakesExactly<Member, ComParams...>::value;

// The automation types of the member table's types: an input, and the [out, retval] result.
template <members::Type T>
struct ComType;
template <>
struct ComType<members::Type::U8> {
    using In = BYTE;
    using Out = BYTE*;
};
template <>
struct ComType<members::Type::U16> {
    using In = USHORT;
    using Out = USHORT*;
};
template <>
struct ComType<members::Type::U32> {
    using In = ULONG;
    using Out = ULONG*;
};
template <>
struct ComType<members::Type::I16> {
    using In = SHORT;
    using Out = SHORT*;
};
template <>
struct ComType<members::Type::I32> {
    using In = LONG;
    using Out = LONG*;
};
template <>
struct ComType<members::Type::String> {
    using In = BSTR;
    using Out = BSTR*;
};
template <>
struct ComType<members::Type::Bytes> {
    using Out = VARIANT*;
};
template <members::Type T>
using ComIn = typename ComType<T>::In;
template <members::Type T>
using ComOut = typename ComType<T>::Out;

// Calls one member of a CPrnCtrl-like object with the automation parameters converted, and
// hands its status on. E_POINTER for a null out pointer (the member is not called then); out
// parameters are written only when the member succeeded.
template <typename Core, typename... CoreParams, typename... ComParams>
HRESULT Adapt(Core& core, HResult (Core::*member)(CoreParams...), ComParams... params) {
    static_assert(sizeof...(CoreParams) == sizeof...(ComParams),
                  "the member takes another number of parameters");
    static_assert(kTakesExactly<decltype(member), ComParams...>,
                  "the member takes other types than the automation parameters convert to");
    std::tuple<ComArg<ComParams>...> args{ComArg<ComParams>(params)...};
    const bool valid = std::apply([](const auto&... a) { return (a.Valid() && ...); }, args);
    if (!valid) return E_POINTER;
    const HResult status =
        std::apply([&](auto&... a) { return (core.*member)(a.Core()...); }, args);
    if (FAILED(status)) return status;
    const HRESULT written = std::apply(
        [](auto&... a) {
            HRESULT result = S_OK;
            ((result = SUCCEEDED(result) ? a.Finish() : result), ...);
            return result;
        },
        args);
    return FAILED(written) ? written : status;
}

}  // namespace prnctrl
