#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_dialog.h"

namespace prnctrl::cli {

// prnctl's answers to the control's file dialogs. The paths of --pick answer the dialogs of a
// run in order (an empty one cancels its dialog). Without them, on a terminal, the path is asked
// for on err, with the dialog's filter as a hint, and read from in (an empty line cancels);
// otherwise the dialog is cancelled, and that is said once. A stop signal ends the wait for an
// answer and cancels the dialog. A path that an open dialog requires
// to exist and that does not is refused as the dialog would refuse it: asked again on the
// terminal, cancelled for a --pick.
class FilePicker final : public IFileDialogs {
public:
    // in is read only when ask is set.
    FilePicker(std::vector<std::string> picks, std::istream& in, std::ostream& err, bool ask);

    std::optional<std::u16string> Show(const FileDialogRequest& request) override;

    // Whether the dialogs are answered from --pick (instead of the system's dialogs).
    bool Picking() const { return picking_; }

private:
    // The full path that the dialog would give for a typed one, or nullopt with the reason on
    // err.
    std::optional<std::u16string> Accept(const FileDialogRequest& request,
                                         const std::string& typed);
    std::optional<std::u16string> Ask(const FileDialogRequest& request);
    // One line of in; false at its end, or when a stop signal came while it waited.
    bool ReadAnswer(std::string& line);

    std::vector<std::string> picks_;
    size_t next_ = 0;
    bool picking_;
    std::istream& in_;
    std::ostream& err_;
    bool ask_;
    bool toldCancelled_ = false;
};

}  // namespace prnctrl::cli
