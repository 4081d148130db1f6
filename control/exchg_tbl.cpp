#include "control/exchg_tbl.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>

#include "control/codecs.h"
#include "platform/hex_digit.h"

namespace prnctrl {

namespace {

// An array of characters rather than a string literal, so that sizeof is 4 and no terminating zero
// is compared or copied.
constexpr uint8_t kMagic[4] = {'C', 'T', 'S', 'R'};

// Offsets in the image header.
constexpr uint32_t kChecksumAt = 8;
constexpr uint32_t kLengthAt = 12;
constexpr uint32_t kTableCountAt = 16;
// Offsets in a table header.
constexpr uint32_t kTableDataLengthAt = 4;
// The data area takes bytes 8 to 263, so the size follows at 264 and the item count at 268, which
// ends the header at 272.
constexpr uint32_t kTableDataAt = 8;
constexpr uint32_t kTableSizeAt = 264;
constexpr uint32_t kItemCountAt = 268;
// Offsets in an item.
constexpr uint32_t kItemAttributesAt = 12;
// The item's own size is at offset 0, and its key starts at offset 28 with the value directly
// after it. The header bytes without a constant here are written as zero and not read back.
constexpr uint32_t kItemField9At = 18;
constexpr uint32_t kItemField5At = 20;
constexpr uint32_t kItemField6At = 22;
constexpr uint32_t kItemKeyLengthAt = 24;
constexpr uint32_t kItemValueLengthAt = 25;

// Where each attribute field sits in the attribute word.
constexpr unsigned kField2Shift = 0;
// From the low bit up, the word holds field 2 in 4 bits, field 4 in 3, field 7 in 3, field 10 in 2
// and field 8 in 4. ItemText's masks and ParseItem's shifts must both follow this layout.
constexpr unsigned kField4Shift = 4;
constexpr unsigned kField7Shift = 7;
constexpr unsigned kField10Shift = 10;
constexpr unsigned kField8Shift = 12;
constexpr uint32_t kField2Mask = 0x0F;

// Query results are built as length-prefixed blocks in a buffer of this size.
constexpr uint32_t kBlockCapacity = 1024;

uint32_t Be32(const uint8_t* p) {
    // The operands are widened to uint32_t before the shift; a plain uint8_t would become a signed
    // int, and a first byte of 0x80 or more would be shifted into its sign bit.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Sums the bytes in [from, to). An image stays below 64 KiB, so the total is under 2^24 and cannot
// wrap.
uint32_t ByteSum(const uint8_t* bytes, uint32_t from, uint32_t to) {
    uint32_t sum = 0;
    for (uint32_t i = from; i < to; ++i) sum += bytes[i];
    return sum;
}

// Magic, a length within what is there and below 64 KiB, and the checksum. Nothing else is
// read: tables and items are examined only by the walks of the queries.
bool ImageCheck(const uint8_t* data, uint32_t available) {
    // Must come first: the magic, length and checksum reads below all lie within these 20 bytes.
    if (available < kImageHeaderSize) return false;
    if (!std::equal(std::begin(kMagic), std::end(kMagic), data)) return false;
    const uint32_t length = Be32(data + kLengthAt);
    // The upper bounds keep the checksum loop inside the bytes given. The length may be smaller
    // than available; what follows the image is then ignored.
    if (length >= kImageCapacity || length < kImageHeaderSize || length > available) return false;
    return ByteSum(data, kImageHeaderSize, length) == Be32(data + kChecksumAt);
}

// Blocks of a two-byte big-endian count and that many bytes. A block's count is reserved once
// the block before it is closed, and only when something was written, so the buffer's length
// leaves out the reservation after the last block.
class BlockWriter {
public:
    // Appends the bytes as one block; false when they do not fit.
    bool Block(const uint8_t* bytes, uint32_t n) {
        // Using >= keeps pos_ at 1023 or less after the copy. The reservation below may then move
        // it to 1025, but the next call is refused here before it writes anything.
        if (pos_ + n >= kBlockCapacity) return false;
        std::memcpy(buffer_.data() + pos_, bytes, n);
        pos_ += n;
        count_ += n;
        // The count goes into the two bytes reserved earlier at start_. For a first Word(0x0102)
        // the buffer becomes 00 02 01 02, after which start_ is 4 and pos_ is 6.
        buffer_[start_] = static_cast<uint8_t>(count_ >> 8);
        buffer_[start_ + 1] = static_cast<uint8_t>(count_);
        // Not true only when the very first block is empty; the next block then takes over the
        // same reservation. Any later empty block is closed normally and appears as a zero count,
        // so the fields after it keep their places.
        if (pos_ > 2) {
            start_ = pos_;
            pos_ += 2;
            count_ = 0;
        }
        return true;
    }
    bool Byte(uint8_t b) { return Block(&b, 1); }
    bool Word(uint16_t w) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
        return Block(bytes, 2);
    }
    std::optional<std::u16string> Text(char16_t separator) const {
        // Subtracting 2 drops the open reservation. As pos_ starts at 2, a writer without blocks
        // yields an empty span rather than an underflow.
        return BlocksToHexText(std::span<const uint8_t>(buffer_.data(), pos_ - 2), separator);
    }

private:
    std::array<uint8_t, kBlockCapacity> buffer_{};
    uint32_t pos_ = 2;
    uint32_t start_ = 0;
    uint32_t count_ = 0;
};

}  // namespace

// The views point to string literals, so they stay valid for the whole run. A code without a case
// of its own gets the general wording.
std::string_view BuildStepReason(int16_t code) {
    switch (code) {
        case kBuildOk:
            return "accepted";
        case kBuildNotBuilding:
            return "no image is being built";
        case kBuildBadEmulType:
            return "the emulation type must be 1 to 4";
        case kBuildDuplicateTable:
            return "the image holds a table of this emulation type already";
        case kBuildNoRoomForTable:
            return "the image has no room for another table";
        case kBuildNoCurrentTable:
            return "no table has been added yet";
        case kBuildBadTableData:
            return "the table data must be at most 254 bytes";
        case kBuildBadItemIdx:
            return "the item index must be -1 (add a table), -2 (set its data) or -3 (add an item)";
        case kBuildItemRefused:
            return "the item was refused: its key must be 1 to 255 bytes and greater than the key "
                   "of the item before it, its value at most 255 bytes, and the image must have "
                   "room for it";
        default:
            return "refused";
    }
}

// A failed allocation does not throw: image_ stays null, and LoadImage, QueryText and BuildStep
// each test for that and refuse. The buffer starts uninitialized, so nothing may read it before a
// load or a begin.
CExchgTbl::CExchgTbl() : image_(new (std::nothrow) uint8_t[kImageCapacity]) {
    capacity_ = image_ ? kImageCapacity : 0;
}

CExchgTbl::~CExchgTbl() = default;

// Does no bounds check; the caller must have shown that four bytes at this offset lie in the
// buffer.
uint32_t CExchgTbl::Read32(uint32_t at) const {
    return Be32(image_.get() + at);
}

void CExchgTbl::Write32(uint32_t at, uint32_t value) {
    uint8_t* p = image_.get() + at;
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

uint32_t CExchgTbl::TableCount() const {
    // Either flag implies that the buffer exists and its header has been written, which makes the
    // read possible.
    return valid_ || building_ ? Read32(kTableCountAt) : 0;
}

uint32_t CExchgTbl::ImageLength() const {
    // Reads the header's length, which stays at 20 during a build until Finish stores the real
    // one. Building code must use length_ instead.
    return Read32(kLengthAt);
}

bool CExchgTbl::LoadImage(const uint8_t* data, uint32_t length) {
    // The data is checked in the caller's memory before the copy, which is why a refused load
    // leaves the held image or a running build as it was.
    if (data == nullptr || !image_ || length > capacity_ || !ImageCheck(data, length)) return false;
    std::memcpy(image_.get(), data, length);
    // Taken from the header, not from the argument, so extra bytes after the image are not
    // counted.
    length_ = Be32(data + kLengthAt);
    valid_ = true;
    building_ = false;
    currentTable_.reset();
    previousItem_.reset();
    return true;
}

// Queries ----------------------------------------------------------------------------------------

std::optional<CExchgTbl::Span> CExchgTbl::TableAt(uint32_t at, uint32_t end) const {
    // Testing at > end first keeps the unsigned subtraction from wrapping. The minimum size also
    // guarantees that a walk moves forward by at least 272 bytes each time.
    if (at > end || end - at < kTableHeaderSize) return std::nullopt;
    const uint32_t size = Read32(at + kTableSizeAt);
    if (size < kTableHeaderSize || size > end - at) return std::nullopt;
    return Span{at, size};
}

std::optional<CExchgTbl::Span> CExchgTbl::FindTable(int32_t id) const {
    const uint32_t end = ImageLength();
    // The stored count is not trusted as a bound: a count larger than the tables present ends the
    // walk when TableAt finds no room.
    const uint32_t count = Read32(kTableCountAt);
    uint32_t at = kImageHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        const std::optional<Span> table = TableAt(at, end);
        if (!table) return std::nullopt;
        if (Read32(at) == static_cast<uint32_t>(id)) return table;
        at += table->size;
    }
    return std::nullopt;
}

std::optional<CExchgTbl::Span> CExchgTbl::ItemOf(const Span& table, uint32_t index) const {
    if (index >= Read32(table.at + kItemCountAt)) return std::nullopt;
    const uint32_t end = table.at + table.size;
    uint32_t at = table.at + kTableHeaderSize;
    for (uint32_t i = 0;; ++i) {
        // The subtraction cannot wrap, because at starts within the table and each accepted size
        // is at most what was left.
        if (end - at < kItemHeaderSize) return std::nullopt;
        const uint32_t size = Read32(at);
        const uint32_t k = image_[at + kItemKeyLengthAt];
        const uint32_t v = image_[at + kItemValueLengthAt];
        // An item without a key would shift every field of its text by one.
        if (size > end - at || k == 0 || kItemHeaderSize + k + v > size) return std::nullopt;
        if (i == index) return Span{at, size};
        at += size;
    }
}

std::optional<std::u16string> CExchgTbl::TableList() const {
    const uint32_t end = ImageLength();
    const uint32_t count = Read32(kTableCountAt);
    if (count == 0) return std::nullopt;
    BlockWriter blocks;
    uint32_t at = kImageHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        const std::optional<Span> table = TableAt(at, end);
        if (!table) return std::nullopt;
        const uint32_t id = Read32(at);
        // Only the low byte of the id is tested, while the low 16 bits are what goes into the
        // list.
        if ((id & 0xFF) > static_cast<uint32_t>(kLastEmulType)) return std::nullopt;
        // Each table adds two blocks of 4 bytes, so the list has room for 127 tables; with a 128th
        // the second word is refused and there is no list at all.
        if (!blocks.Word(static_cast<uint16_t>(id)) ||
            !blocks.Word(static_cast<uint16_t>(Read32(at + kItemCountAt))))
            return std::nullopt;
        at += table->size;
    }
    return blocks.Text(separator_);
}

std::optional<std::u16string> CExchgTbl::TableData(const Span& table) const {
    const uint32_t n = Read32(table.at + kTableDataLengthAt);
    if (n == 0 || n > kMaxTableData) return std::nullopt;
    return BytesToHexText(std::span<const uint8_t>(image_.get() + table.at + kTableDataAt, n));
}

std::optional<std::u16string> CExchgTbl::ItemText(const Span& item) const {
    const uint8_t* p = image_.get() + item.at;
    const uint32_t k = p[kItemKeyLengthAt];
    const uint32_t v = p[kItemValueLengthAt];
    const uint32_t attributes = Be32(p + kItemAttributesAt);
    auto bits = [&](unsigned shift, uint32_t mask) {
        return static_cast<uint8_t>((attributes >> shift) & mask);
    };
    BlockWriter blocks;
    // The order of the blocks is the field order ParseItem reads: key, field 2, value, then fields
    // 4 to 10. The longest item needs 541 bytes including the reserved counts, so it fits the
    // buffer.
    const bool ok = blocks.Block(p + kItemHeaderSize, k) && blocks.Byte(bits(kField2Shift, 0x0F)) &&
                    blocks.Block(p + kItemHeaderSize + k, v) &&
                    blocks.Byte(bits(kField4Shift, 0x07)) && blocks.Block(p + kItemField5At, 2) &&
                    blocks.Block(p + kItemField6At, 2) && blocks.Byte(bits(kField7Shift, 0x07)) &&
                    blocks.Byte(bits(kField8Shift, 0x0F)) && blocks.Block(p + kItemField9At, 2) &&
                    blocks.Byte(bits(kField10Shift, 0x03));
    if (!ok) return std::nullopt;
    return blocks.Text(separator_);
}

int16_t CExchgTbl::QueryText(int16_t emulType, int16_t itemIdx,
                             std::optional<std::u16string>& text) const {
    text.reset();
    if (!valid_ || !image_) return -1;
    try {
        // The item index plays no part in the table list. For a table, a negative index other than
        // kTblData finds nothing and gives -1.
        if (emulType == kTblList) {
            text = TableList();
        } else if (const std::optional<Span> table = FindTable(emulType)) {
            if (itemIdx == kTblData) {
                text = TableData(*table);
            } else if (itemIdx >= 0) {
                if (const std::optional<Span> item = ItemOf(*table, static_cast<uint32_t>(itemIdx)))
                    text = ItemText(*item);
            }
        }
    } catch (const std::bad_alloc&) {
        text.reset();
    }
    return text ? 0 : -1;
}

// Building ---------------------------------------------------------------------------------------

int16_t CExchgTbl::BuildStep(int16_t emulType, int16_t itemIdx,
                             std::optional<std::u16string_view> text) {
    if (!image_) return kBuildNotBuilding;
    const std::u16string_view body = text.value_or(std::u16string_view());
    // Tested before building_, since a begin is allowed at any time and drops whatever image was
    // held or being built.
    if (emulType == kTblList) return Begin();
    if (!building_) return kBuildNotBuilding;
    if (emulType == kTblFinish) return Finish();
    if (emulType < kFirstEmulType || emulType > kLastEmulType) return kBuildBadEmulType;
    if (itemIdx == kTblAddTable) return AddTable(emulType);
    // Data and items go to the table added last. For these steps emulType is only checked for its
    // range and does not select a table.
    if (!currentTable_) return kBuildNoCurrentTable;
    if (itemIdx == kTblSetData) return SetTableData(body);
    if (itemIdx == kTblAddItem) return AddItem(body);
    return kBuildBadItemIdx;
}

int16_t CExchgTbl::Begin() {
    // Clearing the header also sets the table count to 0. The bytes beyond it may be left over
    // from an earlier image; they are zeroed as tables and items claim them.
    std::memset(image_.get(), 0, kImageHeaderSize);
    std::memcpy(image_.get(), kMagic, sizeof kMagic);
    Write32(kLengthAt, kImageHeaderSize);
    length_ = kImageHeaderSize;
    building_ = true;
    valid_ = false;
    currentTable_.reset();
    previousItem_.reset();
    cursor_ = 0;
    return kBuildOk;
}

int16_t CExchgTbl::AddTable(int16_t emulType) {
    const uint32_t id = static_cast<uint32_t>(emulType);
    const uint32_t count = Read32(kTableCountAt);
    uint32_t at = kImageHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        // Walks up to length_, as the header's length is not current during a build.
        const std::optional<Span> table = TableAt(at, length_);
        if (!table) break;
        if (Read32(at) == id) return kBuildDuplicateTable;
        at += table->size;
    }
    // The image must stay below 64 KiB, a length ImageCheck accepts, so reaching capacity_ exactly
    // is refused as well.
    if (length_ + kTableHeaderSize >= capacity_) return kBuildNoRoomForTable;

    const uint32_t table = length_;
    std::memset(image_.get() + table, 0, kTableHeaderSize);
    Write32(table, id);
    Write32(table + kTableSizeAt, kTableHeaderSize);
    currentTable_ = table;
    // Key order is kept per table, so the first item of a new table has no predecessor to be
    // compared with.
    previousItem_.reset();
    Write32(kTableCountAt, count + 1);
    length_ += kTableHeaderSize;
    return kBuildOk;
}

int16_t CExchgTbl::SetTableData(std::u16string_view text) {
    const std::optional<std::vector<uint8_t>> bytes = HexTextToBytes(text);
    // Refused before anything is written, so the table keeps its earlier data.
    if (!bytes || bytes->size() > kMaxTableData) return kBuildBadTableData;
    const uint32_t n = static_cast<uint32_t>(bytes->size());
    // Only the first n bytes change: shorter data set later leaves the tail of earlier data.
    std::copy(bytes->begin(), bytes->end(), image_.get() + *currentTable_ + kTableDataAt);
    Write32(*currentTable_ + kTableDataLengthAt, n);
    return kBuildOk;
}

int16_t CExchgTbl::AddItem(std::u16string_view text) {
    // Saved before the parse, because ParseItem moves length_ past the new item.
    const uint32_t item = length_;
    const uint32_t size = ParseItem(text);
    if (size == 0) return kBuildItemRefused;
    previousItem_ = item;
    const uint32_t table = *currentTable_;
    // Growing only the current table is right because it is the last one in the image, so an item
    // appended at length_ always lies at its end.
    Write32(table + kTableSizeAt, Read32(table + kTableSizeAt) + size);
    Write32(table + kItemCountAt, Read32(table + kItemCountAt) + 1);
    return kBuildOk;
}

int16_t CExchgTbl::Finish() {
    // The sum leaves out the header, so storing the checksum and the length there does not change
    // it.
    Write32(kChecksumAt, ByteSum(image_.get(), kImageHeaderSize, length_));
    Write32(kLengthAt, length_);
    if (!ImageCheck(image_.get(), length_)) return kBuildNotBuilding;
    building_ = false;
    valid_ = true;
    return kBuildOk;
}

// With width 0 this only counts, so dest may be null. For "1A2;05" it stores 1A and 02, returns 2
// and leaves the cursor on the 0 after the separator. The return value may exceed width; the
// surplus bytes are skipped, not stored.
uint32_t CExchgTbl::ReadField(std::u16string_view text, bool restart, uint8_t* dest,
                              uint32_t width) {
    if (restart) cursor_ = 0;
    if (width > 0) std::memset(dest, 0, width);
    uint32_t count = 0;
    size_t i = cursor_;
    while (i < text.size() && text[i] != separator_) {
        const int high = HexValue(text[i]);
        if (high < 0) {
            cursor_ = i;  // every later field of this text reads as empty too
            return 0;
        }
        uint8_t byte = static_cast<uint8_t>(high);
        if (i + 1 < text.size() && text[i + 1] != separator_) {
            const int low = HexValue(text[i + 1]);
            if (low < 0) {
                cursor_ = i + 1;
                return 0;
            }
            byte = static_cast<uint8_t>(high * 16 + low);
            i += 2;
        } else {
            i += 1;  // a lone last digit is a byte of its own value
        }
        if (count < width) dest[count] = byte;
        // Counting stops being exact far past any length that can be stored; that is enough
        // to refuse the field.
        if (count <= kImageCapacity) ++count;
    }
    cursor_ = i < text.size() ? i + 1 : i;
    return count;
}

uint32_t CExchgTbl::ParseItem(std::u16string_view text) {
    // The first pass only measures key and value, since the item's size and the value's place must
    // be known before any byte is stored.
    const uint32_t k = ReadField(text, true, nullptr, 0);
    if (k == 0 || k > kMaxItemBytes) return 0;
    ReadField(text, false, nullptr, 0);
    const uint32_t v = ReadField(text, false, nullptr, 0);
    if (v > kMaxItemBytes) return 0;
    // Rounds up to a multiple of 4: a 3-byte key and a 2-byte value need 33 bytes and take 36.
    const uint32_t size = (kItemHeaderSize + k + v + 3) & ~uint32_t{3};
    if (length_ + size >= capacity_) return 0;

    // The whole item is zeroed, fill bytes included, so that the same steps always build the
    // same bytes and the same checksum.
    uint8_t* item = image_.get() + length_;
    std::memset(item, 0, size);
    Write32(length_, size);
    item[kItemKeyLengthAt] = static_cast<uint8_t>(k);
    item[kItemValueLengthAt] = static_cast<uint8_t>(v);

    uint8_t* key = item + kItemHeaderSize;
    // The second pass starts again at the beginning of the text and from here on must read the
    // fields strictly in their order, since each call continues at the cursor. A refusal below
    // leaves length_ alone, so the bytes already written are not part of the image.
    ReadField(text, true, key, k);
    if (previousItem_) {
        const uint8_t* previous = image_.get() + *previousItem_;
        const uint8_t* previousKey = previous + kItemHeaderSize;
        // Strictly ascending, a key after every key that is a prefix of it.
        if (!std::lexicographical_compare(previousKey, previousKey + previous[kItemKeyLengthAt],
                                          key, key + k))
            return 0;
    }

    uint8_t field2 = 0;
    uint8_t field4 = 0;
    uint8_t field7[2] = {0, 0};
    uint8_t field8 = 0;
    uint8_t field10 = 0;
    ReadField(text, false, &field2, 1);
    ReadField(text, false, key + k, v);
    ReadField(text, false, &field4, 1);
    ReadField(text, false, item + kItemField5At, 2);
    ReadField(text, false, item + kItemField6At, 2);
    ReadField(text, false, field7, 2);
    ReadField(text, false, &field8, 1);
    ReadField(text, false, item + kItemField9At, 2);
    ReadField(text, false, &field10, 1);

    // Only field 2 is masked: a larger value in another field spills into the fields above it.
    const uint32_t attributes =
        (field2 & kField2Mask) << kField2Shift | uint32_t{field4} << kField4Shift |
        uint32_t{field7[0]} << kField7Shift | uint32_t{field10} << kField10Shift |
        uint32_t{field8} << kField8Shift;
    // Example: fields 2, 4, 7, 10 and 8 with the values 3, 2, 1, 1 and 5 give 0x54A3.
    Write32(length_ + kItemAttributesAt, attributes);
    // Only this makes the item part of the image, so it must stay after every check that can
    // refuse.
    length_ += size;
    return size;
}

}  // namespace prnctrl
