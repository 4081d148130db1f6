/*
 * Checks what FinishDialogPath makes of a path chosen in a dialog: saving adds the default
 * extension to a name without one, opening keeps the path as typed, and an empty or too long path
 * gives nullopt.
 */
#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace prnctrl {
namespace {

TEST(FinishDialogPathTest, DefaultExtensionAndPathBuffer) {
    const FileDialogRequest save{FileDialogKind::Save, u"cfg(*.cfg)", u"*.cfg", u"cfg", 0x1C00};
    const FileDialogRequest open{FileDialogKind::Open, u"cfg(*.cfg)", u"*.cfg", u"", 0x1800};
    const FileDialogRequest openWithExtension{FileDialogKind::Open, u"cfg(*.cfg)", u"*.cfg", u"cfg",
                                              0x1800};
    const std::u16string longest(259, u'a');
    struct Case {
        const char* what;
        const FileDialogRequest& request;
        std::u16string path;
        std::optional<std::u16string> expected;
    };
    // A dot counts as the start of an extension only in the last part of the path and with no
    // blank after it; a dot at the very end counts too. The length is judged after the extension
    // is added: 256 units and the four of .cfg make 260, one too many.
    const Case cases[] = {
        {"saved name without extension", save, u"/home/u/printer", u"/home/u/printer.cfg"},
        {"saved name with another one", save, u"/home/u/printer.txt", u"/home/u/printer.txt"},
        {"a dot in a folder only", save, u"/home/u.d/printer", u"/home/u.d/printer.cfg"},
        {"a dot before a blank", save, u"C:\\u\\v1.2 final", u"C:\\u\\v1.2 final.cfg"},
        {"a trailing dot", save, u"/home/u/printer.", u"/home/u/printer."},
        {"opened name as typed", open, u"/home/u/printer", u"/home/u/printer"},
        {"opened name, extension given", openWithExtension, u"/home/u/printer", u"/home/u/printer"},
        {"259 units fit", open, longest, longest},
        {"260 do not", open, longest + u"a", std::nullopt},
        {"the extension makes it too long", save, std::u16string(256, u'a'), std::nullopt},
        {"nothing chosen", open, u"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FinishDialogPath(c.request, c.path), c.expected);
    }
}

}  // namespace
}  // namespace prnctrl
