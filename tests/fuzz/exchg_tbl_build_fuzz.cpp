// Fuzzes the exchange-table builder: the input chooses a sequence of build steps and the texts
// they parse; the image is then queried, loaded into another object and queried there too. The
// buffer past the image built is poisoned while the queries run.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "control/exchg_tbl.h"

using namespace prnctrl;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Reads the input a byte at a time; past its end every byte is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A text mostly of the characters the parser knows, now and then any other.
    std::u16string Text() {
        static constexpr char16_t kAlphabet[] = u"0123456789ABCDEFabcdef;;;;z ";
        size_t n = Byte();
        if (n >= 0xF0) n = (n - 0xF0) * 128 + Byte();  // long keys and values
        std::u16string text;
        for (size_t i = 0; i < n && More(); ++i) {
            const uint8_t b = Byte();
            text += b < 0xF8 ? kAlphabet[b % (sizeof kAlphabet / sizeof kAlphabet[0] - 1)]
                             : static_cast<char16_t>(0x100 * b + Byte());
        }
        return text;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void Same(const CExchgTbl& t, const CExchgTbl& loaded, int16_t emulType, int16_t itemIdx) {
    std::optional<std::u16string> text;
    const int16_t status = t.QueryText(emulType, itemIdx, text);
    Check((status == 0) == text.has_value());
    std::optional<std::u16string> other;
    loaded.QueryText(emulType, itemIdx, other);
    Check(other == text);
}

// Every table the image lists with each of its items and a few beyond, and tables it cannot
// hold; the built image and its loaded copy answer alike.
void QueryAll(const CExchgTbl& t, const CExchgTbl& loaded) {
    std::optional<std::u16string> list;
    t.QueryText(kTblList, 0, list);
    Same(t, loaded, kTblList, 0);
    std::vector<int> counts(kLastEmulType + 1, 0);
    if (list) {
        Check((list->size() + 1) % 10 == 0);
        for (size_t at = 0; at + 9 <= list->size(); at += 10) {
            const int id =
                std::stoi(std::string(list->begin() + at, list->begin() + at + 4), nullptr, 16);
            Check(id >= kFirstEmulType && id <= kLastEmulType);
            counts[id] =
                std::stoi(std::string(list->begin() + at + 5, list->begin() + at + 9), nullptr, 16);
        }
    }
    for (int16_t emulType = -3; emulType <= kLastEmulType + 1; ++emulType) {
        const int count = emulType >= 0 && emulType <= kLastEmulType ? counts[emulType] : 0;
        for (int itemIdx = -3; itemIdx < count + 2; ++itemIdx)
            Same(t, loaded, emulType, static_cast<int16_t>(itemIdx));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    CExchgTbl t;
    for (int steps = 0; in.More() && steps < 2000; ++steps) {
        const uint8_t op = in.Byte();
        // Mostly the emulation types and item indices that mean something, sometimes others.
        const int16_t emulType = static_cast<int16_t>(op % 8 == 7 ? in.Byte() - 128 : op % 8 - 3);
        const uint8_t pick = in.Byte();
        const int16_t itemIdx =
            static_cast<int16_t>(pick % 8 == 7 ? in.Byte() - 128 : pick % 4 - 3);
        const bool absent = (pick & 0x80) != 0;
        const std::u16string text = in.Text();
        const bool wasBuilding = t.Building();
        const int16_t code = t.BuildStep(
            emulType, itemIdx, absent ? std::nullopt : std::optional<std::u16string_view>(text));
        Check(code <= kBuildOk && code >= kBuildItemRefused);
        Check(t.Length() < kImageCapacity);
        if (emulType == kTblFinish && code == kBuildOk) Check(wasBuilding && t.Valid());
    }
    if (t.Building()) t.BuildStep(kTblFinish, 0, std::nullopt);
    if (!t.Valid()) return 0;

    const uint32_t length = t.Length();
    uint8_t* past = const_cast<uint8_t*>(t.Image()) + length;
    ASAN_POISON_MEMORY_REGION(past, kImageCapacity - length);
    CExchgTbl loaded;
    Check(loaded.LoadImage(t.Image(), length));
    QueryAll(t, loaded);
    ASAN_UNPOISON_MEMORY_REGION(past, kImageCapacity - length);
    return 0;
}
