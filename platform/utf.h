#pragma once

#include <string>
#include <string_view>

namespace prnctrl {

// UTF-16 to UTF-8 and back, for file names, device names and text on a terminal. Malformed
// input (an unpaired surrogate, a broken UTF-8 sequence) becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);
// Bytes taken as Latin-1 (each byte the character of its value), as UTF-8: the log's bytes
// shown as text, whatever they hold.
std::string Latin1ToUtf8(std::string_view bytes);

}  // namespace prnctrl
