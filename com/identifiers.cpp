/*
 * Formats a GUID through COM; its 38 characters and terminator fit the buffer.
 */
#include "com/identifiers.h"

#include <objbase.h>

namespace prnctrl {

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

}  // namespace prnctrl
