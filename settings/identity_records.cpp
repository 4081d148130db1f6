#include "settings/identity_records.h"

#include <new>

#include "control/codecs.h"
#include "control/exchange.h"
#include "control/member_guard.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "members/member_table.h"
#include "settings/settings_record.h"

namespace prnctrl {

namespace {

constexpr size_t kHeaderChars = 2 * SettingsRecord::kHeaderSize;

uint8_t PairAt(std::u16string_view text, size_t byte) {
    return HexPairToByte(text[2 * byte], text[2 * byte + 1]);
}

}  // namespace

std::optional<ParsedRecord> ParseRecord(std::u16string_view text, std::vector<uint8_t>& out) {
    if (text.size() <= kHeaderChars || text.size() % 2 != 0) return std::nullopt;
    const size_t start = out.size();
    for (size_t i = 0; i < SettingsRecord::kHeaderSize; ++i) out.push_back(PairAt(text, i));
    const std::span<const uint8_t> header(out.data() + start, SettingsRecord::kHeaderSize);
    // The header span points into the storage of out, so the length is read before the next
    // push_back, which may move that storage.
    const size_t records = SettingsRecord::kHeaderSize + *SettingsRecord::DataLength(header);
    // Characters are compared here, two per byte: a data length of 10 makes 34 bytes and needs 68
    // characters. A shorter text is refused, and the resize takes the header bytes back out.
    if (2 * records > text.size()) {
        out.resize(start);
        return std::nullopt;
    }
    for (size_t i = SettingsRecord::kHeaderSize; i < records; ++i) out.push_back(PairAt(text, i));
    SettingsRecord::StoreChecksum(std::span<uint8_t>(out.data() + start, records));
    return ParsedRecord{2 * records, records};
}

HResult CPrnCtrl::setMAC(const std::optional<std::u16string>& datStr, int32_t p, uint8_t& result) {
    result = members::kSetMacNoVerdict;
    return GuardedPort(module_, [&] {
        const std::u16string_view text = datStr ? std::u16string_view(*datStr) : u"";
        if (text.size() > kMaxRecordText || text.size() <= kHeaderChars || text.size() % 2 != 0)
            return kSOk;
        std::vector<uint8_t> frame;
        try {
            frame.reserve(text.size() / 2 + kRecordFrameHeadSize);
        } catch (const std::bad_alloc&) {
            return kSFalse;
        }
        frame.assign(std::begin(kRecordFrameHead), std::end(kRecordFrameHead));
        frame.push_back(static_cast<uint8_t>(p & 0xFF));
        frame.push_back(0);
        frame.push_back(0);

        for (size_t at = 0; at < text.size();) {
            const std::optional<ParsedRecord> record = ParseRecord(text.substr(at), frame);
            if (!record) {
                result = members::kSetMacRefused;  // a bad record: nothing is sent
                EndExchange(module_);
                return kSOk;
            }
            at += record->consumed;
        }
        const size_t total = frame.size() - kRecordFrameHeadSize;
        frame[4] = static_cast<uint8_t>(total >> 8);
        frame[5] = static_cast<uint8_t>(total);

        const uint32_t size = static_cast<uint32_t>(frame.size());
        if (WriteRawBytes(module_, frame.data(), size) == size) {
            module_.platform.clock.Sleep(kRecordVerdictDelayMs);
            uint8_t reply = 0;
            uint16_t got = ReadReply(module_, &reply, 1);
            if (got == 0) got = ReadReply(module_, &reply, 1);
            if (got == 1) result = reply == 0x00 ? members::kSetMacTaken : members::kSetMacRefused;
        }
        EndExchange(module_);
        return kSOk;
    });
}

}  // namespace prnctrl
