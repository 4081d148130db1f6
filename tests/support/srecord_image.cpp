/*
 * Builds S-record text in memory, each line with its own byte count and checksum, from a number of
 * data records or an approximate file size.
 */
#include "tests/support/srecord_image.h"

#include <cstdint>
#include <vector>

namespace prnctrl::test {

namespace {
// 2 characters of type, 2 of count, 8 of address, 64 of data, 2 of checksum and the CR LF.
constexpr size_t kRecordChars = 80;

std::string Record(char type, const std::vector<uint8_t>& body) {
    static const char digits[] = "0123456789ABCDEF";
    std::string line = {'S', type};
    // The count covers the checksum too: a data record has 4 + 32 + 1 = 37.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(body.size() + 1)};
    bytes.insert(bytes.end(), body.begin(), body.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    // Ones' complement of the low byte of the sum: the header adds up to 0xA2 and ends in 5D.
    bytes.push_back(static_cast<uint8_t>(~sum));
    for (uint8_t b : bytes) {
        line.push_back(digits[b >> 4]);
        line.push_back(digits[b & 15]);
    }
    return line + "\r\n";
}
}  // namespace

std::string SRecordImage(size_t dataRecords) {
    std::string text = Record('0', {0, 0, 'F', 'W'});
    for (uint32_t a = 0; a < dataRecords * 32; a += 32) {
        std::vector<uint8_t> body = {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                                     static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
        for (int i = 0; i < 32; ++i) body.push_back(static_cast<uint8_t>(a + i * 13));
        text += Record('3', body);
    }
    return text + Record('7', {0, 0, 0, 0});
}

std::string SRecordImageOfSize(size_t bytes) {
    // Rounds up: 100 bytes give 2 data records, 192 characters with the two 16-character outer
    // records.
    return SRecordImage((bytes + kRecordChars - 1) / kRecordChars);
}

}  // namespace prnctrl::test
