#pragma once

#include <string>

namespace prnctrl {

// UTF-16 to UTF-8 and back, for file names, device names and text on a terminal. Malformed
// input (an unpaired surrogate, a broken UTF-8 sequence) becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace prnctrl
