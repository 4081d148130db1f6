#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/bytes.h"

namespace prnsim {

// Settings record: a 24-byte header (data length at 16, checksum of the data at 18, both
// big-endian) and the data.
constexpr size_t kRecordHeader = 24;
Bytes DefaultSettingsBlock();
// Sum of the bytes from 24 on, modulo 65536.
uint16_t RecordChecksum(const uint8_t* record, size_t size);
// A whole settings record: its checksum matches its data. The length field is not compared:
// the settings write takes the block as long as it is.
bool SettingsBlockGood(const Bytes& block);
// Records back to back, each with a length field that fits and a matching checksum.
bool RecordsGood(const uint8_t* data, size_t size);

// Exchange-table image: "CTSR", checksum at 8 over bytes 20 on, total length at 12.
constexpr size_t kImageHeader = 20;
// The parts of an image, for images of any content: an item (its size rounded up to 4 bytes,
// fill zero), a table with its data and items, and an image of tables whose header counts them
// and carries their length and checksum.
Bytes ExchangeItem(const Bytes& key, const Bytes& value, uint32_t attributes);
Bytes ExchangeTableOf(uint32_t id, const Bytes& data, const std::vector<Bytes>& items);
Bytes ExchangeImageOf(const std::vector<Bytes>& tables);
Bytes DefaultExchangeImage();
// An image with no tables.
Bytes EmptyExchangeImage();
bool ExchangeImageGood(const Bytes& image);

// A firmware image is good when it is a well-formed S-record file: every line a record with a
// right count and checksum, at least one data record, and a termination record last.
bool SRecordsGood(const Bytes& image);

}  // namespace prnsim
