#pragma once

// The members of IPrnCtrl in interface (vtable) order, one row each: a method, or one half of a
// property. Every front end expands this list: the constexpr table of members/member_table.h, the
// COM adapters, and prnctl's member table, which the bridge calls through.
//
//   ROW(kind, name, dispid, flags, help, (pieces))
//
// kind is Method, Get or Put; flags are Flag names joined with |, or kNoFlags; help is the type
// library's help string (UTF-8); pieces are the parameters in order: IN(type, name) for an input
// and OUT(type) for the [out, retval] result, which comes last. The types are Type names
// (members/member_table.h). The names are the type library's, letter for letter.
//
// Expand the list with PRNCTRL_MEMBERS(ROW, PRNCTRL_MEMBER_IN, PRNCTRL_MEMBER_OUT): each piece
// becomes a tuple (In, type, name) or (Out, type, pVal), which PRNCTRL_MEMBER_LIST and
// PRNCTRL_MEMBER_SEQ hand to a macro of the expansion's own.
#define PRNCTRL_MEMBERS(ROW, IN, OUT)                                                            \
    ROW(Get, Port, 1, kNoFlags, "属性 Port", (OUT(U32)))                                         \
    ROW(Put, Port, 1, kNoFlags, "属性 Port", (IN(U32, newVal)))                                  \
    ROW(Get, Timeout, 2, kNoFlags, "属性 Timeout", (OUT(U32)))                                   \
    ROW(Put, Timeout, 2, kNoFlags, "属性 Timeout", (IN(U32, newVal)))                            \
    ROW(Method, Connect, 5, kRefusedInUpdate, "方法Connect", (IN(U32, portType), OUT(U8)))       \
    ROW(Method, Disconnect, 6, kNoFlags, "方法Disconnect", (OUT(U8)))                            \
    ROW(Get, PID, 7, kNoFlags, "属性 PID", (OUT(U16)))                                           \
    ROW(Put, PID, 7, kRefusedInUpdate, "属性 PID", (IN(U16, newVal)))                            \
    ROW(Get, VID, 8, kNoFlags, "属性 VID", (OUT(U16)))                                           \
    ROW(Put, VID, 8, kRefusedInUpdate, "属性 VID", (IN(U16, newVal)))                            \
    ROW(Get, isConnected, 10, kNoFlags, "属性 isConnected", (OUT(U8)))                           \
    ROW(Method, getEDS, 12, kRefusedInUpdate, "方法getEDS",                                      \
        (IN(U16, retLen), IN(U16, modidx), OUT(String)))                                         \
    ROW(Method, getPrnInfo, 13, kNoFlags, "方法getPrnInfo", (OUT(String)))                       \
    ROW(Method, setEDS, 16, kRefusedInUpdate, "方法setEDS",                                      \
        (IN(String, edsDat), IN(I32, datLng), OUT(U8)))                                          \
    ROW(Method, resetEDS, 17, kRefusedInUpdate, "方法resetEDS", (IN(I32, cmdIdx), OUT(U8)))      \
    ROW(Method, updateVersion, 18, kTakesPath | kRefusedInUpdate, "方法updateVersion",           \
        (IN(String, path), OUT(U8)))                                                             \
    ROW(Get, updateState, 19, kNoFlags, "属性 updateState", (OUT(I16)))                          \
    ROW(Method, dotTest, 20, kRefusedInUpdate, "方法dotTest", (IN(String, datStr), OUT(U8)))     \
    ROW(Method, dotCheck, 21, kRefusedInUpdate, "方法dotCheck", (OUT(U8)))                       \
    ROW(Method, dotSet, 22, kRefusedInUpdate, "方法dotSet", (IN(String, datVal), OUT(U8)))       \
    ROW(Method, FileSize, 28, kTakesPath, "属性 FileSize", (IN(String, path), OUT(U32)))         \
    ROW(Method, Export, 30, kOpensDialog, "方法Export",                                          \
        (IN(String, edsDat), IN(I32, datLng), OUT(U8)))                                          \
    ROW(Method, Import, 31, kOpensDialog, "方法Import", (OUT(String)))                           \
    ROW(Method, GetDownLoadFile, 32, kOpensDialog, "方法GetDownLoadFile", (OUT(String)))         \
    ROW(Method, restartDev, 33, kRefusedInUpdate, "方法restartDev", (OUT(U8)))                   \
    ROW(Method, openLogFile, 34, kTakesPath, "方法openLogFile", (IN(String, path)))              \
    ROW(Method, saveLogFile, 35, kNoFlags, "方法saveLogFile", ())                                \
    ROW(Method, closeLogfile, 36, kNoFlags, "方法closeLogfile", ())                              \
    ROW(Method, getEDSVal, 37, kRefusedInUpdate, "方法getEDSVal", (IN(U16, cmdIdx), OUT(Bytes))) \
    ROW(Get, LPTMode, 38, kNoFlags, "属性 LPTMode", (OUT(U8)))                                   \
    ROW(Put, LPTMode, 38, kNoFlags, "属性 LPTMode", (IN(U8, newVal)))                            \
    ROW(Get, LPTPortIdx, 39, kNoFlags, "属性 LPTPortIdx", (OUT(U8)))                             \
    ROW(Put, LPTPortIdx, 39, kNoFlags, "属性 LPTPortIdx", (IN(U8, newVal)))                      \
    ROW(Get, exitRestart, 40, kNoFlags, "属性 exitRestart", (OUT(U8)))                           \
    ROW(Put, exitRestart, 40, kNoFlags, "属性 exitRestart", (IN(U8, newVal)))                    \
    ROW(Method, devTest, 41, kRefusedInUpdate, "方法devTest", (IN(U16, testIdx), OUT(U8)))       \
    ROW(Get, baud, 42, kNoFlags, "属性 baud", (OUT(U32)))                                        \
    ROW(Put, baud, 42, kNoFlags, "属性 baud", (IN(U32, newVal)))                                 \
    ROW(Method, setMAC, 43, kRefusedInUpdate, "方法setMAC",                                      \
        (IN(String, datStr), IN(I32, p), OUT(U8)))                                               \
    ROW(Get, initDevice, 44, kNoFlags, "属性 initDevice", (OUT(U8)))                             \
    ROW(Put, initDevice, 44, kNoFlags, "属性 initDevice", (IN(U8, newVal)))                      \
    ROW(Method, setDevVal, 45, kRefusedInUpdate, "方法setDevVal",                                \
        (IN(U8, cmdIdx), IN(String, dataStr), OUT(U8)))                                          \
    ROW(Method, devTestEx, 46, kRefusedInUpdate, "方法devTestEx",                                \
        (IN(U16, cmdIdx), IN(String, testStr), OUT(U8)))                                         \
    ROW(Method, devTestEx4, 47, kRefusedInUpdate, "方法devTestEx4",                              \
        (IN(U16, cmdIdx), IN(String, testStr), OUT(U32)))                                        \
    ROW(Method, getExchgTblInfo, 48, kNoFlags, "方法getExchgTblInfo",                            \
        (IN(I16, emulType), IN(I16, itemIdx), OUT(String)))                                      \
    ROW(Method, setExchgTblInfo, 49, kNoFlags, "方法setExchgTblInfo",                            \
        (IN(I16, emulType), IN(I16, itemIdx), IN(String, dataStr), OUT(U8)))                     \
    ROW(Get, ioMode, 50, kNoFlags, "属性 ioMode", (OUT(U8)))                                     \
    ROW(Put, ioMode, 50, kNoFlags, "属性 ioMode", (IN(U8, newVal)))

#define PRNCTRL_MEMBER_FUNCTION(kind, name) PRNCTRL_MEMBER_FUNCTION_##kind(name)
#define PRNCTRL_MEMBER_FUNCTION_Method(name) name
#define PRNCTRL_MEMBER_FUNCTION_Get(name) get_##name
#define PRNCTRL_MEMBER_FUNCTION_Put(name) put_##name

// A row's C++ function on CPrnCtrl and on the COM object: the name for a method, get_name and
// put_name for a property's halves.

#define PRNCTRL_MEMBER_IN(type, name) (In, type, name)
#define PRNCTRL_MEMBER_OUT(type) (Out, type, pVal)

// F(role, type, name) for each piece of a row's (pieces): separated by commas (LIST), or one after
// the other (SEQ). A row has at most four pieces.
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
