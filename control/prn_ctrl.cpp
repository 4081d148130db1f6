#include "control/prn_ctrl.h"

#include <string>
#include <utility>

#include "control/member_guard.h"
#include "control/module.h"
#include "members/member_table.h"

namespace prnctrl {

namespace {

// A record whose text is the given text and the value's decimal digits. The log's number record
// takes a signed 32-bit number; an unsigned setting above 2^31 would show negative there.
void WriteRecordUnsigned(CLogFile& log, std::u16string_view text, uint32_t value) {
    // to_string yields only ASCII digits, so widening each char is enough for UTF-16. No separator
    // is added: "Set Timeout" with 5000 becomes "Set Timeout5000".
    std::u16string record(text);
    for (char c : std::to_string(value)) record.push_back(static_cast<char16_t>(c));
    log.WriteRecord(record, true);
}

// Any nonzero value sets the bit. Each change is one atomic step, so threads storing different
// flags cannot lose each other's bit, as a load followed by a store could. From 0x04, setting 0x02
// gives 0x06, and clearing 0x04 then leaves 0x02.
void StoreFlag(std::atomic<uint32_t>& flags, uint32_t bit, uint8_t value) {
    if (value != 0) {
        flags.fetch_or(bit);
    } else {
        flags.fetch_and(~bit);
    }
}

uint8_t ReadFlag(const std::atomic<uint32_t>& flags, uint32_t bit) {
    return (flags.load() & bit) != 0 ? 1 : 0;
}

}  // namespace

// Only a reference is kept, so the Module must outlive the control object.
CPrnCtrl::CPrnCtrl(Module& module) : module_(module) {}

HResult CPrnCtrl::get_Port(uint32_t& value) {
    value = 0;
    return kSOk;
}

HResult CPrnCtrl::put_Port(uint32_t) {
    return kSOk;
}

HResult CPrnCtrl::get_Timeout(uint32_t& value) {
    value = module_.properties.Timeout.load();
    return kSOk;
}

HResult CPrnCtrl::put_Timeout(uint32_t value) {
    return Guarded([&] {
        WriteRecordUnsigned(module_.TheLogFile, u"Set Timeout", value);
        module_.properties.Timeout.store(value);
        return kSOk;
    });
}

HResult CPrnCtrl::get_PID(uint16_t& value) {
    uint16_t vid = 0;
    module_.usbPort.GetIds(value, vid);
    return kSOk;
}

HResult CPrnCtrl::get_VID(uint16_t& value) {
    uint16_t pid = 0;
    module_.usbPort.GetIds(pid, value);
    return kSOk;
}

HResult CPrnCtrl::put_PID(uint16_t value) {
    return PutUsbId(u"PID : ", value, true);
}

HResult CPrnCtrl::put_VID(uint16_t value) {
    return PutUsbId(u"VID : ", value, false);
}

HResult CPrnCtrl::PutUsbId(std::u16string_view record, uint16_t value, bool product) {
    // While an update runs, the caller gets kSOk although nothing is recorded or changed; reading
    // the property back shows this.
    return GuardedPort(module_, [&] {
        module_.TheLogFile.WriteRecordNumber(record, value, true);
        uint16_t pid = 0;
        uint16_t vid = 0;
        module_.usbPort.GetIds(pid, vid);
        // An unchanged identifier keeps the connection. With PID 5 and VID 7, put_PID(5) ends
        // here, while put_PID(6) stores 6 with the old 7 and closes the port.
        if (value == (product ? pid : vid)) return kSOk;
        if (product) {
            module_.usbPort.SetIds(value, vid);
        } else {
            module_.usbPort.SetIds(pid, value);
        }
        // Another printer is asked for: whatever is connected now is not it.
        module_.CloseActivePort();
        return kSOk;
    });
}

HResult CPrnCtrl::getPrnInfo(std::optional<std::u16string>& text) {
    text = std::u16string();
    return kSOk;
}

HResult CPrnCtrl::get_LPTMode(uint8_t& value) {
    value = module_.properties.parallelMode.load() == kParallelEcp ? members::kLptModeEcp
                                                                   : members::kLptModeNibble;
    return kSOk;
}

HResult CPrnCtrl::put_LPTMode(uint8_t value) {
    return Guarded([&] {
        if (value == members::kLptModeEcp) {
            module_.TheLogFile.WriteRecord(u"Set ecp mode", true);
            module_.properties.parallelMode.store(kParallelEcp);
        } else {
            module_.TheLogFile.WriteRecord(u"Set nibble mode", true);
            module_.properties.parallelMode.store(kParallelNibble);
        }
        return kSOk;
    });
}

HResult CPrnCtrl::get_LPTPortIdx(uint8_t& value) {
    value = module_.properties.portIndex.load();
    return kSOk;
}

HResult CPrnCtrl::put_LPTPortIdx(uint8_t value) {
    return Guarded([&] {
        module_.TheLogFile.WriteRecordNumber(u"Set Port Index ", value, true);
        module_.properties.portIndex.store(value);
        return kSOk;
    });
}

HResult CPrnCtrl::get_exitRestart(uint8_t& value) {
    value = ReadFlag(module_.properties.flags, kFlagExitRestart);
    return kSOk;
}

HResult CPrnCtrl::put_exitRestart(uint8_t value) {
    StoreFlag(module_.properties.flags, kFlagExitRestart, value);
    return kSOk;
}

HResult CPrnCtrl::get_baud(uint32_t& value) {
    value = module_.properties.baud.load();
    return kSOk;
}

HResult CPrnCtrl::put_baud(uint32_t value) {
    module_.properties.baud.store(value);
    return kSOk;
}

HResult CPrnCtrl::get_initDevice(uint8_t& value) {
    value = ReadFlag(module_.properties.flags, kFlagInitDevice);
    return kSOk;
}

HResult CPrnCtrl::put_initDevice(uint8_t value) {
    return Guarded([&] {
        module_.TheLogFile.WriteRecordNumber(u"initDevice ", value, true);
        StoreFlag(module_.properties.flags, kFlagInitDevice, value);
        return kSOk;
    });
}

HResult CPrnCtrl::get_ioMode(uint8_t& value) {
    value = ReadFlag(module_.properties.flags, kFlagIoMode);
    return kSOk;
}

HResult CPrnCtrl::put_ioMode(uint8_t value) {
    StoreFlag(module_.properties.flags, kFlagIoMode, value);
    return kSOk;
}

void CPrnCtrl::SetReadCancel(std::function<bool()> cancel) {
    module_.readCancel = std::move(cancel);
}

void CPrnCtrl::WakeReads() {
    module_.WakeReads();
}

}  // namespace prnctrl
