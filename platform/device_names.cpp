#include "platform/device_names.h"

#include <array>

namespace prnctrl {

namespace {

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool EqualsUpper(std::u16string_view text, std::u16string_view upper) {
    if (text.size() != upper.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (Upper(text[i]) != upper[i]) return false;
    }
    return true;
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The name the device namespace gives after \\.\ or \\?\: a drive ("C:") names a file system.
bool IsDrive(std::u16string_view rest) {
    return rest.size() >= 2 && rest[1] == u':' &&
           ((Upper(rest[0]) >= u'A' && Upper(rest[0]) <= u'Z')) &&
           (rest.size() == 2 || IsSeparator(rest[2]));
}

// A namespace path whose next component is not a drive: "UNC\server\share" is a network file.
bool IsDeviceNamespace(std::u16string_view path) {
    if (path.size() < 4 || !IsSeparator(path[0]) || !IsSeparator(path[1]) ||
        (path[2] != u'.' && path[2] != u'?') || !IsSeparator(path[3])) {
        return false;
    }
    const std::u16string_view rest = path.substr(4);
    if (IsDrive(rest)) return false;
    if (rest.size() >= 4 && EqualsUpper(rest.substr(0, 3), u"UNC") && IsSeparator(rest[3])) {
        return false;
    }
    return true;
}

}  // namespace

bool IsWindowsDeviceName(std::u16string_view path) {
    if (IsDeviceNamespace(path)) return true;
    const size_t slash = path.find_last_of(u"\\/");
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    // "C:NUL" names the device as well.
    if (slash == std::u16string_view::npos && name.size() >= 2 && name[1] == u':') {
        name.remove_prefix(2);
    }
    // The extension, a stream or a colon, and trailing blanks and dots do not count.
    const size_t stop = name.find_first_of(u".:");
    if (stop != std::u16string_view::npos) name = name.substr(0, stop);
    while (!name.empty() && name.back() == u' ') name.remove_suffix(1);

    static constexpr std::array<std::u16string_view, 6> kNames = {u"CON", u"PRN",    u"AUX",
                                                                  u"NUL", u"CONIN$", u"CONOUT$"};
    for (std::u16string_view reserved : kNames) {
        if (EqualsUpper(name, reserved)) return true;
    }
    if (name.size() != 4) return false;
    const std::u16string_view stem = name.substr(0, 3);
    if (!EqualsUpper(stem, u"COM") && !EqualsUpper(stem, u"LPT")) return false;
    const char16_t digit = name[3];
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
           digit == u'\u00B3';
}

}  // namespace prnctrl
