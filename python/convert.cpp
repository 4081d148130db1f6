/*
 * Carries values between Python and the control's C++ types: arguments come in as range-checked
 * integers or UTF-16 text, results go out as Python objects, and failures leave as Python
 * exceptions. Arg in the header chooses IntArg or StringArg by the parameter's C++ type and
 * narrows the result, while ToPython goes the other way. WidthOf supplies the width names for both
 * the range errors and the documentation texts. The functions that touch Python objects need the
 * GIL held by their caller.
 */
#include "python/convert.h"

namespace prnctrl::python {

namespace {

using members::Type;

std::string Where(const ArgPlace& place) {
    return std::string(place.member) + ": " + std::string(place.param);
}

std::string TypeNameOf(py::handle value) {
    return Py_TYPE(value.ptr())->tp_name;
}

struct Width {
    const char* name;
    int64_t min;
    int64_t max;
};

// Meaningful for the integer types only. The others give an empty name and an empty range, and
// TypeText answers for them before it gets here.
Width WidthOf(Type type) {
    switch (type) {
        case Type::U8:
            return {"unsigned 8-bit", 0, 255};
        case Type::U16:
            return {"unsigned 16-bit", 0, 65535};
        case Type::U32:
            return {"unsigned 32-bit", 0, 4294967295};
        case Type::I16:
            return {"signed 16-bit", -32768, 32767};
        case Type::I32:
            return {"signed 32-bit", -2147483648LL, 2147483647};
        case Type::None:
        case Type::String:
        case Type::Bytes:
            break;
    }
    return {"", 0, 0};
}

}  // namespace

int64_t IntArg(py::handle value, const ArgPlace& place, int64_t min, int64_t max, Type type) {
    // A float is refused even when whole: it has no place in these widths.
    if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        throw py::type_error(Where(place) + " must be int, not " + TypeNameOf(value));
    }
    // Runs the value's __index__, so True becomes 1 and integer-like objects become a real int.
    // That method can raise, hence the null check.
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // -1 is both a valid number and the error mark, so only a pending exception tells them apart.
    if (overflow == 0 && n == -1 && PyErr_Occurred()) throw py::error_already_set();
    // An int beyond 64 bits sets overflow and ends in the same ValueError. The text prints the
    // Python int, not n, so 2**70 appears in full; 300 for a U8 reads "must be 0 to 255 (unsigned
    // 8-bit), got 300".
    if (overflow != 0 || n < min || n > max) {
        const Width w = WidthOf(type);
        throw py::value_error(Where(place) + " must be " + std::to_string(min) + " to " +
                              std::to_string(max) + " (" + w.name + "), got " +
                              py::repr(number).cast<std::string>());
    }
    return n;
}

std::optional<std::u16string> StringArg(py::handle value, const ArgPlace& place) {
    if (value.is_none()) return std::nullopt;
    if (!PyUnicode_Check(value.ptr())) {
        throw py::type_error(Where(place) + " must be str or None, not " + TypeNameOf(value));
    }
    // Naming the byte order keeps the codec from putting a byte order mark in front of the text.
    const py::object encoded = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(value.ptr(), "utf-16-le", "surrogatepass"));
    if (!encoded) throw py::error_already_set();
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(encoded.ptr(), &data, &size) != 0) throw py::error_already_set();
    // Two bytes make one unit, low byte first: U+1F600 arrives as 3D D8 00 DE and becomes the
    // units D83D and DE00. Embedded nulls are kept.
    std::u16string text(static_cast<size_t>(size) / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        const auto lo = static_cast<unsigned char>(data[2 * i]);
        const auto hi = static_cast<unsigned char>(data[2 * i + 1]);
        text[i] = static_cast<char16_t>(lo | (hi << 8));
    }
    return text;
}

py::object ToPython(const std::optional<std::u16string>& text) {
    if (!text) return py::none();
    std::string bytes;
    bytes.reserve(text->size() * 2);
    for (char16_t c : *text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    py::object decoded = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF16(
        bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass", nullptr));
    if (!decoded) throw py::error_already_set();
    return decoded;
}

py::object ToPython(const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes) return py::none();
    // An empty vector gives b'', which stays distinct from the None of a missing value.
    return py::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

py::str LogText(const std::string& bytes) {
    // Latin-1 gives each byte the character of the same number, so no byte sequence in the log can
    // fail to decode.
    const py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr));
    if (!text) throw py::error_already_set();
    return py::reinterpret_borrow<py::str>(text);
}

std::string_view PythonType(Type type) {
    switch (type) {
        case Type::None:
            return "None";
        case Type::String:
            return "Optional[str]";
        case Type::Bytes:
            return "Optional[bytes]";
        case Type::U8:
        case Type::U16:
        case Type::U32:
        case Type::I16:
        case Type::I32:
            break;
    }
    return "int";
}

std::string TypeText(Type type) {
    switch (type) {
        case Type::None:
            return "nothing";
        case Type::String:
            return "str or None";
        case Type::Bytes:
            return "bytes or None";
        case Type::U8:
        case Type::U16:
        case Type::U32:
        case Type::I16:
        case Type::I32:
            break;
    }
    // For I16 this gives "signed 16-bit int (-32768 to 32767)".
    const Width w = WidthOf(type);
    return std::string(w.name) + " int (" + std::to_string(w.min) + " to " + std::to_string(w.max) +
           ")";
}

}  // namespace prnctrl::python
