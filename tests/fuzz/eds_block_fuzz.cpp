// Fuzzes the settings block made from decimal text with an arbitrary length: no text and no
// length may make it read outside the text, and a block it builds is the text's triplets with
// the data sum in its header.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/decimal_triplets.h"
#include "settings/eds_block.h"
#include "settings/settings_record.h"

using namespace prnctrl;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    // Byte 0 chooses how the length is made: read as it is (any 32-bit value), or near the
    // text's own length, where the edges of the rule lie.
    const uint8_t how = data[0];
    int32_t raw = 0;
    std::memcpy(&raw, data + 1, sizeof raw);
    data += 5;
    size -= 5;

    // The rest is the text, UTF-16 from byte pairs, in a buffer of exactly its size so that a
    // read past it shows under AddressSanitizer.
    const size_t chars = size / 2;
    std::unique_ptr<char16_t[]> buffer(new char16_t[chars == 0 ? 1 : chars]);
    for (size_t i = 0; i < chars; ++i) {
        buffer[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    const std::u16string_view text(buffer.get(), chars);

    const int32_t length =
        (how & 1) != 0 ? static_cast<int32_t>(chars) - static_cast<int32_t>(raw % 8) : raw;
    std::vector<uint8_t> block;
    const EdsBlockText outcome =
        EdsBlockFromText((how & 2) != 0 ? std::nullopt : std::optional(text), length, block);

    const bool usable = (how & 2) == 0 && length > 72 && length % 3 == 0 && length <= 0xFFFF &&
                        static_cast<size_t>(length) <= chars;
    Check(outcome == (usable ? EdsBlockText::Built : EdsBlockText::Refused));
    if (outcome != EdsBlockText::Built) {
        Check(block.empty());
        return 0;
    }

    Check(block.size() == static_cast<size_t>(length) / 3);
    for (size_t i = 0; i < block.size(); ++i) {
        if (i == SettingsRecord::kChecksumOffset || i == SettingsRecord::kChecksumOffset + 1)
            continue;
        Check(block[i] == DecimalTripletToByte(text[3 * i], text[3 * i + 1], text[3 * i + 2]));
    }
    uint32_t sum = 0;
    for (size_t i = SettingsRecord::kHeaderSize; i < block.size(); ++i) sum += block[i];
    Check(block[SettingsRecord::kChecksumOffset] == ((sum >> 8) & 0xFF));
    Check(block[SettingsRecord::kChecksumOffset + 1] == (sum & 0xFF));
    return 0;
}
