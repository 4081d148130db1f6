#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "members/member_table.h"

namespace prnctrl::python {

namespace py = pybind11;

// Where an argument goes, for the texts of TypeError and ValueError: "Connect: portType".
struct ArgPlace {
    std::string_view member;
    std::string_view param;
};

// A Python int (or anything with __index__, bool included) in the range of T; TypeError for
// any other type, ValueError for a value outside T's width.
int64_t IntArg(py::handle value, const ArgPlace& place, int64_t min, int64_t max,
               members::Type type);
// A str, or None for "no string"; TypeError for any other type. Lone surrogates pass as they
// are, so that every UTF-16 text can be given.
std::optional<std::u16string> StringArg(py::handle value, const ArgPlace& place);

template <typename T>
constexpr members::Type TypeOf() {
    if constexpr (std::is_same_v<T, uint8_t>) return members::Type::U8;
    if constexpr (std::is_same_v<T, uint16_t>) return members::Type::U16;
    if constexpr (std::is_same_v<T, uint32_t>) return members::Type::U32;
    if constexpr (std::is_same_v<T, int16_t>) return members::Type::I16;
    if constexpr (std::is_same_v<T, int32_t>) return members::Type::I32;
    if constexpr (std::is_same_v<T, std::optional<std::u16string>>) return members::Type::String;
    if constexpr (std::is_same_v<T, std::optional<std::vector<uint8_t>>>) {
        return members::Type::Bytes;
    }
    return members::Type::None;
}

// An argument for a parameter of type T.
template <typename T>
T Arg(py::handle value, const ArgPlace& place) {
    if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(IntArg(value, place, std::numeric_limits<T>::min(),
                                     std::numeric_limits<T>::max(), TypeOf<T>()));
    } else {
        static_assert(std::is_same_v<T, std::optional<std::u16string>>);
        return StringArg(value, place);
    }
}

py::object ToPython(const std::optional<std::u16string>& text);
py::object ToPython(const std::optional<std::vector<uint8_t>>& bytes);
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
py::object ToPython(T value) {
    return py::int_(value);
}

// The log's text as Python text: one character per byte.
py::str LogText(const std::string& bytes);

// "int", "Optional[str]", "Optional[bytes]"; "None" for a member without a result.
std::string_view PythonType(members::Type type);
// "unsigned 8-bit int (0 to 255)", "str or None".
std::string TypeText(members::Type type);

}  // namespace prnctrl::python
