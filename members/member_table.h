#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Part of the installed API, which holds these headers side by side under prnctrl/.
#include "member_list.h"

namespace prnctrl::members {

enum class Kind : uint8_t { Method, Get, Put };

// The automation types of the interface: BYTE, USHORT, ULONG, SHORT, LONG, BSTR and the VARIANT
// that holds a byte array. None for a member without a result.
enum class Type : uint8_t { None, U8, U16, U32, I16, I32, String, Bytes };

// What a front end has to know about a member beyond its types.
enum Flag : uint8_t {
    kNoFlags = 0,
    // The first parameter names a file.
    kTakesPath = 1 << 0,
    // The member opens a file dialog on the machine it runs on.
    kOpensDialog = 1 << 1,
    // Refused, whatever its arguments, while a firmware update owns the port. (setExchgTblInfo
    // refuses only its writes and deletes then, and carries no flag.)
    kRefusedInUpdate = 1 << 2,
};

constexpr size_t kMaxParams = 3;  // inputs; the result comes on top

struct Param {
    std::string_view name;
    Type type = Type::None;
};

// One row of the list: a method, or one half of a property.
struct Member {
    std::string_view name;
    Kind kind = Kind::Method;
    int32_t dispid = 0;
    uint8_t flags = kNoFlags;
    // The type library's help string, UTF-8.
    std::string_view help;
    std::array<Param, kMaxParams> params{};
    size_t paramCount = 0;
    Type result = Type::None;

    constexpr bool Has(Flag flag) const { return (flags & flag) != 0; }
    constexpr const Param* begin() const { return params.data(); }
    constexpr const Param* end() const { return params.data() + paramCount; }
};

namespace detail {

// A row as it is built, one piece after the other.
struct RowBuilder {
    Member m;
    constexpr RowBuilder In(Type type, std::string_view name) const {
        RowBuilder next = *this;
        next.m.params[next.m.paramCount++] = Param{name, type};
        return next;
    }
    constexpr RowBuilder Out(Type type, std::string_view) const {
        RowBuilder next = *this;
        next.m.result = type;
        return next;
    }
};

}  // namespace detail

// clang-format off
#define PRNCTRL_TABLE_PIECE(role, type, name) .role(Type::type, #name)
#define PRNCTRL_TABLE_ROW(kind, name, dispid, flags, help, pieces)                         \
    detail::RowBuilder{Member{#name, Kind::kind, dispid, flags, help}}                     \
        PRNCTRL_MEMBER_SEQ(PRNCTRL_TABLE_PIECE, pieces).m,
// clang-format on

// Every member, in interface order.
inline constexpr std::array kMembers{
    PRNCTRL_MEMBERS(PRNCTRL_TABLE_ROW, PRNCTRL_MEMBER_IN, PRNCTRL_MEMBER_OUT)};

#undef PRNCTRL_TABLE_ROW
#undef PRNCTRL_TABLE_PIECE

// "u8", "u16", "u32", "i16", "i32", "string", "bytes"; "" for None.
constexpr std::string_view TypeName(Type type) {
    switch (type) {
        case Type::None:
            break;
        case Type::U8:
            return "u8";
        case Type::U16:
            return "u16";
        case Type::U32:
            return "u32";
        case Type::I16:
            return "i16";
        case Type::I32:
            return "i32";
        case Type::String:
            return "string";
        case Type::Bytes:
            return "bytes";
    }
    return "";
}

// Why a text cannot name a file (the first parameter of a kTakesPath member, a front end's own
// paths): a NUL would end the name early, a lone surrogate has no spelling on a file system that
// takes UTF-8. Empty when it can.
constexpr std::string_view PathProblem(std::u16string_view path) {
    for (size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (c == 0) return "the path holds a NUL character";
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 &&
            path[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return "the path holds a lone surrogate";
        }
    }
    return "";
}

// The row of a member's half, or null.
constexpr const Member* Find(std::string_view name, Kind kind) {
    for (const Member& m : kMembers) {
        if (m.name == name && m.kind == kind) return &m;
    }
    return nullptr;
}

// The DISPID of a member name (a property's halves share one); 0 for a name that is not a member.
constexpr int32_t DispIdOf(std::string_view name) {
    for (const Member& m : kMembers) {
        if (m.name == name) return m.dispid;
    }
    return 0;
}

}  // namespace prnctrl::members
