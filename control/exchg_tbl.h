#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "members/member_table.h"

namespace prnctrl {

// The exchange-table image: "CTSR", a zero word, the checksum of every byte after the header, the
// total length and the table count, all big-endian 32-bit; then the tables, each a 272-byte
// header (id, data length, 256-byte data area, size, item count) followed by its items.
inline constexpr uint32_t kImageCapacity = 0x10000;
inline constexpr uint32_t kImageHeaderSize = 20;
inline constexpr uint32_t kTableHeaderSize = 272;
inline constexpr uint32_t kTableDataArea = 256;
inline constexpr uint32_t kMaxTableData = 254;
inline constexpr uint32_t kItemHeaderSize = 28;
// Key and value lengths are one byte each.
inline constexpr uint32_t kMaxItemBytes = 255;
// Emulation types a built image may hold a table for.
inline constexpr int16_t kFirstEmulType = 1;
inline constexpr int16_t kLastEmulType = 4;

// emulType and itemIdx values that select an operation rather than a table or an item: those of
// getExchgTblInfo and setExchgTblInfo, which hand them on. kTblList is QueryText's table list
// and BuildStep's beginning; kTblFinish is BuildStep's finish; kTblData is QueryText's table
// data; the other three are BuildStep's itemIdx values.
inline constexpr int16_t kTblList = members::kTablesList;
inline constexpr int16_t kTblFinish = members::kTablesWrite;
inline constexpr int16_t kTblData = members::kTablesData;
inline constexpr int16_t kTblAddTable = members::kTablesAddTable;
inline constexpr int16_t kTblSetData = members::kTablesSetData;
inline constexpr int16_t kTblAddItem = members::kTablesAddItem;
static_assert(members::kTablesBegin == kTblList);

// BuildStep results.
inline constexpr int16_t kBuildOk = 0;
inline constexpr int16_t kBuildNotBuilding = -1;  // no buffer, or no image being built
inline constexpr int16_t kBuildBadEmulType = -2;  // outside 1 to 4
inline constexpr int16_t kBuildDuplicateTable = -3;
inline constexpr int16_t kBuildNoRoomForTable = -4;
inline constexpr int16_t kBuildNoCurrentTable = -5;
inline constexpr int16_t kBuildBadTableData = -6;  // not convertible, or 255 bytes or more
inline constexpr int16_t kBuildBadItemIdx = -7;
inline constexpr int16_t kBuildItemRefused = -8;  // empty or too long key, key order, no room

// What a BuildStep result means, in words ("the keys of a table must ascend...").
std::string_view BuildStepReason(int16_t code);

// The one exchange-table image of a process: loaded from the printer's reply or built step by
// step from text, then queried as text or written to the printer. Pure logic on bytes and text.
class CExchgTbl {
public:
    CExchgTbl();
    virtual ~CExchgTbl();
    CExchgTbl(const CExchgTbl&) = delete;
    CExchgTbl& operator=(const CExchgTbl&) = delete;

    // Takes the bytes as the image when they pass the image check (magic, length, checksum).
    // A refused load changes nothing; a taken one ends a build in progress.
    bool LoadImage(const uint8_t* data, uint32_t length);

    // The table list (emulType -1), a table's data (itemIdx -1) or one item as text. 0 with the
    // text, or -1 with none: no valid image, no such table or item, or a walk that would leave
    // the image.
    int16_t QueryText(int16_t emulType, int16_t itemIdx, std::optional<std::u16string>& text) const;

    // One step of building an image from text: begin, add a table, set its data, add an item,
    // finish. An absent text counts as empty. 0 or one of the kBuild codes.
    int16_t BuildStep(int16_t emulType, int16_t itemIdx, std::optional<std::u16string_view> text);

    // The buffer and the length built: after finishing, the image to write.
    const uint8_t* Image() const { return image_.get(); }
    uint32_t Length() const { return length_; }
    bool Valid() const { return valid_; }
    // The table count of the image held or being built; 0 when there is none.
    uint32_t TableCount() const;
    bool Building() const { return building_; }

private:
    // A table or item found inside the image: its offset and its size.
    struct Span {
        uint32_t at = 0;
        uint32_t size = 0;
    };

    uint32_t Read32(uint32_t at) const;
    void Write32(uint32_t at, uint32_t value);
    uint32_t ImageLength() const;

    // Walks of a valid image; nullopt when the walk would leave the image or its table.
    std::optional<Span> TableAt(uint32_t at, uint32_t end) const;
    std::optional<Span> FindTable(int32_t id) const;
    std::optional<Span> ItemOf(const Span& table, uint32_t index) const;

    std::optional<std::u16string> TableList() const;
    std::optional<std::u16string> TableData(const Span& table) const;
    std::optional<std::u16string> ItemText(const Span& item) const;

    int16_t Begin();
    int16_t AddTable(int16_t emulType);
    int16_t SetTableData(std::u16string_view text);
    int16_t AddItem(std::u16string_view text);
    int16_t Finish();
    // Parses the item text into an item at the current length: its size, or 0 when refused.
    uint32_t ParseItem(std::u16string_view text);
    // Reads one field from the start of the text (restart) or from the cursor: stores up to
    // width bytes at dest, zeroes the rest of them and returns how many bytes the field holds.
    uint32_t ReadField(std::u16string_view text, bool restart, uint8_t* dest, uint32_t width);

    std::unique_ptr<uint8_t[]> image_;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
    const char16_t separator_ = u';';
    bool valid_ = false;
    bool building_ = false;

    // Building positions: the table added last and the item added to it last (offsets into the
    // image), and the field parser's place in the text it parses.
    std::optional<uint32_t> currentTable_;
    std::optional<uint32_t> previousItem_;
    size_t cursor_ = 0;
};

}  // namespace prnctrl
