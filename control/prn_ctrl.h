#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Part of the installed API, which holds these headers side by side under prnctrl/: they name
// each other without a folder.
#include "hresult.h"
#include "update_progress.h"

namespace prnctrl {

// The module-wide objects every control object of a process shares (ports, properties, the
// exchange-table image, the log). Opaque here: a program hands ProcessModule() to each control
// object it makes and never looks inside.
class Module;

// Why a transport's device did not open, as the system said it.
enum class PortOpenError : uint8_t {
    None,
    NotConnected,  // no such device, or nothing attached to it
    NotSupported,
    Gone,  // the device went away
    Other,
    AccessDenied,  // no permission to open it
    Busy,          // someone else holds it open
};

// How a read from the printer ended.
enum class ReadOutcome : uint8_t {
    None,        // no read yet
    Complete,    // all bytes asked for arrived
    TimedOut,    // the printer was silent for the Timeout setting
    LineFailed,  // every try failed at once: the line hung up, the device went away
    Cancelled,   // a front end's read cancel ended it
    NoPort,      // no port was open, or it closed
};

// What the control knows of its link beyond isConnected: how the last open of each transport
// went, so that a front end can say why a Connect found no printer.
struct ConnectionState {
    // Why the serial port's and the parallel port's last open failed (None after a good one).
    PortOpenError serial = PortOpenError::None;
    PortOpenError parallel = PortOpenError::None;
    // The most telling error of the last search for a USB printer; None when it opened one or
    // found none to try.
    PortOpenError usb = PortOpenError::None;
    // The last search found and opened a USB printer (whether or not it answered).
    bool usbPrinterFound = false;
    // How the last read from the printer ended, and how many reads there were so far (a front
    // end compares the count around a call to see whether the call read at all).
    ReadOutcome lastRead = ReadOutcome::None;
    uint32_t reads = 0;
};

// The exchange-table image the control holds (the one getEDS with command 44 loads).
struct ExchgTblImageInfo {
    bool valid = false;  // it passed the image check
    uint32_t tableCount = 0;
    uint32_t length = 0;  // in bytes
};

// The control object: the members of IPrnCtrl with the member table's names and value types.
// Each returns its status (kSOk unless a member says otherwise) and hands its result through
// the last parameter. Properties are get_Name / put_Name. Automation strings are UTF-16;
// nullopt is "no string", which differs from an empty one. Every control object of a process
// shares one Module.
class CPrnCtrl {
public:
    explicit CPrnCtrl(Module& module);

    HResult get_Port(uint32_t& value);
    HResult put_Port(uint32_t value);
    HResult get_Timeout(uint32_t& value);
    HResult put_Timeout(uint32_t value);
    HResult Connect(uint32_t portType, uint8_t& result);
    HResult Disconnect(uint8_t& result);
    HResult get_PID(uint16_t& value);
    HResult put_PID(uint16_t value);
    HResult get_VID(uint16_t& value);
    HResult put_VID(uint16_t value);
    HResult get_isConnected(uint8_t& value);
    HResult getEDS(uint16_t retLen, uint16_t modidx, std::optional<std::u16string>& retData);
    HResult getPrnInfo(std::optional<std::u16string>& text);
    HResult setEDS(const std::optional<std::u16string>& edsDat, int32_t datLng, uint8_t& reDat);
    HResult resetEDS(int32_t cmdIdx, uint8_t& reDat);
    HResult dotTest(const std::optional<std::u16string>& datStr, uint8_t& result);
    HResult dotCheck(uint8_t& result);
    HResult dotSet(const std::optional<std::u16string>& datVal, uint8_t& result);
    HResult restartDev(uint8_t& result);
    HResult FileSize(const std::optional<std::u16string>& path, uint32_t& pVal);
    HResult Export(const std::optional<std::u16string>& edsDat, int32_t datLng, uint8_t& reDat);
    HResult Import(std::optional<std::u16string>& reDat);
    HResult GetDownLoadFile(std::optional<std::u16string>& reDat);
    HResult openLogFile(const std::optional<std::u16string>& path);
    HResult saveLogFile();
    HResult closeLogfile();
    // S_FALSE, with retData untouched, when the exchange failed.
    HResult getEDSVal(uint16_t cmdIdx, std::optional<std::vector<uint8_t>>& retData);
    HResult get_LPTMode(uint8_t& value);
    HResult put_LPTMode(uint8_t value);
    HResult get_LPTPortIdx(uint8_t& value);
    HResult put_LPTPortIdx(uint8_t value);
    HResult get_exitRestart(uint8_t& value);
    HResult put_exitRestart(uint8_t value);
    HResult devTest(uint16_t testIdx, uint8_t& result);
    HResult get_baud(uint32_t& value);
    HResult put_baud(uint32_t value);
    HResult setMAC(const std::optional<std::u16string>& datStr, int32_t p, uint8_t& result);
    HResult get_initDevice(uint8_t& value);
    HResult put_initDevice(uint8_t value);
    HResult setDevVal(uint8_t cmdIdx, const std::optional<std::u16string>& dataStr,
                      uint8_t& result);
    HResult devTestEx(uint16_t cmdIdx, const std::optional<std::u16string>& testStr,
                      uint8_t& result);
    HResult devTestEx4(uint16_t cmdIdx, const std::optional<std::u16string>& testStr,
                       uint32_t& result);
    HResult getExchgTblInfo(int16_t emulType, int16_t itemIdx, std::optional<std::u16string>& text);
    HResult setExchgTblInfo(int16_t emulType, int16_t itemIdx,
                            const std::optional<std::u16string>& dataStr, uint8_t& result);
    HResult get_ioMode(uint8_t& value);
    HResult put_ioMode(uint8_t value);
    // 1 when the update thread was started. The image is read whole before anything is sent.
    HResult updateVersion(const std::optional<std::u16string>& path, uint8_t& retVal);
    HResult get_updateState(int16_t& pVal);

    // What a front end needs beyond the members, so that none reaches into the Module. None of
    // these writes a record or talks to the printer.

    // The firmware update in one look: its phase, how it ended, the bytes sent and updateState.
    // What every front end shows of an update comes from here.
    UpdateProgress GetUpdateProgress() const;
    // Stops a running update (the send ends, no verdict is awaited, the port is closed) and waits
    // for its thread, whose steps are each bounded.
    void StopUpdate();
    // Waits for a running update to end by itself; each of its steps is bounded, so this is too.
    void WaitForUpdate();
    // The file the running update's image was read from, as updateVersion was given it; none
    // while no update runs.
    std::optional<std::u16string> UpdateImageFile() const;

    ConnectionState GetConnectionState() const;
    // Closes the active port, and there is none afterwards: a front end that ends its session
    // gives the line back to others (Disconnect only makes a record).
    void CloseActivePort();

    // Whether the log has a file open (openLogFile may not have opened one).
    bool LogFileOpen() const;
    // Sees each piece of text the log takes (a record, a hex dump line), on the thread that
    // writes it and under the log's lock: it must be short and must not call the control. Empty
    // to stop.
    using LogTap = std::function<void(std::string_view)>;
    void SetLogTap(LogTap tap);

    // Asked by every wait for bytes from the printer while it waits: true ends the wait as if its
    // time limit had passed (a read changes nothing on the printer; writes still go out whole).
    // Set before the first call. Once it turns true, WakeReads makes a read that waits on its
    // device ask it at once rather than at the end of its wait; from any thread.
    void SetReadCancel(std::function<bool()> cancel);
    void WakeReads();

    ExchgTblImageInfo GetExchgTblImage() const;
    // One step of building an image, as setExchgTblInfo takes it, with the image's own code
    // (below 0 names why the step was refused) where setExchgTblInfo says only that it was.
    int16_t BuildExchgTblStep(int16_t emulType, int16_t itemIdx,
                              std::optional<std::u16string_view> text);

private:
    // The PID (product) or VID write: its record, then a new identifier ends the connection.
    HResult PutUsbId(std::u16string_view record, uint16_t value, bool product);

    Module& module_;
};

// The module of this process, on the system's platform, built at first use. The runtime's exit
// handlers leave it alone: whoever knows how the process ends ends it, a program by calling
// UnloadProcessModule before main returns, the Windows library from its entry point.
Module& ProcessModule();
// The library is unloaded: the module is torn down in order. Nothing uses it afterwards. The
// unload runs under the system's loader lock, where a join would never end: while a thread of
// the module still exists nothing is torn down and only the log is written out.
void UnloadProcessModule();

}  // namespace prnctrl
