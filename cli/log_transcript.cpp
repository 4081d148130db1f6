// Reading a log file into its transcript, once or as it grows.
#include "cli/log_transcript.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "cli/input_files.h"
#include "platform/system.h"
#include "platform/utf.h"

namespace prnctrl::cli {

namespace {

// The log file at path, opened for reading as prnctl's inputs are: a regular file only. Null with
// the reason in look.
std::unique_ptr<IExaminedFile> OpenLogForReading(const std::string& path, InputText& look) {
    SystemFileSystem files;
    FileKind kind = FileKind::Other;
    std::string error;
    std::unique_ptr<IExaminedFile> file =
        files.OpenExamined(Utf8ToUtf16(path), FileAccess::Read, kind, error);
    look.opened = file != nullptr || kind == FileKind::Directory;
    if (kind == FileKind::Directory) {
        look.problem = "is a directory";
        return nullptr;
    }
    if (!file) {
        look.problem = error;
        return nullptr;
    }
    if (kind != FileKind::Regular) {
        look.problem = "is not a regular file";
        return nullptr;
    }
    return file;
}

// How often a follower looks at the file again, and how long the file must rest before a
// transfer that may still grow is shown.
constexpr auto kFollowPoll = std::chrono::milliseconds(200);
// With looks 200 ms apart, the third idle one comes some 400 ms after the first. A hex line that
// arrives after its transfer was shown counts as malformed, hence the wait.
constexpr int kPollsBeforeShowing = 3;
constexpr size_t kReadChunk = 64 * 1024;
}  // namespace

bool ReadLogFile(const std::string& path, LogTranscript& transcript, bool follow,
                 const std::function<bool()>& stop, std::ostream& err) {
    // Opened without waiting and looked at as opened: a FIFO would wait for a writer, a device
    // may never end.
    InputText look;
    std::unique_ptr<IExaminedFile> file = OpenLogForReading(path, look);
    if (!file) {
        err << "prnctl: cannot read the log file '" << path << "'";
        if (look.opened) err << ": " << look.problem;
        err << "\n";
        return false;
    }
    std::vector<uint8_t> chunk(kReadChunk);
    uint64_t position = 0;
    int idlePolls = 0;
    for (;;) {
        uint32_t got = 0;
        if (!file->ReadAt(position, chunk.data(), static_cast<uint32_t>(chunk.size()), got))
            got = 0;
        if (got > 0) {
            transcript.Feed(std::string_view(reinterpret_cast<const char*>(chunk.data()), got));
            position += got;
            idlePolls = 0;
            if (stop && stop()) break;
            continue;
        }
        if (!follow) break;
        if (stop && stop()) break;
        if (++idlePolls == kPollsBeforeShowing) transcript.ShowPending();
        std::this_thread::sleep_for(kFollowPoll);
        // Opened again for every look, so that a log made anew under the same name is followed
        // too; each open is looked at as the first was.
        InputText again;
        std::unique_ptr<IExaminedFile> next = OpenLogForReading(path, again);
        if (next) file = std::move(next);
        uint64_t size = 0;
        if (file->Size(size) && size < position) {
            // The control opened the log anew, which empties it.
            position = 0;
            transcript.Restart();
        }
    }
    transcript.Finish();
    return true;
}

}  // namespace prnctrl::cli
