// prnctl update: a firmware update, followed until the printer's verdict.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_update.h"
#include "firmware/update_stop.h"
#include "platform/system.h"
#include "platform/utf.h"

namespace prnctrl::cli {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

std::string Duration(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

std::string Rate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
    } else {
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024.0);
    }
    return text;
}

// Parts per thousand of the image that went out, from the bytes the port's device has taken:
// finer than updateState, which moves only as each write of up to 64 KiB ends.
int16_t SentPermille(uint32_t sent, uint32_t total) {
    return static_cast<int16_t>(static_cast<uint64_t>(std::min(sent, total)) *
                                members::kUpdateStateAllSent / std::max(total, 1u));
}

// "[########----]  42.1%  123456/293000 bytes  11.2 KiB/s  0:15 left"
std::string Bar(uint32_t sent, uint32_t total, double elapsed) {
    const int permille = SentPermille(sent, total);
    const int filled = permille * kBarWidth / members::kUpdateStateAllSent;
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kBarWidth - filled), '-') + "]";
    char text[96];
    std::snprintf(text, sizeof text, " %5.1f%%  %u/%u bytes", permille / 10.0, sent, total);
    line += text;
    if (elapsed > 0.5 && sent > 0) {
        const double rate = sent / elapsed;
        line += "  " + Rate(rate);
        line += "  " + Duration((total - sent) / rate) + " left";
    }
    return line;
}

}  // namespace

CommandRun AddUpdateCommand(CLI::App& app) {
    auto file = std::make_shared<std::string>();
    app.add_option("FILE", *file, "the firmware image (.mot), sent as it is")
        ->required()
        ->type_name("");
    app.description(
        "Updates the printer's firmware with FILE (updateVersion) and follows it\n"
        "(updateState): on a terminal a progress bar, otherwise a line per tenth of the\n"
        "image, then the wait for the printer's verdict (5 s, 10 s on a serial line, and up\n"
        "to 5 s of polls) and the restart. The connection ends with the update. Exits with 0\n"
        "only when the printer took the image. A first Ctrl-C only warns: stopping the\n"
        "download can leave the printer without working firmware; a second one stops it.");
    return [file](CommandContext& ctx) {
        // The file is checked before the printer hears anything of it.
        std::vector<uint8_t> image;
        const std::u16string path = Utf8ToUtf16(*file);
        SystemFileSystem files;
        if (!ReadFirmwareImage(files, path, image)) {
            ctx.err << "prnctl: " << *file << ": not a firmware image that can be sent (missing, "
                    << "empty, a folder or unreadable)\n";
            return 2;
        }
        const uint32_t total = static_cast<uint32_t>(image.size());
        image = std::vector<uint8_t>();

        int exitCode = 0;
        CPrnCtrl* ctrl = ConnectedControl(ctx, "update", exitCode);
        if (ctrl == nullptr) return exitCode;

        // From here on the first Ctrl-C only warns. A stop that came while connecting sends
        // nothing.
        InterruptWarning interrupt;
        if (StopRequested() != 0) {
            ctx.out << "stopped before the update: nothing was sent to the printer\n";
            return 1;
        }
        uint8_t started = 0;
        ctrl->updateVersion(path, started);
        if (started != 1) {
            ctx.out << "the update did not start: the printer did not take the download command, "
                    << "or the port could not be set up for it\n";
            return 1;
        }
        ctx.out << "updating the firmware with " << *file << " (" << total << " bytes)\n";
        ctx.out.flush();

        const auto start = std::chrono::steady_clock::now();
        int tenthsShown = 0;
        bool barShown = false;
        bool warned = false;
        UpdatePhase shownPhase = UpdatePhase::Sending;
        // Without a terminal: a line for each tenth of the image that went out since the last.
        auto showTenths = [&](int16_t permille) {
            if (ctx.terminal) return;
            const int shownBefore = tenthsShown;
            for (const int tenth = permille / 100; tenthsShown < tenth;) {
                ++tenthsShown;
                ctx.out << "sent " << tenthsShown * 10 << "% ("
                        << static_cast<uint64_t>(total) * tenthsShown / 10 << " of " << total
                        << " bytes)\n";
            }
            // A pipe's reader (a log, a front end) sees each line as it comes.
            if (tenthsShown != shownBefore) ctx.out.flush();
        };
        auto endBar = [&] {
            if (barShown) ctx.err << "\n";
            barShown = false;
        };
        for (UpdateProgress progress = ctrl->GetUpdateProgress(); progress.Active();
             progress = ctrl->GetUpdateProgress()) {
            // The warning comes first, also when the second Ctrl-C came right after it.
            if (interrupt.Noted() && !warned) {
                endBar();
                ctx.err << "prnctl: " << kUpdateGoesOnWarning << "\n";
                warned = true;
            }
            if (StopRequested() != 0) {
                endBar();
                ctx.err << "prnctl: " << kStoppingUpdate << "\n";
                ctrl->StopUpdate();
                break;
            }
            const UpdatePhase phase = progress.phase;
            const int16_t state = progress.updateState;
            const uint32_t sent = progress.sentBytes;
            if (phase == UpdatePhase::Sending && state >= 0) {
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (ctx.terminal) {
                    ctx.err << "\r" << Bar(sent, total, elapsed) << "\033[K";
                    ctx.err.flush();
                    barShown = true;
                } else {
                    showTenths(SentPermille(sent, total));
                }
            } else if (phase != shownPhase) {
                // Show what went out, also when the send ended before the first look.
                const int16_t whole = SentPermille(sent, total);
                if (ctx.terminal && shownPhase == UpdatePhase::Sending) {
                    ctx.err << "\r" << Bar(sent, total, 0) << "\033[K";
                    barShown = true;
                }
                endBar();
                showTenths(whole);
                shownPhase = phase;
                ctx.out << UpdateWords(progress) << "\n";
                ctx.out.flush();
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        endBar();
        // The thread has ended: the ending is known, in the words every front end shows.
        const UpdateProgress ended = ctrl->GetUpdateProgress();
        ctx.out << UpdateWords(ended) << "\n";
        return ended.ending == UpdateEnding::Accepted ? 0 : 1;
    };
}

}  // namespace prnctrl::cli
