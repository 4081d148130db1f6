// The settings-block members: getEDS, getEDSVal, setEDS and resetEDS.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/cmd_table.h"
#include "control/codecs.h"
#include "control/exchange.h"
#include "control/exchg_tbl.h"
#include "control/member_guard.h"
#include "control/module.h"
#include "control/prn_ctrl.h"
#include "members/member_table.h"
#include "settings/eds_block.h"
#include "settings/reset_table.h"

namespace prnctrl {

namespace {

using members::kEdsFormDecimal;
using members::kEdsFormHex;

// setEDS and resetEDS tell the printer's verdict alike.
constexpr uint8_t kVerdictNone = members::kSetEdsNoVerdict;
constexpr uint8_t kVerdictRefused = members::kSetEdsRefused;
constexpr uint8_t kVerdictTaken = members::kSetEdsTaken;
static_assert(members::kResetEdsNoVerdict == kVerdictNone &&
              members::kResetEdsRefused == kVerdictRefused &&
              members::kResetEdsDone == kVerdictTaken);

// The printer gets this long to judge a block or a reset before its verdict is read.
constexpr uint32_t kVerdictPauseMs = 100;

uint8_t Verdict(uint16_t received, uint8_t byte) {
    if (received == 0) return kVerdictNone;
    return byte == 0x00 ? kVerdictTaken : kVerdictRefused;
}

// The command row a caller's number names: its low 8 bits.
uint8_t CommandOf(uint16_t number) {
    return static_cast<uint8_t>(number & 0xFF);
}

}  // namespace

HResult CPrnCtrl::getEDS(uint16_t retLen, uint16_t modidx, std::optional<std::u16string>& retData) {
    retData.reset();
    return GuardedPort(module_, [&] {
        std::vector<uint8_t> reply;
        if (!SendCommand(module_, CommandOf(retLen), &reply)) return kSOk;
        if (retLen == kCmdExchangeTable) {
            // The printer's exchange-table image: kept for the table queries, listed here.
            CExchgTbl& table = module_.TheExchgTbl;
            std::optional<std::u16string> listing;
            if (table.LoadImage(reply.data(), static_cast<uint32_t>(reply.size())) &&
                table.QueryText(kTblList, 0, listing) == 0) {
                retData = std::move(listing);
            }
            return kSOk;
        }
        if (modidx == kEdsFormDecimal) {
            retData = BytesToDecimalText(reply);
        } else if (modidx == kEdsFormHex) {
            retData = BytesToHexText(reply);
        } else {
            retData = BytesToPlainText(reply);
        }
        return kSOk;
    });
}

HResult CPrnCtrl::setEDS(const std::optional<std::u16string>& edsDat, int32_t datLng,
                         uint8_t& reDat) {
    reDat = kVerdictNone;
    return GuardedPort(module_, [&] {
        std::optional<std::u16string_view> text;
        if (edsDat) text = *edsDat;
        std::vector<uint8_t> block;
        switch (EdsBlockFromText(text, datLng, block)) {
            case EdsBlockText::Built:
                break;
            case EdsBlockText::Refused:
                return kSOk;
            case EdsBlockText::NoMemory:
                return kSFalse;
        }

        const uint32_t n = static_cast<uint32_t>(block.size());
        const uint32_t command = static_cast<uint32_t>(CmdTable[kCmdSetEds].size() / 2);
        if (!FitsTransmitRing(module_, command + n)) return kSOk;
        if (WriteHexText(module_, CmdTable[kCmdSetEds], 0) &&
            WriteRawBytes(module_, block.data(), n) == n) {
            module_.platform.clock.Sleep(kVerdictPauseMs);
            uint8_t byte = 0;
            uint16_t received = ReadReply(module_, &byte, 1);
            if (received == 0) received = ReadReply(module_, &byte, 1);
            reDat = Verdict(received, byte);
        }
        EndExchange(module_);
        return kSOk;
    });
}

HResult CPrnCtrl::resetEDS(int32_t cmdIdx, uint8_t& reDat) {
    reDat = kVerdictNone;
    return GuardedPort(module_, [&] {
        const uint32_t index = static_cast<uint32_t>(cmdIdx);  // negative values are refused too
        if (index >= kResetTable.size()) return kSOk;
        if (!WriteHexText(module_, CmdTable[kResetTable[index]], 0)) {
            EndExchange(module_);
            return kSOk;
        }
        module_.platform.clock.Sleep(kVerdictPauseMs);
        uint8_t byte = 0;
        const uint16_t received = ReadReply(module_, &byte, 1);
        reDat = Verdict(received, byte);
        return kSOk;
    });
}

HResult CPrnCtrl::getEDSVal(uint16_t cmdIdx, std::optional<std::vector<uint8_t>>& retData) {
    return GuardedPort(
        module_,
        [&] {
            module_.TheLogFile.WriteRecord(u"Get EDS Val", true);
            std::vector<uint8_t> reply;
            if (!SendCommand(module_, CommandOf(cmdIdx), &reply)) return kSFalse;
            retData = std::move(reply);
            return kSOk;
        },
        kSFalse);
}

}  // namespace prnctrl
