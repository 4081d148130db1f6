#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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
#define PRNCTRL_TABLE_ROW(kind, name, dispid, flags, help, pieces, does)                   \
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

// What a member means, in plain English: the words of its row in members/member_list.h. These
// stand beside the table rather than in Member, so that Member keeps its layout.

// What a value of a result tells: success, failure, or neither (any value of an argument).
enum class Outcome : uint8_t { None, Success, Failure };

// "success", "failure"; "" for None.
constexpr std::string_view OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::None:
            break;
        case Outcome::Success:
            return "success";
        case Outcome::Failure:
            return "failure";
    }
    return "";
}

// The piece name of a member's result among its codes: the type library's name for it.
inline constexpr std::string_view kResultPiece = "pVal";

// One code of a piece: the values first to last (one value for a named code) and what they mean.
struct Code {
    std::string_view member;
    Kind kind = Kind::Method;
    // The parameter's name, or kResultPiece.
    std::string_view piece;
    Outcome outcome = Outcome::None;
    int64_t first = 0;
    int64_t last = 0;
    // The constant's name ("kConnectResultSerial"); empty for a range.
    std::string_view name;
    std::string_view meaning;

    constexpr bool Holds(int64_t value) const { return value >= first && value <= last; }
};

// The words of one row: what the member does, what each parameter and the result is.
struct Words {
    std::string_view does;
    std::array<std::string_view, kMaxParams> params{};
    std::string_view result;
};

// The C++ type of a piece's values, for its named codes.
#define PRNCTRL_WORDS_CTYPE_U8 uint8_t
#define PRNCTRL_WORDS_CTYPE_U16 uint16_t
#define PRNCTRL_WORDS_CTYPE_U32 uint32_t
#define PRNCTRL_WORDS_CTYPE_I16 int16_t
#define PRNCTRL_WORDS_CTYPE_I32 int32_t

// The pieces with their words: (role, type, name, meaning, (codes)).
#define PRNCTRL_WORDS_IN(type, name, meaning, ...) (In, type, name, meaning, (__VA_ARGS__))
#define PRNCTRL_WORDS_OUT(type, meaning, ...) (Out, type, pVal, meaning, (__VA_ARGS__))

// F(data..., element...) for each element of a list, where data and each element are tuples: one
// family for the pieces of a row, one for the codes of a piece (a macro does not expand inside
// itself, so the codes cannot take the pieces' family).
#define PRNCTRL_WORDS_CALL(F, ...) F(__VA_ARGS__)
#define PRNCTRL_WORDS_EACH_PIECE(F, data, pieces) \
    PRNCTRL_WORDS_PIECES_X(F, data, PRNCTRL_MEMBER_UNWRAP pieces)
#define PRNCTRL_WORDS_PIECES_X(F, data, ...) PRNCTRL_WORDS_PIECES_Y(F, data, __VA_ARGS__)
#define PRNCTRL_WORDS_PIECES_Y(F, data, ...)                                                  \
    __VA_OPT__(PRNCTRL_MEMBER_PICK(__VA_ARGS__, PRNCTRL_WORDS_PIECES4, PRNCTRL_WORDS_PIECES3, \
                                   PRNCTRL_WORDS_PIECES2,                                     \
                                   PRNCTRL_WORDS_PIECES1)(F, data, __VA_ARGS__))
#define PRNCTRL_WORDS_PIECE(F, data, a) \
    PRNCTRL_WORDS_CALL(F, PRNCTRL_MEMBER_UNWRAP data, PRNCTRL_MEMBER_UNWRAP a)
#define PRNCTRL_WORDS_PIECES1(F, d, a) PRNCTRL_WORDS_PIECE(F, d, a)
#define PRNCTRL_WORDS_PIECES2(F, d, a, b) PRNCTRL_WORDS_PIECE(F, d, a) PRNCTRL_WORDS_PIECE(F, d, b)
#define PRNCTRL_WORDS_PIECES3(F, d, a, b, c) \
    PRNCTRL_WORDS_PIECES2(F, d, a, b) PRNCTRL_WORDS_PIECE(F, d, c)
#define PRNCTRL_WORDS_PIECES4(F, d, a, b, c, e) \
    PRNCTRL_WORDS_PIECES3(F, d, a, b, c) PRNCTRL_WORDS_PIECE(F, d, e)

#define PRNCTRL_WORDS_CODE_CALL(F, ...) F(__VA_ARGS__)
#define PRNCTRL_WORDS_EACH_CODE(F, data, codes) \
    PRNCTRL_WORDS_CODES_X(F, data, PRNCTRL_MEMBER_UNWRAP codes)
#define PRNCTRL_WORDS_CODES_X(F, data, ...) PRNCTRL_WORDS_CODES_Y(F, data, __VA_ARGS__)
#define PRNCTRL_WORDS_CODES_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, NAME, ...) NAME
#define PRNCTRL_WORDS_CODES_Y(F, data, ...)                                                     \
    __VA_OPT__(PRNCTRL_WORDS_CODES_PICK(                                                        \
        __VA_ARGS__, PRNCTRL_WORDS_CODES12, PRNCTRL_WORDS_CODES11, PRNCTRL_WORDS_CODES10,       \
        PRNCTRL_WORDS_CODES9, PRNCTRL_WORDS_CODES8, PRNCTRL_WORDS_CODES7, PRNCTRL_WORDS_CODES6, \
        PRNCTRL_WORDS_CODES5, PRNCTRL_WORDS_CODES4, PRNCTRL_WORDS_CODES3, PRNCTRL_WORDS_CODES2, \
        PRNCTRL_WORDS_CODES1)(F, data, __VA_ARGS__))
#define PRNCTRL_WORDS_CODE(F, data, a) \
    PRNCTRL_WORDS_CODE_CALL(F, PRNCTRL_MEMBER_UNWRAP data, PRNCTRL_MEMBER_UNWRAP a)
#define PRNCTRL_WORDS_CODES1(F, d, a) PRNCTRL_WORDS_CODE(F, d, a)
#define PRNCTRL_WORDS_CODES2(F, d, a, ...) \
    PRNCTRL_WORDS_CODE(F, d, a) PRNCTRL_WORDS_CODES1(F, d, __VA_ARGS__)
#define PRNCTRL_WORDS_CODES3(F, d, a, ...) \
    PRNCTRL_WORDS_CODE(F, d, a) PRNCTRL_WORDS_CODES2(F, d, __VA_ARGS__)
#define PRNCTRL_WORDS_CODES4(F, d, a, ...) \
    PRNCTRL_WORDS_CODE(F, d, a) PRNCTRL_WORDS_CODES3(F, d, __VA_ARGS__)
#define PRNCTRL_WORDS_CODES5(F, d, a, ...) \
    PRNCTRL_WORDS_CODE(F, d, a) PRNCTRL_WORDS_CODES4(F, d, __VA_ARGS__)
#define PRNCTRL_WORDS_CODES6(F, d, a, ...) \
    PRNCTRL_WORDS_CODE(F, d, a) PRNCTRL_WORDS_CODES5(F, d, __VA_ARGS__)
#define PRNCTRL_WORDS_CODES7(F, d, a, ...) \
    PRNCTRL_WORDS_CODE(F, d, a) PRNCTRL_WORDS_CODES6(F, d, __VA_ARGS__)
#define PRNCTRL_WORDS_CODES8(F, d, a, ...) \
    PRNCTRL_WORDS_CODE(F, d, a) PRNCTRL_WORDS_CODES7(F, d, __VA_ARGS__)
#define PRNCTRL_WORDS_CODES9(F, d, a, ...) \
    PRNCTRL_WORDS_CODE(F, d, a) PRNCTRL_WORDS_CODES8(F, d, __VA_ARGS__)
#define PRNCTRL_WORDS_CODES10(F, d, a, ...) \
    PRNCTRL_WORDS_CODE(F, d, a) PRNCTRL_WORDS_CODES9(F, d, __VA_ARGS__)
#define PRNCTRL_WORDS_CODES11(F, d, a, ...) \
    PRNCTRL_WORDS_CODE(F, d, a) PRNCTRL_WORDS_CODES10(F, d, __VA_ARGS__)
#define PRNCTRL_WORDS_CODES12(F, d, a, ...) \
    PRNCTRL_WORDS_CODE(F, d, a) PRNCTRL_WORDS_CODES11(F, d, __VA_ARGS__)

// Each named code as a constant of its piece's type: members::kConnectResultSerial is 3.
#define PRNCTRL_WORDS_CONSTANT(type, tag, a, b, meaning) PRNCTRL_WORDS_CONSTANT_##tag(type, a, b)
#define PRNCTRL_WORDS_CONSTANT_Is(type, name, value) \
    inline constexpr PRNCTRL_WORDS_CTYPE_##type name = value;
#define PRNCTRL_WORDS_CONSTANT_Ok(type, name, value) PRNCTRL_WORDS_CONSTANT_Is(type, name, value)
#define PRNCTRL_WORDS_CONSTANT_Fail(type, name, value) PRNCTRL_WORDS_CONSTANT_Is(type, name, value)
#define PRNCTRL_WORDS_CONSTANT_Range(type, first, last)
#define PRNCTRL_WORDS_CONSTANTS_PIECE(kind, member, role, type, piece, meaning, codes) \
    PRNCTRL_WORDS_EACH_CODE(PRNCTRL_WORDS_CONSTANT, (type), codes)
#define PRNCTRL_WORDS_CONSTANTS_ROW(kind, name, dispid, flags, help, pieces, does) \
    PRNCTRL_WORDS_EACH_PIECE(PRNCTRL_WORDS_CONSTANTS_PIECE, (kind, name), pieces)

PRNCTRL_MEMBERS(PRNCTRL_WORDS_CONSTANTS_ROW, PRNCTRL_WORDS_IN, PRNCTRL_WORDS_OUT)

// Every code, row by row and piece by piece, so that the codes of one piece stand together.
// clang-format off
#define PRNCTRL_WORDS_CODE_ENTRY(kind, member, piece, tag, a, b, meaning) \
    PRNCTRL_WORDS_CODE_ENTRY_##tag(kind, member, piece, a, b, meaning),
#define PRNCTRL_WORDS_CODE_NAMED(kind, member, piece, outcome, name, value, meaning) \
    Code{#member, Kind::kind, #piece, Outcome::outcome, value, value, #name, meaning}
#define PRNCTRL_WORDS_CODE_ENTRY_Is(kind, member, piece, name, value, meaning) \
    PRNCTRL_WORDS_CODE_NAMED(kind, member, piece, None, name, value, meaning)
#define PRNCTRL_WORDS_CODE_ENTRY_Ok(kind, member, piece, name, value, meaning) \
    PRNCTRL_WORDS_CODE_NAMED(kind, member, piece, Success, name, value, meaning)
#define PRNCTRL_WORDS_CODE_ENTRY_Fail(kind, member, piece, name, value, meaning) \
    PRNCTRL_WORDS_CODE_NAMED(kind, member, piece, Failure, name, value, meaning)
#define PRNCTRL_WORDS_CODE_ENTRY_Range(kind, member, piece, first, last, meaning) \
    Code{#member, Kind::kind, #piece, Outcome::None, first, last, "", meaning}
#define PRNCTRL_WORDS_CODES_PIECE(kind, member, role, type, piece, meaning, codes) \
    PRNCTRL_WORDS_EACH_CODE(PRNCTRL_WORDS_CODE_ENTRY, (kind, member, piece), codes)
#define PRNCTRL_WORDS_CODES_ROW(kind, name, dispid, flags, help, pieces, does) \
    PRNCTRL_WORDS_EACH_PIECE(PRNCTRL_WORDS_CODES_PIECE, (kind, name), pieces)
// clang-format on

inline constexpr std::array kCodes{
    PRNCTRL_MEMBERS(PRNCTRL_WORDS_CODES_ROW, PRNCTRL_WORDS_IN, PRNCTRL_WORDS_OUT)};

namespace detail {

struct WordsBuilder {
    Words w;
    size_t params = 0;
    constexpr WordsBuilder In(std::string_view meaning) const {
        WordsBuilder next = *this;
        next.w.params[next.params++] = meaning;
        return next;
    }
    constexpr WordsBuilder Out(std::string_view meaning) const {
        WordsBuilder next = *this;
        next.w.result = meaning;
        return next;
    }
};

}  // namespace detail

// clang-format off
#define PRNCTRL_WORDS_MEANING(role, type, name, meaning, codes) .role(meaning)
#define PRNCTRL_WORDS_ROW(kind, name, dispid, flags, help, pieces, does)                  \
    detail::WordsBuilder{Words{does, {}, {}}, 0}                                          \
        PRNCTRL_MEMBER_SEQ(PRNCTRL_WORDS_MEANING, pieces).w,
// clang-format on

// The words of every row, in the order of kMembers.
inline constexpr std::array<Words, kMembers.size()> kWords{
    PRNCTRL_MEMBERS(PRNCTRL_WORDS_ROW, PRNCTRL_WORDS_IN, PRNCTRL_WORDS_OUT)};

#undef PRNCTRL_WORDS_CTYPE_U8
#undef PRNCTRL_WORDS_CTYPE_U16
#undef PRNCTRL_WORDS_CTYPE_U32
#undef PRNCTRL_WORDS_CTYPE_I16
#undef PRNCTRL_WORDS_CTYPE_I32
#undef PRNCTRL_WORDS_IN
#undef PRNCTRL_WORDS_OUT
#undef PRNCTRL_WORDS_CALL
#undef PRNCTRL_WORDS_EACH_PIECE
#undef PRNCTRL_WORDS_PIECES_X
#undef PRNCTRL_WORDS_PIECES_Y
#undef PRNCTRL_WORDS_PIECE
#undef PRNCTRL_WORDS_PIECES1
#undef PRNCTRL_WORDS_PIECES2
#undef PRNCTRL_WORDS_PIECES3
#undef PRNCTRL_WORDS_PIECES4
#undef PRNCTRL_WORDS_CODE_CALL
#undef PRNCTRL_WORDS_EACH_CODE
#undef PRNCTRL_WORDS_CODES_X
#undef PRNCTRL_WORDS_CODES_PICK
#undef PRNCTRL_WORDS_CODES_Y
#undef PRNCTRL_WORDS_CODE
#undef PRNCTRL_WORDS_CODES1
#undef PRNCTRL_WORDS_CODES2
#undef PRNCTRL_WORDS_CODES3
#undef PRNCTRL_WORDS_CODES4
#undef PRNCTRL_WORDS_CODES5
#undef PRNCTRL_WORDS_CODES6
#undef PRNCTRL_WORDS_CODES7
#undef PRNCTRL_WORDS_CODES8
#undef PRNCTRL_WORDS_CODES9
#undef PRNCTRL_WORDS_CODES10
#undef PRNCTRL_WORDS_CODES11
#undef PRNCTRL_WORDS_CODES12
#undef PRNCTRL_WORDS_CONSTANT
#undef PRNCTRL_WORDS_CONSTANT_Is
#undef PRNCTRL_WORDS_CONSTANT_Ok
#undef PRNCTRL_WORDS_CONSTANT_Fail
#undef PRNCTRL_WORDS_CONSTANT_Range
#undef PRNCTRL_WORDS_CONSTANTS_PIECE
#undef PRNCTRL_WORDS_CONSTANTS_ROW
#undef PRNCTRL_WORDS_CODE_ENTRY
#undef PRNCTRL_WORDS_CODE_NAMED
#undef PRNCTRL_WORDS_CODE_ENTRY_Is
#undef PRNCTRL_WORDS_CODE_ENTRY_Ok
#undef PRNCTRL_WORDS_CODE_ENTRY_Fail
#undef PRNCTRL_WORDS_CODE_ENTRY_Range
#undef PRNCTRL_WORDS_CODES_PIECE
#undef PRNCTRL_WORDS_CODES_ROW
#undef PRNCTRL_WORDS_MEANING
#undef PRNCTRL_WORDS_ROW

// The words of a row of kMembers.
constexpr const Words& WordsOf(const Member& m) {
    for (size_t i = 0; i < kMembers.size(); ++i) {
        if (kMembers[i].name == m.name && kMembers[i].kind == m.kind) return kWords[i];
    }
    return kWords[0];  // not reached for a row of kMembers
}

// The codes of one piece of a row: a parameter's name, or kResultPiece. Empty when it has none.
constexpr std::span<const Code> CodesOf(const Member& m, std::string_view piece) {
    size_t first = 0;
    size_t count = 0;
    for (size_t i = 0; i < kCodes.size(); ++i) {
        const Code& c = kCodes[i];
        if (c.member != m.name || c.kind != m.kind || c.piece != piece) continue;
        if (count == 0) first = i;
        ++count;
    }
    return std::span<const Code>(kCodes).subspan(first, count);
}

constexpr std::span<const Code> ParamCodes(const Member& m, size_t index) {
    return CodesOf(m, m.params[index].name);
}

constexpr std::span<const Code> ResultCodes(const Member& m) {
    return CodesOf(m, kResultPiece);
}

// The code that holds a value, or null.
constexpr const Code* FindCode(std::span<const Code> codes, int64_t value) {
    for (const Code& c : codes) {
        if (c.Holds(value)) return &c;
    }
    return nullptr;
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
