// The paths Windows takes for devices: a log or a file opened by such a name would reach the
// device (a printer's line, the console), wherever it stands and however it is spelled.
#include "platform/device_names.h"

#include <gtest/gtest.h>

#include <string>

namespace prnctrl {
namespace {

struct NameCase {
    const char16_t* path;
    bool device;
};

class DeviceNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceNameTest, TellsDevicesFromFiles) {
    EXPECT_EQ(IsWindowsDeviceName(GetParam().path), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceNameTest,
    ::testing::Values(
        // The reserved names, in any case, with an extension, a colon or blanks, in any folder.
        NameCase{u"COM1", true}, NameCase{u"com9", true}, NameCase{u"LPT1", true},
        NameCase{u"lpt9.log", true}, NameCase{u"CON", true}, NameCase{u"nul", true},
        NameCase{u"Aux.txt", true}, NameCase{u"PRN", true}, NameCase{u"COM1:", true},
        NameCase{u"COM1 ", true}, NameCase{u"COM1 .log", true}, NameCase{u"COM1.tar.gz", true},
        NameCase{u"C:\\logs\\COM1.log", true}, NameCase{u"logs/nul", true},
        NameCase{u"C:NUL", true}, NameCase{u"COM0", true}, NameCase{u"COM\u00B9", true},
        NameCase{u"CONIN$", true}, NameCase{u"conout$", true},
        // The device namespace, but a drive's or a network share's files.
        NameCase{u"\\\\.\\COM1", true}, NameCase{u"\\\\.\\COM10", true},
        NameCase{u"\\\\?\\LPT2", true}, NameCase{u"\\\\.\\pipe\\x", true},
        NameCase{u"//./COM1", true}, NameCase{u"\\\\.\\C:\\prnctrl.log", false},
        NameCase{u"\\\\?\\C:\\logs\\prnctrl.log", false},
        NameCase{u"\\\\?\\UNC\\server\\share\\a.log", false},
        // Files whose names only look alike.
        NameCase{u"COM10", false}, NameCase{u"COM1x.log", false}, NameCase{u"xCOM1", false},
        NameCase{u"console.log", false}, NameCase{u"nullable.txt", false},
        NameCase{u"C:\\COM1\\prnctrl.log", false}, NameCase{u"LPT", false},
        NameCase{u"prnctrl.log", false}, NameCase{u"", false}));

}  // namespace
}  // namespace prnctrl
