// Fuzzes a loaded exchange-table image: arbitrary bytes through LoadImage, then every query over
// the tables and items the image lists and a few beyond. The bytes past the image's length are
// poisoned, so that any read outside the image stops the run.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "control/exchg_tbl.h"

using namespace prnctrl;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Keeps the poison on the buffer past the image only while the queries run.
class Poison {
public:
    Poison(const CExchgTbl& t, uint32_t length)
        : at_(const_cast<uint8_t*>(t.Image()) + length), size_(kImageCapacity - length) {
        ASAN_POISON_MEMORY_REGION(at_, size_);
    }
    ~Poison() { ASAN_UNPOISON_MEMORY_REGION(at_, size_); }
    Poison(const Poison&) = delete;
    Poison& operator=(const Poison&) = delete;

private:
    uint8_t* at_;
    size_t size_;
};

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The pairs "IIII;CCCC" of a table list.
std::vector<std::pair<int16_t, uint16_t>> ParseList(const std::u16string& list) {
    std::vector<std::pair<int16_t, uint16_t>> out;
    Check((list.size() + 1) % 10 == 0);
    for (size_t at = 0; at + 9 <= list.size(); at += 10) {
        uint32_t id = 0;
        uint32_t count = 0;
        for (size_t i = 0; i < 4; ++i) {
            const int a = HexValue(list[at + i]);
            const int b = HexValue(list[at + 5 + i]);
            Check(a >= 0 && b >= 0);
            id = id * 16 + static_cast<uint32_t>(a);
            count = count * 16 + static_cast<uint32_t>(b);
        }
        Check(list[at + 4] == u';');
        out.emplace_back(static_cast<int16_t>(id), static_cast<uint16_t>(count));
    }
    return out;
}

// What a query returned reads back the same once built into an image of its own.
void CheckRoundTrip(int16_t itemIdx, const std::u16string& text) {
    CExchgTbl copy;
    Check(copy.BuildStep(kTblList, 0, std::nullopt) == kBuildOk);
    Check(copy.BuildStep(1, kTblAddTable, std::nullopt) == kBuildOk);
    Check(copy.BuildStep(1, itemIdx == kTblData ? kTblSetData : kTblAddItem, text) == kBuildOk);
    Check(copy.BuildStep(kTblFinish, 0, std::nullopt) == kBuildOk);
    std::optional<std::u16string> again;
    Check(copy.QueryText(1, itemIdx == kTblData ? kTblData : 0, again) == 0);
    Check(again == text);
}

// length: the image's, which bounds how many items can be there to be found.
void QueryAll(CExchgTbl& t, uint32_t length) {
    std::optional<std::u16string> text;
    std::set<int16_t> ids = {0, 1, 2, 3, 4, 5, -2, -3, 0x7FFF, -0x8000};
    std::vector<std::pair<int16_t, uint16_t>> listed;
    if (t.QueryText(kTblList, 0, text) == 0) {
        Check(text.has_value());
        listed = ParseList(*text);
        for (const auto& entry : listed) ids.insert(entry.first);
    } else {
        Check(!text.has_value());
    }
    for (int16_t id : ids) {
        uint32_t count = 4;
        for (const auto& entry : listed)
            if (entry.first == id) count = std::max<uint32_t>(count, entry.second);
        count = std::min(count, length / kItemHeaderSize);
        for (int32_t idx = -4; idx < static_cast<int32_t>(count) + 3; ++idx) {
            const int16_t itemIdx = static_cast<int16_t>(idx);
            const int16_t status = t.QueryText(id, itemIdx, text);
            Check((status == 0) == text.has_value());
            Check(status == 0 || status == -1);
            if (text) {
                Check(itemIdx >= kTblData);
                if (itemIdx >= 0) {
                    size_t separators = 0;
                    for (char16_t c : *text) separators += c == u';';
                    Check(separators == 9);
                }
                CheckRoundTrip(itemIdx, *text);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CExchgTbl t;
    // The bytes as they come: the check alone decides.
    if (t.LoadImage(data, static_cast<uint32_t>(size))) {
        const uint32_t length = Be32(t.Image() + 12);
        Poison poison(t, length);
        QueryAll(t, length);
    }
    if (size < kImageHeaderSize || size >= kImageCapacity) return 0;

    // The same bytes made to pass the check, so that the walks meet whatever the tables hold:
    // the magic, the length the input gives when it fits (else all of it), the checksum.
    std::vector<uint8_t> image(data, data + size);
    image[0] = 'C';
    image[1] = 'T';
    image[2] = 'S';
    image[3] = 'R';
    uint32_t length = Be32(image.data() + 12);
    if (length < kImageHeaderSize || length > size) length = static_cast<uint32_t>(size);
    Put32(image, 12, length);
    uint32_t sum = 0;
    for (uint32_t i = kImageHeaderSize; i < length; ++i) sum += image[i];
    Put32(image, 8, sum);
    Check(t.LoadImage(image.data(), static_cast<uint32_t>(image.size())));
    Poison poison(t, length);
    QueryAll(t, length);
    return 0;
}
