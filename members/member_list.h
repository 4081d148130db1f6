#pragma once

// The members of IPrnCtrl in interface (vtable) order, one row each: a method, or one half of a
// property. Every front end expands this list: the constexpr table of members/member_table.h, the
// COM adapters, and prnctl's member table, which the bridge calls through.
//
//   ROW(kind, name, dispid, flags, help, (pieces), does)
//
// kind is Method, Get or Put; flags are Flag names joined with |, or kNoFlags; help is the type
// library's help string (UTF-8), which the type library is checked against and which stays as it
// is; pieces are the parameters in order: IN(type, name, meaning, codes...) for an input and
// OUT(type, meaning, codes...) for the [out, retval] result, which comes last; does is a sentence
// of what the member does, in plain English. The types are Type names (members/member_table.h).
// The names are the type library's, letter for letter.
//
// A piece's meaning says what the value is; its codes, where it has them, say what its values
// mean, each written here and nowhere else:
//   (Is, kName, value, "words")     a value with a name of its own (a constant of the piece's type
//                                   in members/member_table.h)
//   (Ok, kName, value, "words")     the same, for a result that tells of success
//   (Fail, kName, value, "words")   the same, for a result that tells of failure
//   (Range, first, last, "words")   every value from first to last, without a name
// The words read as a person is told the outcome ("connected over USB").
//
// Expand the list with PRNCTRL_MEMBERS(ROW, PRNCTRL_MEMBER_IN, PRNCTRL_MEMBER_OUT): each piece
// becomes a tuple (In, type, name) or (Out, type, pVal), which PRNCTRL_MEMBER_LIST and
// PRNCTRL_MEMBER_SEQ hand to a macro of the expansion's own. An expansion that needs the words
// gives IN and OUT macros of its own (members/member_table.h).
#define PRNCTRL_MEMBERS(ROW, IN, OUT)                                                              \
    ROW(Get, Port, 1, kNoFlags, "属性 Port", (OUT(U32, "always 0")),                               \
        "Does nothing: reads 0, whatever was written to it.")                                      \
    ROW(Put, Port, 1, kNoFlags, "属性 Port", (IN(U32, newVal, "ignored")),                         \
        "Does nothing: the value is dropped.")                                                     \
    ROW(Get, Timeout, 2, kNoFlags, "属性 Timeout", (OUT(U32, "the time limit in milliseconds")),   \
        "Reads the time limit each read from the printer waits for its next byte before it gives " \
        "up (5000 ms at start).")                                                                  \
    ROW(Put, Timeout, 2, kNoFlags, "属性 Timeout",                                                 \
        (IN(U32, newVal,                                                                           \
            "the time limit in milliseconds; any value is taken, 0 included (a read then gives "   \
            "up after its first attempt that brings nothing)")),                                   \
        "Sets the time limit of every read from the printer and writes the log record \"Set "      \
        "Timeout\" with the value. Reads use it at once; an open port keeps the read and write "   \
        "timeouts it was opened with until the next Connect opens it.")                            \
    ROW(Method, Connect, 5, kRefusedInUpdate, "方法Connect",                                       \
        (IN(U32, portType, "which transports to try, in order (n is LPTPortIdx)",                  \
            (Is, kConnectUsbThenLpt1, 0, "USB, then the parallel port LPT1"),                      \
            (Is, kConnectSerial, 1, "the serial port COMn"),                                       \
            (Is, kConnectParallel, 2, "the parallel port LPTn"), (Is, kConnectUsb, 3, "USB"),      \
            (Range, 4, 4294967295, "none: an open port is closed and the result is 0")),           \
         OUT(U8,                                                                                   \
             "the transport the printer answered on, numbered otherwise than portType: 1 USB, "    \
             "2 parallel, 3 serial",                                                               \
             (Fail, kConnectResultNone, 0, "no printer answered; no port is left open"),           \
             (Ok, kConnectResultUsb, 1, "connected over USB"),                                     \
             (Ok, kConnectResultParallel, 2, "connected over the parallel port"),                  \
             (Ok, kConnectResultSerial, 3, "connected over the serial port"))),                    \
        "Opens the transport portType names, proves that a printer answers on it (command 15) "    \
        "and makes it the port every other member talks through. A port already open that still "  \
        "answers, and is of a kind portType asks for, is kept; a serial printer that does not "    \
        "answer gets a second try at 38400 baud, and baud reads 38400 when that one answers.")     \
    ROW(Method, Disconnect, 6, kNoFlags, "方法Disconnect",                                         \
        (OUT(U8, "always 1", (Ok, kDisconnectDone, 1, "done; the port stays open"))),              \
        "Writes the log record \"Disconnect\" when a port is open, and nothing else: the port "    \
        "stays open and connected. (Connect with a portType that names no transport, such as 7, "  \
        "closes it.)")                                                                             \
    ROW(Get, PID, 7, kNoFlags, "属性 PID",                                                         \
        (OUT(U16, "the USB product identifier", (Range, 0, 0, "any: no filter"))),                 \
        "Reads the product identifier a USB printer must carry for Connect to open it; 0, the "    \
        "start value, takes any printer, as does a VID of 0.")                                     \
    ROW(Put, PID, 7, kRefusedInUpdate, "属性 PID",                                                 \
        (IN(U16, newVal, "the USB product identifier", (Range, 0, 0, "any: no filter"))),          \
        "Sets the product identifier a USB printer must carry and writes the log record \"PID : "  \
        "\" with it. A value other than the current one ends the connection, whatever its "        \
        "transport: the port is closed.")                                                          \
    ROW(Get, VID, 8, kNoFlags, "属性 VID",                                                         \
        (OUT(U16, "the USB vendor identifier", (Range, 0, 0, "any: no filter"))),                  \
        "Reads the vendor identifier a USB printer must carry for Connect to open it; 0, the "     \
        "start value, takes any printer, as does a PID of 0.")                                     \
    ROW(Put, VID, 8, kRefusedInUpdate, "属性 VID",                                                 \
        (IN(U16, newVal, "the USB vendor identifier", (Range, 0, 0, "any: no filter"))),           \
        "Sets the vendor identifier a USB printer must carry and writes the log record \"VID : "   \
        "\" with it. A value other than the current one ends the connection, whatever its "        \
        "transport: the port is closed.")                                                          \
    ROW(Get, isConnected, 10, kNoFlags, "属性 isConnected",                                        \
        (OUT(U8, "whether the control is connected", (Is, kNotConnected, 0, "not connected"),      \
             (Is, kConnected, 1, "connected"))),                                                   \
        "Tells whether a port is open and its printer is there: for the parallel port also that "  \
        "the printer is powered, for USB that a matching printer is still attached.")              \
    ROW(Method, getEDS, 12, kRefusedInUpdate, "方法getEDS",                                        \
        (IN(U16, retLen,                                                                           \
            "the command number, 0 to 52, despite the parameter's name: its low 8 bits are sent, " \
            "and a number past 52 sends nothing",                                                  \
            (Range, 44, 44,                                                                        \
             "the exchange-table image: kept for getExchgTblInfo and answered with the list of "   \
             "its tables; modidx is not used (only the whole number 44 does this: 300 sends "      \
             "command 44 and answers in the form modidx asks)")),                                  \
         IN(U16, modidx, "the text form of the answer",                                            \
            (Is, kEdsFormDecimal, 0,                                                               \
             "decimal: a six-digit count (the byte count's high and low byte, three digits "       \
             "each), then three digits per byte, 000 to 255"),                                     \
            (Is, kEdsFormHex, 1, "hex: two upper-case digits per byte"),                           \
            (Range, 2, 65535, "plain text: one character per byte, up to the first zero byte")),   \
         OUT(String,                                                                               \
             "the answer as text; none when no port is open, the printer did not answer, its "     \
             "echo was wrong, the reply was empty or short, or an image of command 44 failed its " \
             "check")),                                                                            \
        "Sends a command that answers with data and gives the answer as text in the form modidx "  \
        "asks for. Command 44 instead loads the printer's exchange-table image into the control "  \
        "and gives the list of its tables.")                                                       \
    ROW(Method, getPrnInfo, 13, kNoFlags, "方法getPrnInfo",                                        \
        (OUT(String, "always an empty string")), "Does nothing: gives an empty string.")           \
    ROW(Method, setEDS, 16, kRefusedInUpdate, "方法setEDS",                                        \
        (IN(String, edsDat,                                                                        \
            "the block as decimal text, three digits per byte (000 to 255), with no separator "    \
            "and no count (getEDS's decimal form without its first six digits): a 24-byte header " \
            "(bytes 16 and 17 the data length, big-endian), then the data"),                       \
         IN(I32, datLng,                                                                           \
            "how many characters of edsDat to send: a multiple of 3 above 72 (the header and at "  \
            "least one data byte), at most 65535 and at most edsDat's length"),                    \
         OUT(U8, "the printer's verdict",                                                          \
             (Fail, kSetEdsNoVerdict, 0,                                                           \
              "nothing was sent (a bad text or count, no port), the send failed, or no verdict "   \
              "came"),                                                                             \
             (Fail, kSetEdsRefused, 1,                                                             \
              "the printer refused the block: it answered a byte other than 0x00"),                \
             (Ok, kSetEdsTaken, 2, "the printer took the block: it answered 0x00"))),              \
        "Writes a whole settings block to the printer (command 6, then the block), with the "      \
        "checksum in header bytes 18 and 19 computed afresh, and reports the printer's verdict.")  \
    ROW(Method, resetEDS, 17, kRefusedInUpdate, "方法resetEDS",                                    \
        (IN(I32, cmdIdx, "which reset, an index into the reset table",                             \
            (Range, 0, 0, "command 7 (1D 02 40)"), (Range, 1, 1, "command 18 (1D 02 60 01)"),      \
            (Range, 2, 2, "command 19 (1D 02 60 02)"), (Range, 3, 3, "command 20 (1D 02 61 00)"),  \
            (Range, 4, 4, "command 21 (1D 02 61 01)"), (Range, 5, 5, "command 8 (1D 02 41)"),      \
            (Range, 6, 6, "command 9 (1D 02 42)"),                                                 \
            (Range, -2147483648, -1, "none: nothing is sent and the result is 0"),                 \
            (Range, 7, 2147483647, "none: nothing is sent and the result is 0")),                  \
         OUT(U8, "the printer's verdict",                                                          \
             (Fail, kResetEdsNoVerdict, 0,                                                         \
              "nothing was sent (an index outside 0 to 6, no port), the send failed, or no "       \
              "verdict came"),                                                                     \
             (Fail, kResetEdsRefused, 1,                                                           \
              "the printer refused the reset: it answered a byte other than 0x00"),                \
             (Ok, kResetEdsDone, 2, "the printer carried out the reset: it answered 0x00"))),      \
        "Sends one of the seven reset commands of the settings block and reports the printer's "   \
        "verdict.")                                                                                \
    ROW(Method, updateVersion, 18, kTakesPath | kRefusedInUpdate, "方法updateVersion",             \
        (IN(String, path, "the firmware image file (.mot), sent byte for byte as it is stored"),   \
         OUT(U8, "whether the update started",                                                     \
             (Fail, kUpdateNotStarted, 0,                                                          \
              "not started: no port, the file cannot be read or is empty, the printer did not "    \
              "echo command 10, or the serial port refused 115200 baud (which closes it)"),        \
             (Ok, kUpdateStarted, 1, "started: follow it with updateState"))),                     \
        "Starts a firmware update from an image file: command 10 puts the printer into download "  \
        "mode, then a thread of the control's own sends the image and waits for the printer's "    \
        "verdict while updateState tells the progress. The update ends the connection: Connect "   \
        "again once it is over.")                                                                  \
    ROW(Get, updateState, 19, kNoFlags, "属性 updateState",                                        \
        (OUT(I16,                                                                                  \
             "the update's progress, or how it ended; without a verdict it keeps the last "        \
             "progress value",                                                                     \
             (Is, kUpdateStateStarted, 0,                                                          \
              "the download was started, nothing is sent yet (also the value before any update)"), \
             (Range, 1, 999, "parts per thousand of the image sent"),                              \
             (Is, kUpdateStateAllSent, 1000, "all of the image was sent; the verdict is awaited"), \
             (Fail, kUpdateStateIoError, -1, "the port failed while the image was sent"),          \
             (Ok, kUpdateStateSucceeded, -2, "the printer signalled success after the send"),      \
             (Fail, kUpdateStateRefused, -3, "the printer signalled failure after the send"))),    \
        "Reads the firmware update's progress and outcome.")                                       \
    ROW(Method, dotTest, 20, kRefusedInUpdate, "方法dotTest",                                      \
        (IN(String, datStr,                                                                        \
            "decimal triplets (three digits per byte): two parameter bytes, then entries as "      \
            "(index, value) pairs; an entry whose index is 250 or more is left out"),              \
         OUT(U8, "the printer's verdict",                                                          \
             (Fail, kDotTestFailed, 0,                                                             \
              "failed: nothing was sent (a bad text, no entry, no port), the frame did not go "    \
              "out whole, the printer answered 0x01, or no verdict came"),                         \
             (Ok, kDotTestPassed, 1, "passed: the printer answered 0x00"),                         \
             (Range, 2, 255, "the printer's own reply byte, as it came"))),                        \
        "Sends a dot frame that tests entries of the printer's dot table (1D 02 23 00, the two "   \
        "parameters, the entries, the end mark 0x80) and reports the printer's verdict.")          \
    ROW(Method, dotCheck, 21, kRefusedInUpdate, "方法dotCheck",                                    \
        (OUT(U8, "the printer's verdict",                                                          \
             (Fail, kDotCheckFailed, 0,                                                            \
              "failed: the printer answered 0x01, no verdict came, or no port is open"),           \
             (Ok, kDotCheckPassed, 1, "passed: the printer answered 0x00"),                        \
             (Range, 2, 255, "the printer's own reply byte, as it came"))),                        \
        "Runs the dot table check, command 11 (1D 01 22), and reports the printer's verdict as "   \
        "devTest does.")                                                                           \
    ROW(Method, dotSet, 22, kRefusedInUpdate, "方法dotSet",                                        \
        (IN(String, datVal,                                                                        \
            "decimal triplets (three digits per byte): one parameter byte, then entries as "       \
            "(index, value) pairs; an entry whose index is 250 or more is left out"),              \
         OUT(U8, "the printer's verdict",                                                          \
             (Fail, kDotSetFailed, 0,                                                              \
              "failed: nothing was sent (a bad text, no entry, no port), the frame did not go "    \
              "out whole, the printer answered 0x01, or no verdict came"),                         \
             (Ok, kDotSetDone, 1, "done: the printer answered 0x00"),                              \
             (Range, 2, 255, "the printer's own reply byte, as it came"))),                        \
        "Sends a dot frame that sets entries of the printer's dot table (1D 02 23 01, the "        \
        "parameter, a zero, the entries, the end mark 0x80) and reports the printer's verdict.")   \
    ROW(Method, FileSize, 28, kTakesPath, "属性 FileSize",                                         \
        (IN(String, path, "the file's name"),                                                      \
         OUT(U32, "the file's size in bytes (its low 32 bits)",                                    \
             (Range, 0, 0,                                                                         \
              "the file is empty, or cannot be opened (missing, in use, no right)"))),             \
        "Gives the size of a file; it talks to no printer. (A method, though the type library's "  \
        "help calls it a property.)")                                                              \
    ROW(Method, Export, 30, kOpensDialog, "方法Export",                                            \
        (IN(String, edsDat, "the text to save, such as the decimal text setEDS takes"),            \
         IN(I32, datLng,                                                                           \
            "how many characters of edsDat to save; a count below 0 or above edsDat's length "     \
            "saves nothing and gives 0"),                                                          \
         OUT(U8, "what came of it",                                                                \
             (Fail, kExportCancelled, 0,                                                           \
              "nothing was saved: the dialog was cancelled, or datLng did not fit edsDat and no "  \
              "dialog was shown"),                                                                 \
             (Fail, kExportNotWritten, 1, "a file was chosen but could not be written"),           \
             (Ok, kExportWritten, 2, "the file was written"))),                                    \
        "Asks for a settings file (.cfg) in a save dialog and writes the first datLng characters " \
        "of edsDat into it as UTF-16, replacing a file of that name; it talks to no printer.")     \
    ROW(Method, Import, 31, kOpensDialog, "方法Import",                                            \
        (OUT(String,                                                                               \
             "the file's content as UTF-16 text (an odd last byte is dropped); none when the "     \
             "dialog was cancelled or the file cannot be opened or read")),                        \
        "Asks for a settings file (.cfg) in an open dialog and gives its content, as Export "      \
        "wrote it; it talks to no printer.")                                                       \
    ROW(Method, GetDownLoadFile, 32, kOpensDialog, "方法GetDownLoadFile",                          \
        (OUT(String,                                                                               \
             "the chosen file's full path; none when the dialog was cancelled or the file cannot " \
             "be opened for reading")),                                                            \
        "Asks for a firmware image (.mot) in an open dialog and gives its path, for "              \
        "updateVersion; it talks to no printer.")                                                  \
    ROW(Method, restartDev, 33, kRefusedInUpdate, "方法restartDev",                                \
        (OUT(U8, "whether the restart command went out",                                           \
             (Fail, kRestartNotSent, 0, "not sent: no port, or the write failed"),                 \
             (Ok, kRestartSent, 1, "the restart command was sent"))),                              \
        "Tells the printer to restart (command 35, 1D 01 30) and ends the connection, whether "    \
        "the command went out or not: Connect again once the printer is back.")                    \
    ROW(Method, openLogFile, 34, kTakesPath, "方法openLogFile",                                    \
        (IN(String, path, "the log file's name; an existing file is emptied first")),              \
        "Opens the log file, in which every call, setting and byte exchanged is recorded with "    \
        "its time of day from now on. While a log is open, another path is only written into it "  \
        "as a record.")                                                                            \
    ROW(Method, saveLogFile, 35, kNoFlags, "方法saveLogFile", (),                                  \
        "Writes the log records collected in memory out to the log file.")                         \
    ROW(Method, closeLogfile, 36, kNoFlags, "方法closeLogfile", (),                                \
        "Closes the log file; records not yet written out by saveLogFile are dropped.")            \
    ROW(Method, getEDSVal, 37, kRefusedInUpdate, "方法getEDSVal",                                  \
        (IN(U16, cmdIdx,                                                                           \
            "the command number, 0 to 52: its low 8 bits are sent, and a number past 52 sends "    \
            "nothing"),                                                                            \
         OUT(Bytes,                                                                                \
             "the answer's bytes (over COM a VARIANT array of bytes); none, with status S_FALSE, " \
             "when no port is open, the printer did not answer, its echo was wrong, or the reply " \
             "was empty or short")),                                                               \
        "Sends a command that answers with data and gives the answer as bytes; writes the log "    \
        "record \"Get EDS Val\" first.")                                                           \
    ROW(Get, LPTMode, 38, kNoFlags, "属性 LPTMode",                                                \
        (OUT(U8, "the parallel mode", (Is, kLptModeNibble, 0, "nibble mode (the start value)"),    \
             (Is, kLptModeEcp, 1, "ECP mode"))),                                                   \
        "Reads the IEEE 1284 mode that a parallel Connect negotiates.")                            \
    ROW(Put, LPTMode, 38, kNoFlags, "属性 LPTMode",                                                \
        (IN(U8, newVal, "the parallel mode", (Range, 0, 0, "nibble mode"),                         \
            (Range, 1, 1, "ECP mode"), (Range, 2, 255, "nibble mode"))),                           \
        "Chooses the mode of the next parallel Connect, which reopens a port open in the other "   \
        "mode, and writes the log record \"Set ecp mode\" or \"Set nibble mode\".")                \
    ROW(Get, LPTPortIdx, 39, kNoFlags, "属性 LPTPortIdx", (OUT(U8, "the port index n")),           \
        "Reads the port index n: Connect opens COMn for portType 1 and LPTn for portType 2 (1 "    \
        "at start).")                                                                              \
    ROW(Put, LPTPortIdx, 39, kNoFlags, "属性 LPTPortIdx",                                          \
        (IN(U8, newVal,                                                                            \
            "the port index n, 0 to 255; not checked (a port that does not exist makes Connect "   \
            "give 0)")),                                                                           \
        "Sets the port index of the next serial or parallel Connect and writes the log record "    \
        "\"Set Port Index \" with the value.")                                                     \
    ROW(Get, exitRestart, 40, kNoFlags, "属性 exitRestart",                                        \
        (OUT(U8, "the flag", (Range, 0, 0, "clear (the start value)"), (Range, 1, 1, "set"))),     \
        "Reads a flag that the control only stores: nothing else reads it.")                       \
    ROW(Put, exitRestart, 40, kNoFlags, "属性 exitRestart",                                        \
        (IN(U8, newVal, "the flag", (Range, 0, 0, "clears it"), (Range, 1, 255, "sets it"))),      \
        "Sets or clears that stored flag; no log record.")                                         \
    ROW(Method, devTest, 41, kRefusedInUpdate, "方法devTest",                                      \
        (IN(U16, testIdx,                                                                          \
            "the command number, 0 to 52; a number past 52 sends nothing. Every command of the "   \
            "table is sent as it is, including those that change the settings block, start a "     \
            "firmware download or restart the printer"),                                           \
         OUT(U8, "the printer's verdict",                                                          \
             (Fail, kDevTestFailed, 0,                                                             \
              "failed: the printer answered 0x01, no verdict came, or nothing was sent (no port, " \
              "no such command)"),                                                                 \
             (Ok, kDevTestPassed, 1, "passed: the printer answered 0x00"),                         \
             (Range, 2, 255, "the printer's own reply byte, as it came"))),                        \
        "Sends one command of the command table, with no parameters, and reports the printer's "   \
        "one-byte verdict.")                                                                       \
    ROW(Get, baud, 42, kNoFlags, "属性 baud", (OUT(U32, "the rate in baud")),                      \
        "Reads the serial rate the next serial Connect opens the line at (9600 at start; 38400 "   \
        "after a Connect that succeeded on its second try).")                                      \
    ROW(Put, baud, 42, kNoFlags, "属性 baud",                                                      \
        (IN(U32, newVal,                                                                           \
            "the rate in baud; not checked (a rate the line refuses makes Connect give 0)")),      \
        "Sets the serial rate of the next serial Connect; no log record.")                         \
    ROW(Method, setMAC, 43, kRefusedInUpdate, "方法setMAC",                                        \
        (IN(String, datStr,                                                                        \
            "the records as hex text, back to back, each a 24-byte header (bytes 16 and 17 its "   \
            "data length L, big-endian) and then L data bytes: an even number of digits, more "    \
            "than 48 and at most 65535"),                                                          \
         IN(I32, p, "a byte for the printer: its low 8 bits go into the frame"),                   \
         OUT(U8, "the printer's verdict",                                                          \
             (Fail, kSetMacNoVerdict, 0,                                                           \
              "nothing was sent (a text too short or odd, no port), the frame did not go out "     \
              "whole, or no verdict came"),                                                        \
             (Fail, kSetMacRefused, 1,                                                             \
              "a record could not be read (nothing was sent), or the printer answered a byte "     \
              "other than 0x00"),                                                                  \
             (Ok, kSetMacTaken, 2, "the printer took the records: it answered 0x00"))),            \
        "Writes identity records, such as the printer's network hardware (MAC) address, in one "   \
        "frame (1D 02 62, p, the records' total length, the records), each record's checksum "     \
        "computed afresh, and reports the printer's verdict.")                                     \
    ROW(Get, initDevice, 44, kNoFlags, "属性 initDevice",                                          \
        (OUT(U8, "the flag",                                                                       \
             (Range, 0, 0,                                                                         \
              "clear: the printer is restarted after a successful update (the start "              \
              "value)"),                                                                           \
             (Range, 1, 1, "set: no restart after the update"))),                                  \
        "Reads whether a successful firmware update leaves out the printer's restart.")            \
    ROW(Put, initDevice, 44, kNoFlags, "属性 initDevice",                                          \
        (IN(U8, newVal, "the flag",                                                                \
            (Range, 0, 0, "clear: restart the printer after a successful update"),                 \
            (Range, 1, 255, "set: no restart after the update"))),                                 \
        "Chooses whether a successful firmware update restarts the printer and writes the log "    \
        "record \"initDevice \" with the value.")                                                  \
    ROW(Method, setDevVal, 45, kRefusedInUpdate, "方法setDevVal",                                  \
        (IN(U8, cmdIdx, "the command number, 0 to 52; a number past 52 sends nothing"),            \
         IN(String, dataStr,                                                                       \
            "the value as hex text, two digits per byte (a lone last digit is a byte of its "      \
            "own), 1 to 65535 bytes"),                                                             \
         OUT(U8, "the printer's verdict",                                                          \
             (Fail, kSetDevValFailed, 0,                                                           \
              "failed: nothing was sent (no value, no port, no such command), the printer "        \
              "answered 0x01, or no verdict came"),                                                \
             (Ok, kSetDevValDone, 1, "done: the printer answered 0x00"),                           \
             (Range, 2, 255, "the printer's own reply byte, as it came"))),                        \
        "Sends one device value: the command, a two-byte count, then the value's bytes; reports "  \
        "the printer's verdict.")                                                                  \
    ROW(Method, devTestEx, 46, kRefusedInUpdate, "方法devTestEx",                                  \
        (IN(U16, cmdIdx, "the command number, 0 to 52; a number past 52 sends nothing"),           \
         IN(String, testStr,                                                                       \
            "the test's parameters as hex text, sent straight after the command's bytes (up to "   \
            "a NUL)"),                                                                             \
         OUT(U8, "the printer's answer byte, as it came",                                          \
             (Ok, kDevTestExPassed, 0, "passed: the printer answered 0x00"),                       \
             (Fail, kDevTestExFailed, 1,                                                           \
              "failed: nothing was sent (no port, no such command), no answer came within 60 "     \
              "seconds, or the printer answered 0x01"),                                            \
             (Range, 2, 255, "the printer's own reply byte"))),                                    \
        "Sends a command followed by parameter bytes and waits, up to 60 seconds, for the "        \
        "printer's one-byte answer, which it gives as it came: 0x00 is success.")                  \
    ROW(Method, devTestEx4, 47, kRefusedInUpdate, "方法devTestEx4",                                \
        (IN(U16, cmdIdx, "the command number, 0 to 52; a number past 52 sends nothing"),           \
         IN(String, testStr,                                                                       \
            "the test's parameters as hex text, sent straight after the command's bytes (up to "   \
            "a NUL)"),                                                                             \
         OUT(U32, "the printer's four answer bytes as a big-endian number",                        \
             (Fail, kDevTestEx4NoAnswer, 0,                                                        \
              "no answer: nothing was sent, no whole answer came within 60 seconds, or the "       \
              "printer answered 00 00 00 00"),                                                     \
             (Range, 1, 4294967295, "the answer"))),                                               \
        "Sends a command followed by parameter bytes and waits, up to 60 seconds, for the "        \
        "printer's four-byte answer, which it gives as one number.")                               \
    ROW(Method, getExchgTblInfo, 48, kNoFlags, "方法getExchgTblInfo",                              \
        (IN(I16, emulType, "what to read",                                                         \
            (Is, kTablesList, -1,                                                                  \
             "the list of tables: each table's id and item count, four hex digits each, "          \
             "separated by ';' (0001;0003;0002;0000); itemIdx is not used"),                       \
            (Range, 0, 32767, "the table with this id (1 to 4 in images the control builds)")),    \
         IN(I16, itemIdx, "what to read of the table",                                             \
            (Is, kTablesData, -1, "the table's data as hex digits"),                               \
            (Range, 0, 32767,                                                                      \
             "item itemIdx of the table, counted from 0: ten hex fields separated by ';' (the "    \
             "key, an attribute, the value, then seven attributes)")),                             \
         OUT(String,                                                                               \
             "the text asked for; none when no image is held or the table, its data or the item "  \
             "does not exist")),                                                                   \
        "Reads the exchange-table image the control holds, as getEDS with command 44 loaded it "   \
        "or setExchgTblInfo built it: the list of its tables, one table's data, or one item.")     \
    ROW(Method, setExchgTblInfo, 49, kNoFlags, "方法setExchgTblInfo",                              \
        (IN(I16, emulType, "the step",                                                             \
            (Is, kTablesBegin, -1, "begin a new image; itemIdx and dataStr are not used"),         \
            (Range, 1, 4, "a step on the table of this emulation type; itemIdx says which"),       \
            (Is, kTablesWrite, -2, "finish the image and write it to the printer"),                \
            (Is, kTablesDelete, -3,                                                                \
             "tell the printer to delete its exchange tables; the image held stays")),             \
         IN(I16, itemIdx, "which table step, for emulType 1 to 4",                                 \
            (Is, kTablesAddTable, -1, "add a table for emulation type emulType"),                  \
            (Is, kTablesSetData, -2,                                                               \
             "set the data of the table added last: dataStr, hex, at most 254 bytes"),             \
            (Is, kTablesAddItem, -3,                                                               \
             "add an item to the table added last: dataStr is its item text, and its key must "    \
             "sort after the previous item's")),                                                   \
         IN(String, dataStr,                                                                       \
            "the table data or the item text (ten hex fields separated by ';'), for itemIdx -2 "   \
            "and -3"),                                                                             \
         OUT(U8, "how the step went",                                                              \
             (Fail, kTablesNoVerdict, 0,                                                           \
              "no verdict: the write or delete went out whole, but the printer did not answer (a " \
              "build step never gives 0)"),                                                        \
             (Fail, kTablesRefused, 1,                                                             \
              "refused: the build step was refused, the write or delete could not be sent (no "    \
              "image being built, no port, a short write), or the printer answered a byte other "  \
              "than 0x00"),                                                                        \
             (Ok, kTablesDone, 2,                                                                  \
              "done: the build step was taken, or the printer took the write or delete (it "       \
              "answered 0x00)"))),                                                                 \
        "Builds an exchange-table image step by step, sending nothing: begin, then for each "      \
        "table add it, set its data and add its items in ascending key order. Then writes the "    \
        "finished image to the printer, or tells the printer to delete its exchange tables. A "    \
        "build and its write: (-1, 0, \"\"), (1, -1, \"\"), (1, -2, \"0102\"), (1, -3, "           \
        "\"41;01;4243;00;0000;0000;00;00;0000;00\"), (-2, 0, \"\").")                              \
    ROW(Get, ioMode, 50, kNoFlags, "属性 ioMode",                                                  \
        (OUT(                                                                                      \
            U8, "the I/O mode",                                                                    \
            (Is, kIoModeThreaded, 0,                                                               \
             "threaded: a reader and a writer thread move the bytes through rings"),               \
            (Is, kIoModeDirect, 1,                                                                 \
             "direct: each read and write is a device transfer on the caller's thread (the start " \
             "value)"))),                                                                          \
        "Reads the I/O mode in which Connect opens ports.")                                        \
    ROW(Put, ioMode, 50, kNoFlags, "属性 ioMode",                                                  \
        (IN(U8, newVal, "the I/O mode", (Range, 0, 0, "threaded"), (Range, 1, 255, "direct"))),    \
        "Chooses the I/O mode of the ports the next Connect opens; no log record.")

#define PRNCTRL_MEMBER_FUNCTION(kind, name) PRNCTRL_MEMBER_FUNCTION_##kind(name)
#define PRNCTRL_MEMBER_FUNCTION_Method(name) name
#define PRNCTRL_MEMBER_FUNCTION_Get(name) get_##name
#define PRNCTRL_MEMBER_FUNCTION_Put(name) put_##name

// A row's C++ function on CPrnCtrl and on the COM object: the name for a method, get_name and
// put_name for a property's halves.

#define PRNCTRL_MEMBER_IN(type, name, ...) (In, type, name)
#define PRNCTRL_MEMBER_OUT(type, ...) (Out, type, pVal)

// F(role, type, name) for each piece of a row's (pieces): separated by commas (LIST), or one after
// the other (SEQ). A row has at most four pieces. With pieces of more elements, F takes them all.
#define PRNCTRL_MEMBER_LIST(F, pieces) PRNCTRL_MEMBER_LIST_X(F, PRNCTRL_MEMBER_UNWRAP pieces)
#define PRNCTRL_MEMBER_SEQ(F, pieces) PRNCTRL_MEMBER_SEQ_X(F, PRNCTRL_MEMBER_UNWRAP pieces)

#define PRNCTRL_MEMBER_UNWRAP(...) __VA_ARGS__
#define PRNCTRL_MEMBER_LIST_X(F, ...) PRNCTRL_MEMBER_LIST_Y(F, __VA_ARGS__)
#define PRNCTRL_MEMBER_SEQ_X(F, ...) PRNCTRL_MEMBER_SEQ_Y(F, __VA_ARGS__)
#define PRNCTRL_MEMBER_PICK(_1, _2, _3, _4, NAME, ...) NAME
#define PRNCTRL_MEMBER_LIST_Y(F, ...)                                                       \
    __VA_OPT__(PRNCTRL_MEMBER_PICK(__VA_ARGS__, PRNCTRL_MEMBER_LIST4, PRNCTRL_MEMBER_LIST3, \
                                   PRNCTRL_MEMBER_LIST2, PRNCTRL_MEMBER_LIST1)(F, __VA_ARGS__))
#define PRNCTRL_MEMBER_SEQ_Y(F, ...)                                                      \
    __VA_OPT__(PRNCTRL_MEMBER_PICK(__VA_ARGS__, PRNCTRL_MEMBER_SEQ4, PRNCTRL_MEMBER_SEQ3, \
                                   PRNCTRL_MEMBER_SEQ2, PRNCTRL_MEMBER_SEQ1)(F, __VA_ARGS__))
#define PRNCTRL_MEMBER_LIST1(F, a) F a
#define PRNCTRL_MEMBER_LIST2(F, a, b) F a, F b
#define PRNCTRL_MEMBER_LIST3(F, a, b, c) F a, F b, F c
#define PRNCTRL_MEMBER_LIST4(F, a, b, c, d) F a, F b, F c, F d
#define PRNCTRL_MEMBER_SEQ1(F, a) F a
#define PRNCTRL_MEMBER_SEQ2(F, a, b) F a F b
#define PRNCTRL_MEMBER_SEQ3(F, a, b, c) F a F b F c
#define PRNCTRL_MEMBER_SEQ4(F, a, b, c, d) F a F b F c F d
