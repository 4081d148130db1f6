/*
 * Returns the C library's message for an errno value with its first letter lowered.
 */
#include <cctype>
#include <cstring>

#include "platform/system.h"

namespace prnctrl {

std::string ErrnoText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) {
        // The cast matters because tolower is undefined for a negative char.
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

}  // namespace prnctrl
