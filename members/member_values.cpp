#include "members/member_values.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "platform/hex_digit.h"
#include "platform/utf.h"

namespace prnctrl::members {

namespace {

struct Range {
    int64_t min;
    int64_t max;
};

Range RangeOf(ArgKind kind) {
    switch (kind) {
        case ArgKind::U8:
            return {0, 255};
        case ArgKind::U16:
            return {0, 65535};
        case ArgKind::U32:
            return {0, 4294967295LL};
        case ArgKind::I16:
            return {-32768, 32767};
        case ArgKind::I32:
            return {-2147483648LL, 2147483647LL};
        case ArgKind::String:
            break;
    }
    return {0, 0};
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

}  // namespace

std::string FormatStatus(HResult status) {
    switch (status) {
        case kSOk:
            return "S_OK";
        case kSFalse:
            return "S_FALSE";
        case kENotImpl:
            return "E_NOTIMPL";
        case kEPointer:
            return "E_POINTER";
        case kEOutOfMemory:
            return "E_OUTOFMEMORY";
        case kEInvalidArg:
            return "E_INVALIDARG";
        case kEUnexpected:
            return "E_UNEXPECTED";
        default:
            break;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(status));
    return buffer;
}

std::string FormatString(std::u16string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((c - 0xD800u) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            AppendEscape(out, "\\u%04X", c);  // unpaired: no UTF-8 spelling
        } else if (c == u'"') {
            out += "\\\"";
        } else if (c == u'\\') {
            out += "\\\\";
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\r') {
            out += "\\r";
        } else if (c == u'\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, "\\x%02X", c);
        } else if (c >= 0x80 && c <= 0x9F) {
            AppendEscape(out, "\\u%04X", c);
        } else {
            AppendUtf8(out, c);
        }
    }
    out += '"';
    return out;
}

std::string FormatResult(const CallResult& result) {
    std::string value;
    if (std::holds_alternative<NoResult>(result.value)) {
        value = "ok";
    } else if (const auto* n = std::get_if<int64_t>(&result.value)) {
        value = std::to_string(*n);
    } else if (const auto* s = std::get_if<std::optional<std::u16string>>(&result.value)) {
        value = *s ? FormatString(**s) : "none";
    } else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&result.value)) {
        value = "[";
        for (size_t i = 0; i < bytes->size(); ++i) {
            if (i > 0) value += ',';
            value += std::to_string((*bytes)[i]);
        }
        value += ']';
    }
    if (result.status == kSOk) return value;
    return FormatStatus(result.status) + " " + value;
}

std::string DescribeKind(ArgKind kind) {
    if (kind == ArgKind::String) return "a string in double quotes, or none";
    const Range r = RangeOf(kind);
    return "a number " + std::to_string(r.min) + " to " + std::to_string(r.max);
}

std::string_view KindName(ArgKind kind) {
    switch (kind) {
        case ArgKind::U8:
            return "u8";
        case ArgKind::U16:
            return "u16";
        case ArgKind::U32:
            return "u32";
        case ArgKind::I16:
            return "i16";
        case ArgKind::I32:
            return "i32";
        case ArgKind::String:
            return "string";
    }
    return "?";
}

bool IsUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t n = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1Fu, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0Fu, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07u, min = 0x10000;
        } else {
            return false;
        }
        if (i + n >= text.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::string Echo(std::string_view text) {
    if (text.size() <= kEchoLength) return std::string(text);
    size_t cut = kEchoLength - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

Parsed<int64_t> ParseNumber(std::string_view text, ArgKind kind) {
    Parsed<int64_t> out;
    const std::string expected = DescribeKind(kind);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude, base);
    if (digits.empty() || ptr != end ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        out.error = "expected " + expected + ", got '" + Echo(text) + "'";
        return out;
    }
    const Range r = RangeOf(kind);
    const bool tooLarge = ec == std::errc::result_out_of_range ||
                          magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const int64_t value =
        tooLarge ? 0
                 : (negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
    if (tooLarge || value < r.min || value > r.max) {
        out.error = Echo(text) + " is out of range: expected " + expected;
        return out;
    }
    out.value = value;
    return out;
}

Parsed<std::u16string> ParseStringLiteral(std::string_view text, size_t& consumed) {
    Parsed<std::u16string> out;
    consumed = 0;
    if (text.empty() || text[0] != '"') {
        out.error = "expected a string in double quotes";
        return out;
    }
    std::u16string value;
    std::string run;  // plain UTF-8 bytes not yet converted
    auto flush = [&] {
        value += Utf8ToUtf16(run);
        run.clear();
    };
    size_t i = 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            flush();
            consumed = i + 1;
            out.value = std::move(value);
            return out;
        }
        if (c != '\\') {
            run.push_back(c);
            ++i;
            continue;
        }
        flush();
        if (i + 1 >= text.size()) break;
        const char e = text[i + 1];
        i += 2;
        switch (e) {
            case '"':
                value.push_back(u'"');
                break;
            case '\\':
                value.push_back(u'\\');
                break;
            case 'n':
                value.push_back(u'\n');
                break;
            case 'r':
                value.push_back(u'\r');
                break;
            case 't':
                value.push_back(u'\t');
                break;
            case 'x':
            case 'u': {
                const size_t n = e == 'x' ? 2 : 4;
                if (i + n > text.size()) {
                    out.error =
                        std::string("\\") + e + " needs " + std::to_string(n) + " hex digits";
                    return out;
                }
                unsigned v = 0;
                for (size_t k = 0; k < n; ++k) {
                    const int digit = HexValue(text[i + k]);
                    if (digit < 0) {
                        out.error =
                            std::string("\\") + e + " needs " + std::to_string(n) + " hex digits";
                        return out;
                    }
                    v = v * 16 + static_cast<unsigned>(digit);
                }
                value.push_back(static_cast<char16_t>(v));
                i += n;
                break;
            }
            default:
                out.error = std::string("unknown escape \\") + e +
                            " (known: \\\" \\\\ \\n \\r \\t \\xHH \\uXXXX)";
                return out;
        }
    }
    out.error = "missing closing quote";
    return out;
}

}  // namespace prnctrl::members
