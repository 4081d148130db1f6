// Fuzzes the text codecs: no input may crash them, and the conversions keep their invariants.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/codecs.h"

using namespace prnctrl;

namespace {

void Check(bool condition) {
    // Unlike assert, abort still fires under NDEBUG, and the fuzzer records it as a crash.
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);

    const auto hex = BytesToHexText(bytes);
    Check(hex && hex->size() == 2 * size);
    const auto back = HexTextToBytes(*hex);
    Check(back && std::vector<uint8_t>(data, data + size) == *back);

    const auto decimal = BytesToDecimalText(bytes);
    Check(decimal && decimal->size() == 6 + 3 * size);

    const auto plain = BytesToPlainText(bytes);
    Check(plain && plain->size() <= size);

    const auto blocks = BlocksToHexText(bytes, u',');
    // Room for two digits a byte and one separator per two bytes: 5 bytes allow 10 + 2 = 12
    // characters.
    Check(blocks && blocks->size() <= 2 * size + size / 2);

    // The same bytes read as UTF-16 text.
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        // Low byte first; an odd size leaves its last byte unread.
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    const auto parsed = HexTextToBytes(text);
    // Rounded up, so an odd count may give its last character a byte: 3 units allow 2 bytes.
    Check(parsed && parsed->size() <= (text.size() + 1) / 2);
    // The result is dropped, as only a crash counts here; the guard keeps text[1] in range.
    if (text.size() >= 2) (void)HexPairToByte(text[0], text[1]);
    return 0;
}
