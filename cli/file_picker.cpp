/*
 * Answers file dialogs from a fixed list of paths or from lines typed by a person, and cancels
 * them when it has neither. Show chooses the source: a list entry gets one try, while a typed line
 * is asked for again until one is accepted, left empty or the input ends. Both sources pass
 * through Accept, which makes the path absolute, lets FinishDialogPath complete it and applies the
 * request's must-exist flags. Reasons for a refusal go to err; the caller sees only nullopt.
 */
#include "cli/file_picker.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>

#include "cli/stop_signals.h"
#include "platform/system.h"
#include "platform/utf.h"

namespace prnctrl::cli {

namespace {

namespace fs = std::filesystem;

// Far longer than any path a dialog takes.
constexpr size_t kMaxAnswerBytes = 64 * 1024;

std::string Hint(const FileDialogRequest& request) {
    return std::string(request.kind == FileDialogKind::Save ? "file to save as ("
                                                            : "file to open (") +
           Utf16ToUtf8(request.filterName) + ")";
}

}  // namespace

// picking_ is computed from the member picks_, since the parameter has been moved from by then.
// This relies on picks_ being declared before picking_ in the class.
FilePicker::FilePicker(std::vector<std::string> picks, std::istream& in, std::ostream& err,
                       bool ask)
    : picks_(std::move(picks)), picking_(!picks_.empty()), in_(in), err_(err), ask_(ask) {}

std::optional<std::u16string> FilePicker::Show(const FileDialogRequest& request) {
    if (picking_) {
        // A list that has run out keeps cancelling; it does not fall through to asking, even when
        // ask_ is set.
        if (next_ >= picks_.size()) {
            if (!toldCancelled_) {
                err_ << "prnctl: no --pick left for the " << Hint(request)
                     << ": the dialog is cancelled\n";
                toldCancelled_ = true;
            }
            return std::nullopt;
        }
        // The index moves on before the path is checked, so a refused pick is used up: with picks
        // A and B and A refused, this dialog is cancelled and the next one gets B.
        const std::string& pick = picks_[next_++];
        if (pick.empty()) return std::nullopt;
        return Accept(request, pick);
    }
    if (ask_) return Ask(request);
    if (!toldCancelled_) {
        err_ << "prnctl: no terminal to ask for a file: file dialogs are cancelled "
                "(--pick PATH answers them)\n";
        toldCancelled_ = true;
    }
    return std::nullopt;
}

std::optional<std::u16string> FilePicker::Ask(const FileDialogRequest& request) {
    for (;;) {
        err_ << "prnctl: " << Hint(request) << ", empty to cancel: " << std::flush;
        std::string line;
        if (!ReadAnswer(line)) {
            // The cursor still stands behind the prompt, so the line is ended before anything else
            // is printed.
            err_ << "\n";
            return std::nullopt;
        }
        // Reading a line takes off only the newline. Without this, input with CRLF endings would
        // leave "\r" for an empty answer, which would be tried as a path instead of cancelling.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) return std::nullopt;
        if (std::optional<std::u16string> path = Accept(request, line)) return path;
    }
}

bool FilePicker::ReadAnswer(std::string& line) {
    if (&in_ != &std::cin) return static_cast<bool>(std::getline(in_, line));
    // The process's input, through its descriptor: a stop signal ends the wait for the answer.
    SystemFileSystem files;
    FileKind kind = FileKind::Other;
    std::string error;
    std::unique_ptr<IExaminedFile> input = files.StandardInput(kind, error);
    bool eof = false;
    // Only a finished read with eof unset counts as an answer. Any other outcome is false, which
    // Ask turns into a cancelled dialog.
    return input &&
           input->ReadLine(kMaxAnswerBytes, &RunStopLatch(), line, eof) == InputRead::Done && !eof;
}

std::optional<std::u16string> FilePicker::Accept(const FileDialogRequest& request,
                                                 const std::string& typed) {
    std::error_code error;
    // Going through char8_t makes the path read the bytes as UTF-8 on every platform, not in the
    // native narrow encoding.
    const fs::path full = fs::absolute(fs::path(std::u8string(typed.begin(), typed.end())), error);
    if (error) {
        err_ << "prnctl: " << typed << ": " << error.message() << "\n";
        return std::nullopt;
    }
    const std::u8string text = full.u8string();
    std::optional<std::u16string> path =
        FinishDialogPath(request, Utf8ToUtf16(std::string(text.begin(), text.end())));
    if (!path) {
        err_ << "prnctl: " << typed << ": a path must be shorter than " << kFileDialogPathUnits
             << " characters\n";
        return std::nullopt;
    }
    // The existence checks look at the finished path that is returned, not at the typed text.
    const fs::path chosen(*path);
    if ((request.flags & kOfnPathMustExist) != 0 &&
        !fs::is_directory(chosen.parent_path(), error)) {
        err_ << "prnctl: " << typed << ": no such folder\n";
        return std::nullopt;
    }
    // A save dialog may name a new file, so this flag is applied to open dialogs only. With the
    // error argument a failed lookup gives false instead of throwing, and so counts as no such
    // file.
    if ((request.flags & kOfnFileMustExist) != 0 && request.kind == FileDialogKind::Open &&
        !fs::exists(chosen, error)) {
        err_ << "prnctl: " << typed << ": no such file\n";
        return std::nullopt;
    }
    return path;
}

}  // namespace prnctrl::cli
