// prnctl update: a firmware update, followed until the printer's verdict.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "cli/update_view.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_update.h"
#include "firmware/update_stop.h"
#include "platform/system.h"
#include "platform/utf.h"

namespace prnctrl::cli {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Parts per thousand of the image that went out, from the bytes the port's device has taken:
// finer than updateState, which moves only as each write of up to 64 KiB ends.
int16_t SentPermille(uint32_t sent, uint32_t total) {
    return static_cast<int16_t>(static_cast<uint64_t>(std::min(sent, total)) *
                                members::kUpdateStateAllSent / std::max(total, 1u));
}

// What prnctl shows of a running update: on a terminal a bar with the line's rate and the time
// left, then a countdown through the verdict wait; otherwise a line per tenth of the image and
// a line per phase; with --json an object per line for each of those.
class UpdateView {
public:
    UpdateView(CommandContext& ctx, uint32_t total, bool serial)
        : ctx_(ctx), total_(total), serial_(serial), start_(std::chrono::steady_clock::now()) {}

    void Started(const std::string& file) {
        if (ctx_.options.json) {
            Json({{"event", "started"}, {"file", file}, {"bytes", total_}});
        } else {
            ctx_.out << "updating the firmware with " << file << " (" << total_ << " bytes)\n";
        }
        ctx_.out.flush();
    }

    void Show(const UpdateProgress& progress) {
        if (progress.phase == UpdatePhase::Sending && progress.updateState >= 0) {
            Sending(progress.sentBytes);
        } else if (progress.phase != shownPhase_) {
            PhaseChanged(progress);
        } else if (progress.phase == UpdatePhase::AwaitingVerdict) {
            Countdown();
        }
    }

    // A line of its own on err, the bar (or countdown) ended first.
    void Say(const char* text) {
        EndBar();
        ctx_.err << "prnctl: " << text << "\n";
    }

    // The update's thread has ended: how, in the words every front end shows.
    int Ended(const UpdateProgress& ended) {
        EndBar();
        if (ctx_.options.json) {
            Json({{"event", "ended"},
                  {"ending", UpdateEndingName(ended.ending)},
                  {"accepted", ended.ending == UpdateEnding::Accepted},
                  {"updateState", ended.updateState},
                  {"words", UpdateWords(ended)}});
        } else {
            ctx_.out << UpdateWords(ended) << "\n";
        }
        return ended.ending == UpdateEnding::Accepted ? 0 : 1;
    }

private:
    double Elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    void Json(const nlohmann::json& j) {
        ctx_.out << j.dump() << "\n";
        ctx_.out.flush();
    }

    void Sending(uint32_t sent) {
        rate_.Add(Elapsed(), sent);
        if (ctx_.terminal && !ctx_.options.json) {
            ctx_.err << "\r" << ProgressBar(sent, total_, rate_.BytesPerSecond()) << "\033[K";
            ctx_.err.flush();
            barShown_ = true;
            return;
        }
        ShowTenths(SentPermille(sent, total_));
    }

    // Without a terminal: a line for each tenth of the image that went out since the last.
    void ShowTenths(int16_t permille) {
        const int shownBefore = tenthsShown_;
        for (const int tenth = permille / 100; tenthsShown_ < tenth;) {
            ++tenthsShown_;
            const uint64_t bytes = static_cast<uint64_t>(total_) * tenthsShown_ / 10;
            if (ctx_.options.json) {
                nlohmann::json j = {{"event", "progress"},
                                    {"percent", tenthsShown_ * 10},
                                    {"sent", bytes},
                                    {"total", total_}};
                const std::optional<double> rate = rate_.BytesPerSecond();
                j["bytes_per_second"] = rate ? nlohmann::json(std::lround(*rate)) : nullptr;
                j["seconds_left"] =
                    rate ? nlohmann::json(
                               std::lround((total_ - std::min<uint64_t>(bytes, total_)) / *rate))
                         : nullptr;
                ctx_.out << j.dump() << "\n";
            } else {
                ctx_.out << "sent " << tenthsShown_ * 10 << "% (" << bytes << " of " << total_
                         << " bytes)\n";
            }
        }
        // A pipe's reader (a log, a front end) sees each line as it comes.
        if (tenthsShown_ != shownBefore) ctx_.out.flush();
    }

    void PhaseChanged(const UpdateProgress& progress) {
        // Show what went out, also when the send ended before the first look.
        if (ctx_.terminal && !ctx_.options.json && shownPhase_ == UpdatePhase::Sending) {
            ctx_.err << "\r" << ProgressBar(progress.sentBytes, total_, std::nullopt) << "\033[K";
            barShown_ = true;
        }
        EndBar();
        if (!ctx_.terminal || ctx_.options.json) {
            ShowTenths(SentPermille(progress.sentBytes, total_));
        }
        shownPhase_ = progress.phase;
        if (ctx_.options.json) {
            nlohmann::json j = {{"event", "phase"},
                                {"phase", UpdatePhaseName(progress.phase)},
                                {"words", UpdateWords(progress)}};
            if (progress.phase == UpdatePhase::AwaitingVerdict) {
                j["wait_seconds_at_most"] = VerdictWaitSeconds(serial_);
            }
            Json(j);
        } else {
            ctx_.out << UpdateWords(progress) << "\n";
            ctx_.out.flush();
        }
        if (progress.phase == UpdatePhase::AwaitingVerdict) {
            waitStart_ = Elapsed();
            Countdown();
        }
    }

    // On a terminal, while the verdict is awaited: how long it may still take.
    void Countdown() {
        if (!ctx_.terminal || ctx_.options.json) return;
        const double left = VerdictWaitSeconds(serial_) - (Elapsed() - waitStart_);
        ctx_.err << "\rwaiting for the printer's verdict: at most " << Duration(left)
                 << " left\033[K";
        ctx_.err.flush();
        barShown_ = true;
    }

    void EndBar() {
        if (barShown_) ctx_.err << "\n";
        barShown_ = false;
    }

    CommandContext& ctx_;
    const uint32_t total_;
    const bool serial_;
    const std::chrono::steady_clock::time_point start_;
    RateEstimate rate_;
    int tenthsShown_ = 0;
    bool barShown_ = false;
    double waitStart_ = 0;
    UpdatePhase shownPhase_ = UpdatePhase::Sending;
};

// The image's size, checked before the printer hears anything of it; none (with the reason on
// err) when it cannot be sent.
std::optional<uint32_t> ImageSize(CommandContext& ctx, const std::string& file) {
    std::vector<uint8_t> image;
    SystemFileSystem files;
    if (!ReadFirmwareImage(files, Utf8ToUtf16(file), image)) {
        ctx.err << "prnctl: " << file << ": not a firmware image that can be sent (missing, "
                << "empty, a folder or unreadable)\n";
        return std::nullopt;
    }
    return static_cast<uint32_t>(image.size());
}

// Follows the update until its thread ends: the first Ctrl-C warns, a second stops it.
void FollowUpdate(CPrnCtrl& ctrl, const InterruptWarning& interrupt, UpdateView& view) {
    bool warned = false;
    for (UpdateProgress progress = ctrl.GetUpdateProgress(); progress.Active();
         progress = ctrl.GetUpdateProgress()) {
        // The warning comes first, also when the second Ctrl-C came right after it.
        if (interrupt.Noted() && !warned) {
            view.Say(kUpdateGoesOnWarning);
            warned = true;
        }
        if (StopRequested() != 0) {
            view.Say(kStoppingUpdate);
            ctrl.StopUpdate();
            break;
        }
        view.Show(progress);
        std::this_thread::sleep_for(kPollInterval);
    }
}

int RunUpdate(CommandContext& ctx, const std::string& file) {
    const std::optional<uint32_t> total = ImageSize(ctx, file);
    if (!total) return 2;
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
    ctrl->updateVersion(Utf8ToUtf16(file), started);
    if (started != 1) {
        ctx.out << "the update did not start: the printer did not take the download command, "
                << "or the port could not be set up for it\n";
        return 1;
    }
    UpdateView view(ctx, *total, ctx.options.transport == Transport::Serial);
    view.Started(file);
    FollowUpdate(*ctrl, interrupt, view);
    return view.Ended(ctrl->GetUpdateProgress());
}

}  // namespace

CommandRun AddUpdateCommand(CLI::App& app) {
    auto file = std::make_shared<std::string>();
    app.add_option("FILE", *file, "the firmware image (.mot), sent as it is")
        ->required()
        ->type_name("");
    app.description(
        "Updates the printer's firmware with FILE (updateVersion) and follows it\n"
        "(updateState): on a terminal a progress bar (the rate a moving average of the\n"
        "last seconds), otherwise a line per tenth of the image, then the wait for the\n"
        "printer's verdict (5 s, 10 s on a serial line, and up to 5 s of polls; a terminal\n"
        "counts it down) and the restart. The connection ends with the update. Exits with\n"
        "0 only when the printer took the image. A first Ctrl-C only warns: stopping the\n"
        "download can leave the printer without working firmware; a second one stops it.\n"
        "With --json an object per line: {\"event\": \"started\", \"file\", \"bytes\"}, then\n"
        "{\"event\": \"progress\", \"percent\", \"sent\", \"total\", \"bytes_per_second\",\n"
        "\"seconds_left\"} per tenth, {\"event\": \"phase\", \"phase\", \"words\"} per phase and\n"
        "{\"event\": \"ended\", \"ending\", \"accepted\", \"updateState\", \"words\"}.");
    return [file](CommandContext& ctx) { return RunUpdate(ctx, *file); };
}

}  // namespace prnctrl::cli
