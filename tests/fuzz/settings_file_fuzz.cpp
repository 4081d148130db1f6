// Fuzzes the settings file reader behind Import and `prnctl eds write --from-cfg`: any bytes as
// the file, a size that the file system reports truthfully or not (a file that grew or shrank
// since), reads that come in pieces of any size and one that may fail. The reader never reads
// past the size it was told, a failed read or size is a failure, and otherwise the text is
// the bytes it read as UTF-16 little-endian units, an odd last byte dropped. That text, however
// odd (unpaired surrogates), passes the check of `eds write` and the bridge's answer without harm.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/eds_command.h"
#include "members/member_values.h"
#include "platform/file_system.h"
#include "platform/utf.h"
#include "settings/settings_files.h"
#if PRNCTRL_HAVE_WEB
#include <nlohmann/json.hpp>

#include "web/json_call.h"
#endif

using namespace prnctrl;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Script {
    std::string_view content;
    uint64_t claimed = 0;  // the size the file system reports
    bool sizeFails = false;
    std::vector<uint32_t> pieces;   // the most each read gives, in turn (1 or more)
    size_t failingRead = SIZE_MAX;  // the read that fails
    // What the reader did.
    bool askedPast = false;  // a read asked for bytes past the size told
    size_t reads = 0;
    uint64_t given = 0;
    bool failed = false;
};

class FuzzFile final : public IReadableFile {
public:
    explicit FuzzFile(Script& script) : s_(script) {}
    bool Size(uint64_t& size) override {
        if (s_.sizeFails) {
            s_.failed = true;
            return false;
        }
        size = s_.claimed;
        return true;
    }
    bool Read(uint8_t* data, uint32_t length, uint32_t& got) override {
        got = 0;
        if (reads_ == s_.failingRead) {
            s_.failed = true;
            return false;
        }
        const uint32_t piece = s_.pieces[reads_ % s_.pieces.size()];
        ++reads_;
        s_.askedPast = s_.askedPast || length > s_.claimed - s_.given;
        ++s_.reads;
        const size_t left = s_.content.size() - static_cast<size_t>(s_.given);
        got = static_cast<uint32_t>(std::min<size_t>({length, piece, left}));
        std::memcpy(data, s_.content.data() + s_.given, got);
        s_.given += got;
        return true;
    }

private:
    Script& s_;
    size_t reads_ = 0;
};

class FuzzFileSystem final : public IFileSystem {
public:
    explicit FuzzFileSystem(Script& script) : s_(script) {}
    std::unique_ptr<IWritableFile> CreateAlways(const std::u16string&,
                                                const FileIdentity&) override {
        return nullptr;
    }
    std::unique_ptr<IReadableFile> OpenExisting(const std::u16string&, FileSharing) override {
        return std::make_unique<FuzzFile>(s_);
    }
    std::unique_ptr<IReplacementFile> CreateReplacement(const std::u16string&) override {
        return nullptr;
    }

private:
    Script& s_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    Script script;
    const uint8_t how = data[0];
    const uint8_t delta = data[1];
    const uint8_t pieces = data[2];
    const uint8_t failing = data[3];
    script.content = std::string_view(reinterpret_cast<const char*>(data + 4), size - 4);
    // Now and then a file longer than one chunk of the reader: the bytes again and again, read
    // in larger pieces.
    std::string longer;
    const bool isLong = (how & 0xF0) == 0xF0 && !script.content.empty();
    if (isLong) {
        while (longer.size() < 66'000) longer += script.content;
        script.content = longer;
    }
    // The reported size: the truth, or some bytes fewer or more; a size no string can hold.
    switch (how & 3) {
        case 0:
            script.claimed = script.content.size();
            break;
        case 1:
            script.claimed = script.content.size() - std::min<size_t>(delta, script.content.size());
            break;
        case 2:
            script.claimed = script.content.size() + delta;
            break;
        default:
            script.claimed = kMaxSettingsFileBytes + 1 + delta;
            break;
    }
    script.sizeFails = (how & 0x0C) == 0x0C;
    for (int k = 0; k < 4; ++k) {
        const uint32_t piece = 1 + ((pieces >> (2 * k)) & 3) * 37 * k;
        script.pieces.push_back(isLong ? piece * 211 : piece);
    }
    if (how & 0x10) script.failingRead = failing % 8;

    FuzzFileSystem files(script);
    std::u16string text = u"left alone";
    const SettingsFileRead outcome = ReadSettingsFile(files, u"settings.cfg", text);
    if (script.sizeFails || script.claimed > kMaxSettingsFileBytes) {
        Check(outcome == SettingsFileRead::Failed);
        Check(script.reads == 0);
        return 0;
    }
    Check(!script.askedPast);
    if (script.failed) {
        Check(outcome == SettingsFileRead::Failed);
        Check(text == u"left alone");
        return 0;
    }
    Check(outcome == SettingsFileRead::Read);
    const size_t read =
        static_cast<size_t>(std::min<uint64_t>(script.claimed, script.content.size()));
    Check(script.given == read);
    Check(text.size() == read / 2);
    if constexpr (std::endian::native == std::endian::little) {
        Check(std::memcmp(text.data(), script.content.data(), 2 * text.size()) == 0);
    } else {
        for (size_t i = 0; i < text.size(); ++i) {
            const auto lo = static_cast<uint8_t>(script.content[2 * i]);
            const auto hi = static_cast<uint8_t>(script.content[2 * i + 1]);
            Check(text[i] == static_cast<char16_t>(lo | hi << 8));
        }
    }

    // Where the text goes next: the check of `eds write --from-cfg`, whose message stays
    // readable text, and the bridge's answer to Import, which must be JSON. (The short files
    // show it; a long one costs too much time here.)
    if (isLong) return 0;
    const std::string utf8 = Utf16ToUtf8(text);
    Check(members::IsUtf8(utf8));
    const cli::EdsText checked = cli::CheckEdsText(utf8, "settings.cfg");
    Check(checked.digits.empty() != checked.error.empty());
    Check(members::IsUtf8(checked.error));
    for (char16_t c : checked.digits) Check(c >= u'0' && c <= u'9');
    Check(checked.digits.size() % 3 == 0);
#if PRNCTRL_HAVE_WEB
    const nlohmann::json answer = web::CallResultToJson({kSOk, members::Value{text}});
    Check(answer.at("result").get<std::string>() == utf8);
    (void)answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
#endif
    return 0;
}
