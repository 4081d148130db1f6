#include <array>
#include <cstdint>

#include "control/cmd_table.h"
#include "control/codecs.h"
#include "control/exchange.h"
#include "control/exchg_tbl.h"
#include "control/member_guard.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "platform/clock.h"

namespace prnctrl {

namespace {

// emulType values of setExchgTblInfo that send the tables to the printer, and its results.
constexpr int16_t kWriteTables = members::kTablesWrite;
constexpr int16_t kDeleteTables = members::kTablesDelete;
using members::kTablesDone;
using members::kTablesNoVerdict;
using members::kTablesRefused;

// The printer takes the image before it answers.
constexpr uint32_t kVerdictPauseMs = 300;
// The request's head: the command bytes and the image length, big-endian.
constexpr uint32_t kRequestHeadSize = 5;

// The write or delete request: the head, the image, then the printer's verdict byte after a
// pause, read twice at most.
uint8_t SendTablesRequest(Module& module, const uint8_t* head, const uint8_t* image,
                          uint32_t length) {
    if (WriteRawBytes(module, head, kRequestHeadSize) < kRequestHeadSize) return kTablesRefused;
    if (length != 0 && WriteRawBytes(module, image, length) < length) return kTablesRefused;
    module.platform.clock.Sleep(kVerdictPauseMs);
    uint8_t verdict = 0;
    if (ReadReply(module, &verdict, 1) == 0 && ReadReply(module, &verdict, 1) == 0)
        return kTablesNoVerdict;
    return verdict == 0x00 ? kTablesDone : kTablesRefused;
}

}  // namespace

HResult CPrnCtrl::getExchgTblInfo(int16_t emulType, int16_t itemIdx,
                                  std::optional<std::u16string>& text) {
    text.reset();
    return Guarded([&] {
        module_.TheExchgTbl.QueryText(emulType, itemIdx, text);
        return kSOk;
    });
}

HResult CPrnCtrl::setExchgTblInfo(int16_t emulType, int16_t itemIdx,
                                  const std::optional<std::u16string>& dataStr, uint8_t& result) {
    result = kTablesRefused;
    return Guarded([&] {
        // A write or a delete uses the port, which a running firmware update owns; the build
        // steps touch only the image.
        if ((emulType == kWriteTables || emulType == kDeleteTables) && UpdateOwnsPort(module_))
            return kSOk;
        CExchgTbl& tables = module_.TheExchgTbl;
        CLogFile& log = module_.TheLogFile;
        const std::optional<std::u16string_view> text =
            dataStr ? std::optional<std::u16string_view>(*dataStr) : std::nullopt;

        uint32_t length = 0;
        if (emulType == kWriteTables) {
            if (tables.BuildStep(kTblFinish, itemIdx, text) != kBuildOk) return kSOk;
            length = tables.Length();
            if (!FitsTransmitRing(module_, kRequestHeadSize + length)) return kSOk;
            log.WriteRecord(u"Write Exchg Tbl", true);
        } else if (emulType == kDeleteTables) {
            if (!FitsTransmitRing(module_, kRequestHeadSize)) return kSOk;
            // Length 0 asks the printer to delete its tables; the image held stays.
            log.WriteRecord(u"Delete Exchg Tbl", true);
        } else {
            if (tables.BuildStep(emulType, itemIdx, text) >= kBuildOk) result = kTablesDone;
            return kSOk;
        }

        const std::optional<std::vector<uint8_t>> command =
            HexTextToBytes(CmdTable[kCmdExchangeTableWrite]);
        if (!command || command->size() + 2 != kRequestHeadSize) return kSOk;
        std::array<uint8_t, kRequestHeadSize> head{};
        std::copy(command->begin(), command->end(), head.begin());
        head[3] = static_cast<uint8_t>(length >> 8);
        head[4] = static_cast<uint8_t>(length);
        result = SendTablesRequest(module_, head.data(), tables.Image(), length);
        // The writes released the port's writer thread; left running, it would send the next
        // exchange's bytes before that exchange asks for its reply, and the reply would go
        // unread.
        EndExchange(module_);
        return kSOk;
    });
}

ExchgTblImageInfo CPrnCtrl::GetExchgTblImage() const {
    const CExchgTbl& tables = module_.TheExchgTbl;
    return ExchgTblImageInfo{tables.Valid(), tables.TableCount(), tables.Length()};
}

int16_t CPrnCtrl::BuildExchgTblStep(int16_t emulType, int16_t itemIdx,
                                    std::optional<std::u16string_view> text) {
    return module_.TheExchgTbl.BuildStep(emulType, itemIdx, text);
}

}  // namespace prnctrl
