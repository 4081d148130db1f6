#include "platform/win32/system_message.h"

#include "platform/utf.h"

namespace prnctrl {

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string message;
    if (n > 0 && text != nullptr) message.assign(text, text + n);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() &&
           (message.back() == u'\n' || message.back() == u'\r' || message.back() == u'.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : Utf16ToUtf8(message);
}

}  // namespace prnctrl
