#include "settings/settings_record.h"

#include <numeric>

namespace prnctrl {

uint16_t SettingsRecord::Checksum(std::span<const uint8_t> data) {
    return std::accumulate(data.begin(), data.end(), uint16_t{0},
                           [](uint16_t sum, uint8_t b) { return static_cast<uint16_t>(sum + b); });
}

std::optional<uint16_t> SettingsRecord::DataLength(std::span<const uint8_t> record) {
    if (record.size() < kHeaderSize) return std::nullopt;
    return static_cast<uint16_t>(record[kLengthOffset] << 8 | record[kLengthOffset + 1]);
}

bool SettingsRecord::StoreChecksum(std::span<uint8_t> record) {
    if (record.size() < kHeaderSize) return false;
    const uint16_t sum = Checksum(record.subspan(kHeaderSize));
    record[kChecksumOffset] = static_cast<uint8_t>(sum >> 8);
    record[kChecksumOffset + 1] = static_cast<uint8_t>(sum & 0xFF);
    return true;
}

}  // namespace prnctrl
