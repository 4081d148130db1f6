/*
 * Reads whole inputs into memory under a size limit and opens output files after checking what
 * they are. Input paths go through OpenInput, which refuses by kind before anything is read; the
 * reads then end in an InputText whose empty problem means success. Reads through an examined file
 * are given the run's stop latch, so a signal can end them. For output the order matters: the file
 * is opened, examined and compared with the files it must not be, and only then prepared for
 * writing.
 */
#include "cli/input_files.h"

#include <iostream>

#include "cli/stop_signals.h"
#include "platform/system.h"
#include "platform/utf.h"

namespace prnctrl::cli {

namespace {

constexpr size_t kStreamChunk = 64 * 1024;

// Turns the outcome of a read into the text for InputText::problem, where an empty string stands
// for success.
std::string Problem(InputRead how, const std::string& error, size_t limit) {
    switch (how) {
        case InputRead::Done:
            return "";
        case InputRead::TooLarge:
            return "is larger than " + SizeText(limit);
        case InputRead::Stopped:
            return "stopped by a signal";
        case InputRead::Failed:
            return error.empty() ? "a read failed" : error;
    }
    return error;
}

}  // namespace

// Uses the largest unit that divides the size exactly, so nothing is rounded: 16777216 gives "16
// MiB", 65536 gives "64 KiB" and 1536 stays "1536 bytes".
std::string SizeText(size_t bytes) {
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

namespace {

// Opens and looks at the file; null with the reason in result.problem when it is refused.
std::unique_ptr<IExaminedFile> OpenInput(const std::string& path, InputText& result) {
    SystemFileSystem files;
    FileKind kind = FileKind::Other;
    std::string error;
    std::unique_ptr<IExaminedFile> file =
        files.OpenExamined(Utf8ToUtf16(path), FileAccess::Read, kind, error);
    if (!file) {
        // A directory counts as opened although there is no handle for it: the path did name
        // something, and callers can tell that from a path that names nothing.
        result.opened = kind == FileKind::Directory;
        result.problem = kind == FileKind::Directory ? "is a directory" : error;
        return nullptr;
    }
    result.opened = true;
    switch (kind) {
        case FileKind::Regular:
        case FileKind::Pipe:
            return file;
        case FileKind::Directory:
            result.problem = "is a directory";
            return nullptr;
        default:
            result.problem = "is not a regular file";
            return nullptr;
    }
}

}  // namespace

// The handle is dropped at once and only the verdict is kept. Since nothing is read, text stays
// empty and neither a file over the size limit nor a failing read shows up here.
InputText LookAtInputFile(const std::string& path) {
    InputText result;
    OpenInput(path, result);
    return result;
}

InputText ReadInputFile(const std::string& path, size_t limit) {
    InputText result;
    std::unique_ptr<IExaminedFile> file = OpenInput(path, result);
    if (!file) return result;
    std::string error;
    // Problem takes error by reference, so it sees what ReadAll wrote there whichever argument is
    // evaluated first.
    result.problem =
        Problem(file->ReadAll(limit, &RunStopLatch(), result.text, error), error, limit);
    return result;
}

InputText ReadStandardInput(std::istream& in, size_t limit) {
    InputText result;
    // good() is also false for a stream that already hit its end or failed, so such a stream is
    // reported as closed too.
    if (!in.good()) {
        result.problem = "it is closed";
        return result;
    }
    result.opened = true;
    if (&in == &std::cin) {
        SystemFileSystem files;
        FileKind kind = FileKind::Other;
        std::string error;
        std::unique_ptr<IExaminedFile> file = files.StandardInput(kind, error);
        if (!file) {
            result.problem = error;
            return result;
        }
        result.problem =
            Problem(file->ReadAll(limit, &RunStopLatch(), result.text, error), error, limit);
        return result;
    }
    // A stream of the caller's own (a test's): read as it is, within the limit.
    char chunk[kStreamChunk];
    // A short last chunk makes read fail although it delivered bytes, hence the gcount test. With
    // 100000 bytes the first pass takes 65536, the second gets 34464 with eof set, appends them
    // and leaves the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        const auto n = static_cast<size_t>(in.gcount());
        // Tested before appending, so text never grows past the limit; an input of exactly limit
        // bytes is accepted.
        if (result.text.size() + n > limit) {
            result.text.clear();
            result.problem = "is larger than " + SizeText(limit);
            return result;
        }
        result.text.append(chunk, n);
        if (in.eof()) break;
    }
    // The end of input sets eof and fail but not bad, so only a real stream error discards what
    // was read.
    if (in.bad()) {
        result.text.clear();
        result.problem = "a read failed";
    }
    return result;
}

std::unique_ptr<IExaminedFile> OpenOutputFile(const std::u16string& path,
                                              const FileIdentity& script, const FileIdentity& image,
                                              std::string& error,
                                              const std::shared_ptr<std::string>& writeErrors) {
    error.clear();
    if (path.empty()) {
        error = "the name is empty";
        return nullptr;
    }
    SystemFileSystem files;
    FileKind kind = FileKind::Other;
    std::string opened;
    // Not emptied yet: the checks come first.
    std::unique_ptr<IExaminedFile> file = files.OpenExamined(path, FileAccess::Write, kind, opened);
    if (!file) {
        // A failed open still tells through kind what stood at the path, which allows a clearer
        // reason than the system's own.
        error = kind == FileKind::SymbolicLink ? "it is a symbolic link"
                : kind == FileKind::NoReader
                    ? "it is not a regular file or a character device (a FIFO no one reads?)"
                    : opened;
        return nullptr;
    }
    // These tests look at the file that was opened, not at its name, so the script or image is
    // recognised under another name as well. Prepare comes last in the chain: a file refused by an
    // earlier test is never prepared.
    if (kind == FileKind::ReparsePoint) {
        error = "it is a symbolic link or another reparse point";
    } else if (kind != FileKind::Regular && kind != FileKind::CharacterDevice) {
        error = "it is not a regular file or a character device";
    } else if (SameFile(file->Identity(), script)) {
        error = "it is the script being run";
    } else if (SameFile(file->Identity(), image)) {
        error = "it is the firmware image being sent";
    } else if (!file->Prepare(writeErrors, opened)) {
        error = opened;
    }
    if (!error.empty()) return nullptr;
    return file;
}

}  // namespace prnctrl::cli
