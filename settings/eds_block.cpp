/*
 * Checks a caller's text and character count, decodes that many characters into bytes and stores
 * the checksum in the header, which leaves a block ready to send.
 */
#include "settings/eds_block.h"

#include "settings/decimal_triplets.h"
#include "settings/settings_record.h"

namespace prnctrl {

namespace {

constexpr int32_t kTripletLength = 3;
constexpr int32_t kMinBlockCharacters =
    static_cast<int32_t>(SettingsRecord::kHeaderSize) * kTripletLength;
// Positions in the text are counted in 16 bits.
constexpr int32_t kMaxBlockCharacters = 0xFFFF;

}  // namespace

EdsBlockText EdsBlockFromText(std::optional<std::u16string_view> text, int32_t length,
                              std::vector<uint8_t>& block) {
    block.clear();
    // The 24-byte header takes 72 characters, so 75 is the shortest length accepted. A negative
    // length also fails here, before it is cast to size_t.
    if (!text || length <= kMinBlockCharacters || length % kTripletLength != 0 ||
        length > kMaxBlockCharacters || static_cast<size_t>(length) > text->size()) {
        return EdsBlockText::Refused;
    }
    std::optional<std::vector<uint8_t>> bytes =
        DecimalTripletsToBytes(text->substr(0, static_cast<size_t>(length)));
    if (!bytes) return EdsBlockText::NoMemory;
    block = std::move(*bytes);
    SettingsRecord::StoreChecksum(block);
    return EdsBlockText::Built;
}

}  // namespace prnctrl
