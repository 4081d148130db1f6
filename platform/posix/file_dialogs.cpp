#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/utf.h"

extern char** environ;

namespace prnctrl {

namespace {

std::mutex hostPickerLock;
FilePicker hostPicker;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool GraphicalSession() {
    return !Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty();
}

// The path of an executable program of this name in a folder of PATH, or empty.
std::string FindOnPath(const std::string& program) {
    const std::string path = Env("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = end > start ? path.substr(start, end - start) : ".";
        std::string candidate = folder + "/" + program;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// The chooser's arguments: the filter, the save mode with its overwrite question. No title of
// our own, no initial folder beyond the current one.
std::vector<std::string> ZenityArguments(const std::string& program,
                                         const FileDialogRequest& request) {
    std::vector<std::string> args{program, "--file-selection"};
    if (request.kind == FileDialogKind::Save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    args.push_back("--file-filter=" + Utf16ToUtf8(request.filterName) + " | " +
                   Utf16ToUtf8(request.filterPattern));
    return args;
}

std::vector<std::string> KdialogArguments(const std::string& program,
                                          const FileDialogRequest& request) {
    // kdialog asks before it overwrites a file in save mode.
    return {program,
            request.kind == FileDialogKind::Save ? "--getsavefilename" : "--getopenfilename", ".",
            Utf16ToUtf8(request.filterPattern) + "|" + Utf16ToUtf8(request.filterName)};
}

// Runs the chooser and returns what it printed when it ended with success (the user chose a
// file). It waits as long as the user keeps the dialog open, as a modal dialog does.
std::optional<std::string> RunChooser(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

// The desktop's own chooser: kdialog first on KDE, zenity first elsewhere. False when there is
// no graphical session or neither is installed.
bool DesktopChooser(const FileDialogRequest& request, std::optional<std::u16string>& chosen) {
    if (!GraphicalSession()) return false;
    const std::string zenity = FindOnPath("zenity");
    const std::string kdialog = FindOnPath("kdialog");
    const bool kde = Env("XDG_CURRENT_DESKTOP").find("KDE") != std::string::npos;
    std::vector<std::string> args;
    if (!kdialog.empty() && (kde || zenity.empty())) {
        args = KdialogArguments(kdialog, request);
    } else if (!zenity.empty()) {
        args = ZenityArguments(zenity, request);
    } else {
        return false;
    }
    chosen.reset();
    if (std::optional<std::string> text = RunChooser(args)) {
        chosen = FinishDialogPath(request, Utf8ToUtf16(*text));
    }
    return true;
}

}  // namespace

std::optional<std::u16string> SystemFileDialogs::Show(const FileDialogRequest& request) {
    std::optional<std::u16string> chosen;
    if (DesktopChooser(request, chosen)) return chosen;
    FilePicker picker;
    {
        std::lock_guard<std::mutex> guard(hostPickerLock);
        picker = hostPicker;
    }
    if (!picker) return std::nullopt;
    chosen = picker(request);
    if (!chosen || chosen->empty()) return std::nullopt;
    // A dialog hands back a full path; a picker's relative one is taken from the current folder.
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(Utf16ToUtf8(*chosen), error);
    if (error) return std::nullopt;
    return FinishDialogPath(request, Utf8ToUtf16(full.string()));
}

void SetHostFilePicker(FilePicker picker) {
    std::lock_guard<std::mutex> guard(hostPickerLock);
    hostPicker = std::move(picker);
}

}  // namespace prnctrl
