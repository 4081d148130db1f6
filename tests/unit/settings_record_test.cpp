#include "settings/settings_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace prnctrl {
namespace {

using Bytes = std::vector<uint8_t>;

// A record of a header whose every byte is its own index, then the given data.
Bytes Record(const Bytes& data) {
    Bytes r(SettingsRecord::kHeaderSize);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

TEST(SettingsRecordChecksum, SumsUnsignedBytesModulo65536) {
    EXPECT_EQ(SettingsRecord::Checksum(Bytes{}), 0);
    EXPECT_EQ(SettingsRecord::Checksum(Bytes{0xFF, 0xFF, 0x01}), 0x01FF);  // no sign extension
    // 258 bytes of 0xFF sum to 65790, which wraps to 254.
    EXPECT_EQ(SettingsRecord::Checksum(Bytes(258, 0xFF)), 254);
}

TEST(SettingsRecordDataLength, ReadsBigEndianBytes16And17) {
    Bytes r = Record({});
    r[16] = 0x01;
    r[17] = 0x02;
    EXPECT_EQ(SettingsRecord::DataLength(r), 0x0102);
    EXPECT_EQ(SettingsRecord::DataLength(Bytes(23, 0)), std::nullopt);
}

TEST(SettingsRecordStoreChecksum, OverwritesBytes18And19WithTheDataSum) {
    Bytes r = Record({0x80, 0x90, 0xFF});
    ASSERT_TRUE(SettingsRecord::StoreChecksum(r));
    Bytes expected = Record({0x80, 0x90, 0xFF});
    expected[18] = 0x02;  // 0x80 + 0x90 + 0xFF = 0x020F
    expected[19] = 0x0F;
    EXPECT_EQ(r, expected);  // nothing else in the header changed, the length bytes included
}

TEST(SettingsRecordStoreChecksum, OneDataByteIsItsOwnChecksum) {
    Bytes r = Record({0xC3});
    ASSERT_TRUE(SettingsRecord::StoreChecksum(r));
    EXPECT_EQ(r[18], 0x00);
    EXPECT_EQ(r[19], 0xC3);
}

TEST(SettingsRecordStoreChecksum, HeaderOnlyGetsZeroAndShorterIsLeftAlone) {
    Bytes header = Record({});
    ASSERT_TRUE(SettingsRecord::StoreChecksum(header));
    EXPECT_EQ(header[18], 0);
    EXPECT_EQ(header[19], 0);

    Bytes shorter(23, 0xAA);
    EXPECT_FALSE(SettingsRecord::StoreChecksum(shorter));
    EXPECT_EQ(shorter, Bytes(23, 0xAA));
}

}  // namespace
}  // namespace prnctrl
