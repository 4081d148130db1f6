#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace prnctrl::cli {

// The most prnctl reads of any one input it takes whole (a script, a settings text, a tables
// file, identity records): far more than any of them holds, and little enough to hold in memory.
constexpr size_t kMaxInputBytes = 16 * 1024 * 1024;

// What became of reading an input whole.
struct InputText {
    std::string text;
    // Why it was not read ("is a directory", "is not a regular file", "is larger than 16 MiB",
    // "stopped by a signal", the system's reason); empty when text holds it.
    std::string problem;
    // Whether there was a file to look at: false for a path that names nothing or cannot be
    // opened at all (problem holds the system's reason then).
    bool opened = false;
};

// Reads the file at path whole: a regular file, or a pipe that a program writes into (a shell's
// <(...)), never anything that may not end (a device, a FIFO with a name, a folder). The file
// is opened without waiting and looked at as opened, so that nothing else takes its place
// between the look and the read. A wait for a pipe's writer ends with a stop signal.
InputText ReadInputFile(const std::string& path, size_t limit = kMaxInputBytes);

// Opens the file at path as ReadInputFile does and tells what ReadInputFile would refuse it for,
// without reading it: for a file that the control reads itself.
InputText LookAtInputFile(const std::string& path);

// Reads standard input (in, for "-") whole, whatever it is; a wait for more ends with a stop
// signal. in is read through the process's input descriptor when it is std::cin, otherwise as
// the stream it is.
InputText ReadStandardInput(std::istream& in, size_t limit = kMaxInputBytes);

// "16 MiB".
std::string SizeText(size_t bytes);

// Opens the file at path for writing as prnctl writes its outputs (the log, eds read -o): not
// through a final symbolic link (its target would be emptied), only a regular file or a
// character device (a FIFO would block the open or the writes), never one of the files avoid
// names, and emptied only once it passed these checks. Null with the reason in error
// ("it is a symbolic link").
std::unique_ptr<IExaminedFile> OpenOutputFile(const std::u16string& path,
                                              const FileIdentity& script, const FileIdentity& image,
                                              std::string& error,
                                              const std::shared_ptr<std::string>& writeErrors);

}  // namespace prnctrl::cli
