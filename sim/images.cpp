/*
 * Builds and checks the byte images that the simulated printer answers with or is sent: settings
 * records, exchange tables and S-record firmware. The builders lay out the contents first and then
 * write the lengths and checksums that depend on them; the checkers compute the same sums over the
 * same ranges and compare. Sizes are checked before fields are read, so a truncated image gives
 * false. The functions share no state.
 */
#include "sim/images.h"

#include <string>

#include "platform/hex_digit.h"

namespace prnsim {

namespace {
// One S-record line without its line end. type receives the record type digit.
bool SRecordLineGood(const std::string& line, int& type) {
    // For example "S9030000FC" has type 9 and the bytes 03 00 00 FC: the count 3 covers the three
    // bytes after it, and the complement of the sum 03 is FC.
    if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9') return false;
    type = line[1] - '0';
    if (type == 4) return false;
    if ((line.size() - 2) % 2 != 0) return false;
    Bytes b;
    for (size_t i = 2; i < line.size(); i += 2) {
        const int hi = prnctrl::HexValue(line[i]);
        const int lo = prnctrl::HexValue(line[i + 1]);
        if (hi < 0 || lo < 0) return false;
        b.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    if (b.size() != size_t{b[0]} + 1u) return false;
    static const int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    // The count includes the checksum byte, hence the + 1: an S1 record with its two address bytes
    // needs a count of at least 3.
    if (b[0] < kAddressBytes[type] + 1) return false;
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) sum += b[i];
    return static_cast<uint8_t>(~sum) == b.back();
}
}  // namespace

Bytes DefaultSettingsBlock() {
    const std::string name = "PRNSIM EDS  1.00";  // 16 bytes of header the printer names itself in
    Bytes block(name.begin(), name.end());
    // The name fills bytes 0 to 15; this adds zeroed room for the length, the checksum and the
    // rest of the header, so that the data starts at 24.
    block.resize(kRecordHeader, 0);
    for (int i = 0; i < 40; ++i) block.push_back(static_cast<uint8_t>(i * 7 + 1));
    block[16] = 0;
    block[17] = 40;
    const uint16_t sum = RecordChecksum(block.data(), block.size());
    block[18] = static_cast<uint8_t>(sum >> 8);
    block[19] = static_cast<uint8_t>(sum);
    return block;
}

uint16_t RecordChecksum(const uint8_t* record, size_t size) {
    uint16_t sum = 0;
    for (size_t i = kRecordHeader; i < size; ++i) sum = static_cast<uint16_t>(sum + record[i]);
    return sum;
}

bool SettingsBlockGood(const Bytes& block) {
    // A bare header without data is refused, even though its checksum of 0 could match.
    return block.size() > kRecordHeader &&
           Be16(block.data() + 18) == RecordChecksum(block.data(), block.size());
}

bool RecordsGood(const uint8_t* data, size_t size) {
    if (size == 0) return false;
    size_t at = 0;
    while (at < size) {
        // Comparing what is left, instead of adding to at, keeps the unsigned arithmetic from
        // wrapping. This test must come first, as the length field is read next and the header
        // size is subtracted after it.
        if (size - at < kRecordHeader) return false;
        const size_t length = Be16(data + at + 16);
        if (size - at - kRecordHeader < length) return false;
        const size_t record = kRecordHeader + length;
        if (Be16(data + at + 18) != RecordChecksum(data + at, record)) return false;
        at += record;
    }
    return true;
}

Bytes ExchangeItem(const Bytes& key, const Bytes& value, uint32_t attributes) {
    // Adding 3 and clearing the low two bits rounds up to a multiple of 4: a key of 1 byte and a
    // value of 2 give 28 + 3 = 31, stored as 32.
    const size_t size = (28 + key.size() + value.size() + 3) & ~size_t{3};
    Bytes item(size, 0);
    SetBe32(item, 0, static_cast<uint32_t>(size));
    SetBe32(item, 12, attributes);
    // Each length is stored in a single byte, so key and value may have at most 255 bytes.
    item[24] = static_cast<uint8_t>(key.size());
    item[25] = static_cast<uint8_t>(value.size());
    std::copy(key.begin(), key.end(), item.begin() + 28);
    std::copy(value.begin(), value.end(), item.begin() + 28 + static_cast<long>(key.size()));
    return item;
}

Bytes ExchangeTableOf(uint32_t id, const Bytes& data, const std::vector<Bytes>& items) {
    Bytes table(272, 0);
    SetBe32(table, 0, id);
    SetBe32(table, 4, static_cast<uint32_t>(data.size()));
    // The data area runs from 8 up to the size field at 264, so data may have at most 256 bytes.
    std::copy(data.begin(), data.end(), table.begin() + 8);
    for (const Bytes& item : items) table.insert(table.end(), item.begin(), item.end());
    // Written after the items are appended so that the size covers them: two items of 32 bytes
    // give 272 + 64 = 336.
    SetBe32(table, 264, static_cast<uint32_t>(table.size()));
    SetBe32(table, 268, static_cast<uint32_t>(items.size()));
    return table;
}

Bytes ExchangeImageOf(const std::vector<Bytes>& tables) {
    Bytes image(kImageHeader, 0);
    image[0] = 'C';
    image[1] = 'T';
    image[2] = 'S';
    image[3] = 'R';
    for (const Bytes& t : tables) image.insert(image.end(), t.begin(), t.end());
    uint32_t sum = 0;
    // The header is left out of the sum, so its fields can be filled in afterwards without
    // changing the checksum.
    for (size_t i = kImageHeader; i < image.size(); ++i) sum += image[i];
    SetBe32(image, 8, sum);
    SetBe32(image, 12, static_cast<uint32_t>(image.size()));
    SetBe32(image, 16, static_cast<uint32_t>(tables.size()));
    return image;
}

Bytes DefaultExchangeImage() {
    return ExchangeImageOf(
        {ExchangeTableOf(1, {0x01, 0x02},
                         {ExchangeItem({0x41}, {0x42, 0x43}, 0x1), ExchangeItem({0x44}, {}, 0x2)}),
         ExchangeTableOf(2, {}, {})});
}

Bytes EmptyExchangeImage() {
    return ExchangeImageOf({});
}

bool ExchangeImageGood(const Bytes& image) {
    if (image.size() < kImageHeader || image[0] != 'C' || image[1] != 'T' || image[2] != 'S' ||
        image[3] != 'R')
        return false;
    const uint32_t length = Be32(image.data() + 12);
    // The length field must equal the real size and fit in 16 bits. An image with no tables passes
    // with length 20 and sum 0.
    if (length != image.size() || length >= 0x10000) return false;
    uint32_t sum = 0;
    for (size_t i = kImageHeader; i < length; ++i) sum += image[i];
    return sum == Be32(image.data() + 8);
}

bool SRecordsGood(const Bytes& image) {
    bool data = false;
    bool ended = false;
    std::string line;
    auto finish = [&]() {
        // Empty lines are skipped, which lets "\r\n" end a record at the first character and do
        // nothing at the second.
        if (line.empty()) return true;
        int type = 0;
        // Once a termination record was seen, a further non-empty line makes the file bad.
        if (ended || !SRecordLineGood(line, type)) return false;
        if (type >= 1 && type <= 3) data = true;
        if (type >= 7) ended = true;
        line.clear();
        return true;
    };
    for (uint8_t c : image) {
        if (c == '\r' || c == '\n') {
            if (!finish()) return false;
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // The last line may lack a line end, so it is still held in line and has to be finished here.
    return finish() && data && ended;
}

}  // namespace prnsim
