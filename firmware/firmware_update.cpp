#include "firmware/firmware_update.h"

#include <algorithm>
#include <system_error>

#include "control/exchange.h"
#include "control/module.h"
#include "settings/restart.h"

namespace prnctrl {

namespace {

// Reads the verdict from the port's status lines once; nullopt when this reading decides
// nothing (the lines could not be read, or show neither outcome).
std::optional<FirmwareVerdict> ReadVerdict(CBPort& port) {
    switch (port.ReadVerdictLine()) {
        case LineVerdict::Accepted:
            return FirmwareVerdict::Success;
        case LineVerdict::Refused:
            return FirmwareVerdict::Failure;
        case LineVerdict::Undecided:
            break;
    }
    return std::nullopt;
}

}  // namespace

bool FirmwareUpdate::Start(Module& module, std::vector<uint8_t> image,
                           const FileIdentity& imageFile, std::u16string imagePath) {
    std::lock_guard<std::mutex> guard(threadLock_);
    if (Running()) return false;
    // An update that has ended.
    if (thread_.joinable()) thread_.join();
    image_ = std::move(image);
    imageFile_ = imageFile;
    imagePath_ = std::move(imagePath);
    imageSize_.store(static_cast<uint32_t>(image_.size()));
    sent_.store(0);
    stop_.store(false);
    // What the last update ended with stays when this one cannot start.
    const Stage before = LoadStage();
    SetPhase(UpdatePhase::Sending);
    try {
        thread_ = std::thread(&FirmwareUpdate::Run, this, std::ref(module));
    } catch (const std::system_error&) {
        StoreStage(before);
        image_ = std::vector<uint8_t>();
        return false;
    }
    return true;
}

bool FirmwareUpdate::Pause(Module& module, uint32_t ms) {
    while (ms > 0) {
        if (stop_.load()) return false;
        const uint32_t slice = std::min(ms, kUpdateSliceMs);
        module.platform.clock.Sleep(slice);
        ms -= slice;
    }
    return !stop_.load();
}

void FirmwareUpdate::Publish(uint64_t sent) {
    const uint64_t size = image_.size();
    updateState.store(static_cast<int16_t>(sent * members::kUpdateStateAllSent / size));
}

void FirmwareUpdate::NoteSent(uint32_t sent) {
    if (sent > sent_.load()) sent_.store(std::min<uint32_t>(sent, imageSize_.load()));
}

void FirmwareUpdate::Run(Module& module) {
    CLogFile& log = module.TheLogFile;
    CBPort* port = module.ActivePort.load();
    bool imageFree = true;
    if (port != nullptr) {
        port->ClearBuffers(RingClear::kBoth);
        if (port->Mode() & PM_DIRECT) {
            SendDirect(module, *port);
        } else {
            imageFree = SendThreaded(module, *port);
        }
    } else {
        updateState.store(members::kUpdateStateIoError);
    }
    if (imageFree) image_ = std::vector<uint8_t>();

    FirmwareVerdict verdict = FirmwareVerdict::None;
    if (port != nullptr && updateState.load() != members::kUpdateStateIoError) {
        SetPhase(UpdatePhase::AwaitingVerdict);
        verdict = AwaitVerdict(module, *port);
    }
    if (verdict == FirmwareVerdict::Success) updateState.store(members::kUpdateStateSucceeded);
    if (verdict == FirmwareVerdict::Failure) updateState.store(members::kUpdateStateRefused);

    Stage end{UpdatePhase::Ended, UpdateEnding::NoVerdict};
    if (updateState.load() == members::kUpdateStateIoError) {
        end.ending = UpdateEnding::Failed;
    } else if (verdict == FirmwareVerdict::Success) {
        end.ending = UpdateEnding::Accepted;
    } else if (verdict == FirmwareVerdict::Failure) {
        end.ending = UpdateEnding::Refused;
    } else if (stop_.load()) {
        end.ending = UpdateEnding::Stopped;
    }

    if (verdict == FirmwareVerdict::Success) {
        log.WriteRecord(u"Update FW  Success...", true);
        if ((module.properties.flags.load() & kFlagInitDevice) == 0) {
            SetPhase(UpdatePhase::Restarting);
            RestartDevice(module, true);
            end.restarted = true;
            log.WriteRecord(u"Update FW  Device restart...", true);
        }
    } else {
        log.WriteRecord(u"Update FW  Fail...", true);
    }
    // Closing the port also ends any write request the writer still held on the image.
    module.CloseActivePort();
    image_ = std::vector<uint8_t>();
    // The ending shows with the port closed: a front end that sees it may connect again.
    StoreStage(end);
}

void FirmwareUpdate::SendDirect(Module& module, CBPort& port) {
    module.TheLogFile.WriteRecord(u"Update FW start", true);
    const uint32_t size = static_cast<uint32_t>(image_.size());
    uint32_t sent = 0;
    while (sent < size && !stop_.load()) {
        if (port.Status() & PS_IO_ERROR) {
            updateState.store(members::kUpdateStateIoError);
            break;
        }
        uint32_t n = 0;
        // Each write's limit is Timeout plus the piece's own line time (WritePort).
        const uint32_t piece = std::min(size - sent, kUpdatePieceBytes);
        // A write that fails, or takes nothing, would otherwise be tried again for ever.
        if (!port.WritePort(image_.data() + sent, piece, n) || n == 0) {
            // What a write that timed out had moved went out all the same.
            NoteSent(sent + std::min(n, piece));
            updateState.store(members::kUpdateStateIoError);
            break;
        }
        sent += std::min(n, piece);
        NoteSent(sent);
        Publish(sent);
    }
    module.TheLogFile.WriteRecord(u"Update FW Send Finish", true);
}

bool FirmwareUpdate::SendThreaded(Module& module, CBPort& port) {
    const uint32_t size = static_cast<uint32_t>(image_.size());
    PortRing ring;
    ring.storage = image_.data();
    ring.size = size;
    ring.fill = size;
    ring.take = 0;
    ring.count = static_cast<int32_t>(size);
    PortRing own;
    if (!port.SwapWriteRing(&ring, own)) {
        // The writer did not go idle: the image was not installed.
        updateState.store(members::kUpdateStateIoError);
        return true;
    }
    port.ResumeWriter();
    module.TheLogFile.WriteRecord(u"Update FW start", true);
    updateState.store(0);

    const uint32_t step = ((size + 99) / 100 + 1) / 2;
    // What the ring has given up (the bytes of the writer's requests that ended) and, within
    // the request under way, what the device has moved of it so far.
    auto taken = [&port, size] {
        const int32_t left = port.TransmitRing().count;
        return size - static_cast<uint32_t>(std::max(left, 0));
    };
    auto moved = [&port, &taken] { return taken() + port.WriteMovedInFlight(); };
    uint32_t published = 0;
    uint32_t stalledMs = 0;
    for (;;) {
        const int32_t left = port.TransmitRing().count;
        const uint32_t before = moved();
        NoteSent(before);
        if (left <= 0) break;
        if ((port.Status() & PS_IO_ERROR) || !port.ThreadsRunning()) {
            updateState.store(members::kUpdateStateIoError);
            break;
        }
        if (stop_.load()) break;
        // The take index wraps to 0 with the last byte; what is still held says the same.
        const uint32_t sent = size - static_cast<uint32_t>(left);
        if (sent - published > step) {
            Publish(sent);
            published = sent;
        }
        // A stall is a device that moved nothing for Timeout past the line time of the request
        // under way (up to 64 KiB: 68 s at 9600 baud): a request that keeps moving never is one,
        // however long it takes, and one whose device cannot tell gets its whole line time.
        const uint32_t stallMs =
            std::max<uint32_t>(module.properties.Timeout.load(), kUpdateSliceMs) +
            port.LineTimeMs(std::min<uint32_t>(static_cast<uint32_t>(left), kMaxWriteRequest));
        port.WaitTransmitChange(left, kUpdateSliceMs);
        if (port.TransmitRing().count != left || moved() != before) {
            stalledMs = 0;
        } else if ((stalledMs += kUpdateSliceMs) >= stallMs) {
            // A device that stopped taking bytes: no wait here goes on without bound.
            updateState.store(members::kUpdateStateIoError);
            break;
        }
    }
    const bool drained = port.TransmitRing().count <= 0;
    if (drained) {
        if (port.WaitRing(RingWait::kTransmitEmpty, module.properties.Timeout.load())) {
            module.TheLogFile.WriteRecord(u"Update FW Send Finish", true);
        }
    } else {
        // Stopped, or failed: nothing of the image goes out beyond what the device had already
        // taken of the request under way, and the count says exactly that where the device
        // tells what a cancelled request had moved.
        port.AbortWrite(kUpdateAbortWaitMs);
        sent_.store(taken());
    }
    EndExchange(module);
    // A writer that failed or stalled would hold the swap back for seconds: its port is closed
    // next instead, and the next open gives it its own rings again.
    if (drained) {
        PortRing replaced;
        port.SwapWriteRing(&own, replaced);
    }
    return drained;
}

FirmwareVerdict FirmwareUpdate::AwaitVerdict(Module& module, CBPort& port) {
    if (!Pause(module, kUpdateVerdictPauseMs)) return FirmwareVerdict::None;
    const uint8_t type = port.PortType();
    if (type == kPortSerial && !Pause(module, kUpdateVerdictPauseMs)) return FirmwareVerdict::None;
    if (type != kPortSerial && type != kPortParallel && type != kPortUsb) {
        return FirmwareVerdict::None;
    }
    for (int attempt = 0; attempt < kUpdateVerdictPolls; ++attempt) {
        if (attempt > 0 && !Pause(module, kUpdatePollGapMs)) break;
        if (const auto verdict = ReadVerdict(port)) return *verdict;
    }
    return FirmwareVerdict::None;
}

}  // namespace prnctrl
