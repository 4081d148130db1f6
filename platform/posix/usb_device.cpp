// The USB printer on Linux through libusb: the printer-class interface claimed (the kernel's usblp
// driver detached while it is open and given back at close), bulk IN and OUT as asynchronous
// transfers handled by an event thread, the class and vendor requests as control transfers.
#include "platform/system_devices.h"

#ifdef PRNCTRL_HAVE_LIBUSB

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/usb_common.h"
#include "platform/posix/usb_device.h"
#include "platform/trace.h"

namespace prnctrl {

namespace {

constexpr uint8_t kPrinterClass = 7;
// Printer class requests.
constexpr uint8_t kGetDeviceId = 0;
constexpr uint8_t kGetPortStatus = 1;
constexpr unsigned kControlTimeoutMs = 5000;
// bmRequestType of the class requests (device to host, class, interface) and the vendor
// command (host to device, vendor, interface).
constexpr uint8_t kClassIn = 0xA1;
constexpr uint8_t kVendorOut = 0x41;
// The largest single bulk transfer; longer requests are sent in pieces.
constexpr uint32_t kMaxTransfer = 0x10000;
// How long closing and restarting a direction wait for a cancelled transfer to come back.
constexpr auto kCancelLimit = std::chrono::milliseconds(2000);
// A purge reads what the printer still holds for the host: reads of this size, each given this
// long to bring something, until one brings nothing, and no more than this in all.
constexpr uint32_t kDrainPiece = 4096;
constexpr unsigned kDrainWaitMs = 20;
constexpr uint32_t kDrainMaxBytes = 0x10000;
constexpr auto kDrainLimit = std::chrono::milliseconds(250);

// The alternate setting to use: bidirectional (protocol 2) before unidirectional, and only one
// with a bulk OUT endpoint.
UsbEndpoints ChooseAltsetting(const libusb_interface& itf) {
    UsbEndpoints best;
    int bestRank = -1;
    for (int a = 0; a < itf.num_altsetting; ++a) {
        const libusb_interface_descriptor& alt = itf.altsetting[a];
        if (alt.bInterfaceClass != kPrinterClass) continue;
        UsbEndpoints e;
        e.altsetting = alt.bAlternateSetting;
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
                continue;
            }
            if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                if (e.in == 0) {
                    e.in = ep.bEndpointAddress;
                    e.inPacket = ep.wMaxPacketSize;
                }
            } else if (e.out == 0) {
                e.out = ep.bEndpointAddress;
            }
        }
        if (e.out == 0) continue;
        const int rank = alt.bInterfaceProtocol == 2 ? 3 : e.in != 0 ? 2 : 1;
        if (rank > bestRank) {
            best = e;
            bestRank = rank;
        }
    }
    return best;
}

const char* TransferStatusName(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return "LIBUSB_TRANSFER_COMPLETED";
        case LIBUSB_TRANSFER_ERROR:
            return "LIBUSB_TRANSFER_ERROR";
        case LIBUSB_TRANSFER_TIMED_OUT:
            return "LIBUSB_TRANSFER_TIMED_OUT";
        case LIBUSB_TRANSFER_CANCELLED:
            return "LIBUSB_TRANSFER_CANCELLED";
        case LIBUSB_TRANSFER_STALL:
            return "LIBUSB_TRANSFER_STALL";
        case LIBUSB_TRANSFER_NO_DEVICE:
            return "LIBUSB_TRANSFER_NO_DEVICE";
        case LIBUSB_TRANSFER_OVERFLOW:
            return "LIBUSB_TRANSFER_OVERFLOW";
    }
    return "unknown transfer status";
}

// Everything the transfers' callbacks touch. It outlives its device when the kernel does not
// give a cancelled transfer back in time: a late callback must still find it.
class Core {
public:
    Core(libusb_context* context, libusb_device_handle* handle, uint8_t configIndex,
         uint8_t interface, const UsbEndpoints& endpoints, const UsbCalls& calls, std::string name)
        : context_(context),
          handle_(handle),
          configIndex_(configIndex),
          interface_(interface),
          endpoints_(endpoints),
          calls_(calls),
          name_(std::move(name)) {
        for (Side& s : sides_) s.transfer = libusb_alloc_transfer(0);
    }

    ~Core() {
        for (Side& s : sides_) {
            if (s.transfer != nullptr) libusb_free_transfer(s.transfer);
        }
        const int rc = calls_.releaseInterface(handle_, interface_);  // usblp comes back here
        TraceCall(rc == 0, "libusb_release_interface(%s) = %s", name_.c_str(),
                  libusb_error_name(rc));
        calls_.close(handle_);
        TraceCall(true, "libusb_close(%s)", name_.c_str());
    }

    // Cancels both directions and stops the event thread. False when a transfer is still with
    // the kernel after the wait: the core must then stay alive.
    bool Shutdown() {
        Cancel();
        bool idle;
        {
            std::unique_lock<std::mutex> lock(lock_);
            idle = changed_.wait_for(lock, kCancelLimit,
                                     [this] { return !sides_[0].inFlight && !sides_[1].inFlight; });
        }
        stop_.store(true);
        calls_.interruptEventHandler(context_);
        if (events_.joinable()) events_.join();
        return idle;
    }

    bool Start() {
        if (sides_[0].transfer == nullptr || sides_[1].transfer == nullptr) return false;
        try {
            events_ = std::thread([this] {
                while (!stop_.load()) {
                    timeval tv{0, 500000};
                    calls_.handleEvents(context_, &tv, nullptr);
                }
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    IoState StartRead(uint8_t* buffer, uint32_t length, uint32_t& transferred) {
        std::unique_lock<std::mutex> lock(lock_);
        Side& s = sides_[0];
        if (s.active || !Settled(lock, s)) return IoState::Failed;
        ClearHalt(lock, s, endpoints_.in);
        s.Begin(buffer, nullptr, length);
        // Bytes a cancelled read brought in after its cancel come first.
        const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(leftover_.size()));
        std::copy_n(leftover_.begin(), n, buffer);
        leftover_.erase(leftover_.begin(), leftover_.begin() + n);
        s.done = n;
        if (s.done < s.length) {
            if (endpoints_.in == 0 || !SubmitLocked(IoDir::Read)) s.failed = true;
        }
        return StateLocked(s, transferred);
    }

    IoState StartWrite(const uint8_t* buffer, uint32_t length, uint32_t& transferred) {
        std::unique_lock<std::mutex> lock(lock_);
        Side& s = sides_[1];
        if (s.active || !Settled(lock, s)) return IoState::Failed;
        ClearHalt(lock, s, endpoints_.out);
        s.Begin(nullptr, buffer, length);
        if (length != 0 && !SubmitLocked(IoDir::Write)) s.failed = true;
        return StateLocked(s, transferred);
    }

    IoState Query(IoDir dir, uint32_t& transferred) {
        std::lock_guard<std::mutex> guard(lock_);
        return StateLocked(sides_[Index(dir)], transferred);
    }

    IoState Wait(IoDir dir, uint32_t timeoutMs, uint32_t& transferred) {
        std::unique_lock<std::mutex> lock(lock_);
        Side& s = sides_[Index(dir)];
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return s.woken || !s.active || s.failed || s.done >= s.length; });
        if (s.woken) {
            s.woken = false;
            if (s.active && !s.failed && s.done < s.length) return IoState::Pending;
        }
        return StateLocked(s, transferred);
    }

    void Wake(IoDir dir) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            sides_[Index(dir)].woken = true;
        }
        changed_.notify_all();
    }

    void Cancel() {
        uint32_t ignored = 0;
        CancelRequest(IoDir::Read, ignored);
        CancelRequest(IoDir::Write, ignored);
    }

    // A request cancelled in flight is counted once its transfer has come back (bounded): the
    // bytes that transfer had moved then are the request's, not left for a later one.
    void CancelRequest(IoDir dir, uint32_t& transferred) {
        std::unique_lock<std::mutex> lock(lock_);
        Side& s = sides_[Index(dir)];
        if (s.inFlight) {
            s.settling = s.active;
            lock.unlock();
            calls_.cancelTransfer(s.transfer);
            lock.lock();
            if (s.settling) {
                changed_.wait_for(lock, kCancelLimit, [&] { return !s.inFlight; });
                s.settling = false;
            }
        }
        transferred = s.active ? s.done : 0;
        s.active = false;  // from here on the callback leaves the caller's buffer alone
        lock.unlock();
        changed_.notify_all();
    }

    bool Flush() { return true; }  // a bulk transfer holds nothing back once done

    // Read bytes no request took, and those of a cancelled transfer that has not come back
    // yet, belong to an exchange that is over: they are dropped. So is what the printer still
    // holds for the host: a bulk IN endpoint keeps the tail of a reply that no request read
    // until the host reads it, and the next exchange would take it for its echo.
    bool Purge() {
        Cancel();
        std::unique_lock<std::mutex> lock(lock_);
        leftover_.clear();
        for (Side& s : sides_) s.discard = s.inFlight;
        Drain(lock);
        return true;
    }

    bool GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) {
        const int rc = calls_.controlTransfer(
            handle_, kClassIn, kGetDeviceId, configIndex_,
            static_cast<uint16_t>((interface_ << 8) | endpoints_.altsetting), buffer,
            static_cast<uint16_t>(std::min<uint32_t>(size, 0xFFFF)), kControlTimeoutMs);
        return Finish("GET_DEVICE_ID", rc, buffer, size, error);
    }

    bool GetPortStatus(uint8_t* buffer, uint32_t& size, DeviceError& error) {
        const int rc = calls_.controlTransfer(
            handle_, kClassIn, kGetPortStatus, 0, interface_, buffer,
            static_cast<uint16_t>(std::min<uint32_t>(size, 1)), kControlTimeoutMs);
        return Finish("GET_PORT_STATUS", rc, buffer, size, error);
    }

    // A vendor request to the interface with the value in wValue, no data.
    bool VendorRequest(uint8_t request, uint8_t value, DeviceError& error) {
        const int rc = calls_.controlTransfer(handle_, kVendorOut, request, value, interface_,
                                              nullptr, 0, kControlTimeoutMs);
        uint32_t size = 0;
        return Finish("vendor request", rc, nullptr, size, error);
    }

private:
    // Reads and drops what the printer holds, a piece at a time, until a read brings nothing or
    // a request of the caller's takes the endpoint; bounded in bytes and time.
    void Drain(std::unique_lock<std::mutex>& lock) {
        Side& s = sides_[0];
        if (endpoints_.in == 0) return;
        const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
        uint32_t total = 0;
        while (total < kDrainMaxBytes && std::chrono::steady_clock::now() < deadline) {
            // A request of the caller's may have started while the last transfer came back.
            if (s.active || !Settled(lock, s) || s.active) return;
            s.buffer.resize(kDrainPiece);
            s.core = this;
            s.discard = true;
            s.brought = 0;
            libusb_fill_bulk_transfer(s.transfer, handle_, endpoints_.in, s.buffer.data(),
                                      static_cast<int>(kDrainPiece), &Core::OnTransfer, &s,
                                      kDrainWaitMs);
            if (calls_.submitTransfer(s.transfer) != 0) {
                s.discard = false;
                return;
            }
            s.inFlight = true;
            // The transfer ends by its own time limit; one that does not is cancelled.
            if (!changed_.wait_for(lock, std::chrono::milliseconds(kDrainWaitMs) + kCancelLimit,
                                   [&] { return !s.inFlight; })) {
                lock.unlock();
                calls_.cancelTransfer(s.transfer);
                lock.lock();
                return;
            }
            if (s.brought == 0) return;
            TraceCall(true, "bulk IN (%s): %u bytes the printer held dropped", name_.c_str(),
                      s.brought);
            total += s.brought;
        }
    }

    // The end of a control transfer that returned rc, what it brought into out in size.
    bool Finish(const char* what, int rc, const uint8_t* out, uint32_t& size, DeviceError& error) {
        if (Tracing(rc < 0 ? TraceLevel::Errors : TraceLevel::Calls)) {
            if (rc < 0) {
                TraceCall(false, "libusb_control_transfer(%s, %s) = %s", name_.c_str(), what,
                          libusb_error_name(rc));
            } else {
                TraceCall(true, "libusb_control_transfer(%s, %s) = %d bytes%s%s", name_.c_str(),
                          what, rc, rc > 0 && Tracing(TraceLevel::Transfers) ? ": " : "",
                          Tracing(TraceLevel::Transfers)
                              ? TraceBytes(out, static_cast<size_t>(rc)).c_str()
                              : "");
            }
        }
        if (rc < 0) {
            size = 0;
            error = DeviceErrorFromLibusb(rc);
            return false;
        }
        size = static_cast<uint32_t>(rc);
        error = DeviceError::None;
        return true;
    }

    struct Side {
        libusb_transfer* transfer = nullptr;
        std::vector<uint8_t> buffer;  // what the transfer moves; never the caller's own buffer
        bool inFlight = false;        // submitted, its callback not yet seen
        bool active = false;          // a request of the caller is outstanding
        bool failed = false;
        bool woken = false;
        bool settling = false;  // cancelled; the canceller waits for the transfer's bytes
        bool discard = false;   // what the transfer in flight brings back is dropped
        bool halted = false;    // the endpoint stalled: clear it before the next transfer
        uint32_t brought = 0;   // the bytes the last transfer moved
        uint8_t* readBuffer = nullptr;
        const uint8_t* writeBuffer = nullptr;
        uint32_t length = 0;
        uint32_t done = 0;
        Core* core = nullptr;

        void Begin(uint8_t* r, const uint8_t* w, uint32_t n) {
            active = true;
            failed = false;
            readBuffer = r;
            writeBuffer = w;
            length = n;
            done = 0;
        }
    };

    static int Index(IoDir dir) { return dir == IoDir::Read ? 0 : 1; }

    // Waits (bounded) for a cancelled transfer of this side to come back, so that it can be
    // submitted again.
    bool Settled(std::unique_lock<std::mutex>& lock, Side& s) {
        return changed_.wait_for(lock, kCancelLimit, [&] { return !s.inFlight; });
    }

    // A stalled endpoint takes no transfer until its halt is cleared. No transfer of the side is
    // in flight here, so nothing changes it while the lock is let go.
    void ClearHalt(std::unique_lock<std::mutex>& lock, Side& s, uint8_t endpoint) {
        if (!s.halted) return;
        s.halted = false;
        lock.unlock();
        const int rc = calls_.clearHalt(handle_, endpoint);
        TraceCall(rc == 0, "libusb_clear_halt(%s, 0x%02X) = %s", name_.c_str(), endpoint,
                  libusb_error_name(rc));
        lock.lock();
    }

    IoState StateLocked(Side& s, uint32_t& transferred) {
        if (!s.active) return IoState::Failed;
        if (s.failed) {
            s.active = false;
            return IoState::Failed;
        }
        if (s.done < s.length) return IoState::Pending;
        s.active = false;
        transferred = s.done;
        return IoState::Done;
    }

    // Submits the next piece of the side's request; the caller holds lock_.
    bool SubmitLocked(IoDir dir) {
        Side& s = sides_[Index(dir)];
        const uint32_t left = std::min(s.length - s.done, kMaxTransfer);
        uint32_t size = left;
        uint8_t endpoint = endpoints_.out;
        if (dir == IoDir::Read) {
            // Whole packets, so that a packet longer than what is still wanted does not
            // overflow; the rest waits for the next read.
            const uint32_t packet = endpoints_.inPacket != 0 ? endpoints_.inPacket : 64;
            size = (left + packet - 1) / packet * packet;
            endpoint = endpoints_.in;
        }
        s.buffer.resize(size);
        if (dir == IoDir::Write) std::memcpy(s.buffer.data(), s.writeBuffer + s.done, size);
        s.core = this;
        libusb_fill_bulk_transfer(s.transfer, handle_, endpoint, s.buffer.data(),
                                  static_cast<int>(size), &Core::OnTransfer, &s, 0);
        const int rc = calls_.submitTransfer(s.transfer);
        if (rc != 0) {
            TraceCall(false, "libusb_submit_transfer(%s, 0x%02X, %u) = %s", name_.c_str(), endpoint,
                      size, libusb_error_name(rc));
            return false;
        }
        s.inFlight = true;
        return true;
    }

    static void LIBUSB_CALL OnTransfer(libusb_transfer* transfer) {
        Side& s = *static_cast<Side*>(transfer->user_data);
        s.core->Completed(s, transfer);
    }

    void Completed(Side& s, libusb_transfer* transfer) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            s.inFlight = false;
            const IoDir dir = &s == &sides_[0] ? IoDir::Read : IoDir::Write;
            const auto n = static_cast<uint32_t>(std::max(transfer->actual_length, 0));
            s.brought = n;
            const bool ok = transfer->status == LIBUSB_TRANSFER_COMPLETED;
            if (transfer->status == LIBUSB_TRANSFER_STALL) s.halted = true;
            const bool cancelled = transfer->status == LIBUSB_TRANSFER_CANCELLED;
            // A purge's read that found the printer holding nothing ran out of time as meant.
            const bool drained =
                s.discard && !s.active && transfer->status == LIBUSB_TRANSFER_TIMED_OUT;
            if (Tracing(ok || cancelled || drained ? TraceLevel::Transfers : TraceLevel::Errors)) {
                TraceLine(
                    "bulk transfer(%s, 0x%02X, %d) = %s, %u bytes%s%s", name_.c_str(),
                    transfer->endpoint, transfer->length, TransferStatusName(transfer->status), n,
                    n != 0 && Tracing(TraceLevel::Transfers) ? ": " : "",
                    Tracing(TraceLevel::Transfers) ? TraceBytes(s.buffer.data(), n).c_str() : "");
            }
            if (dir == IoDir::Read) {
                uint32_t used = 0;
                if (s.active && !s.failed) {
                    used = std::min(n, s.length - s.done);
                    std::memcpy(s.readBuffer + s.done, s.buffer.data(), used);
                    s.done += used;
                }
                // Nothing read is lost: what the request did not take waits for the next one.
                if (!s.discard) {
                    leftover_.insert(leftover_.end(), s.buffer.begin() + used,
                                     s.buffer.begin() + n);
                }
            } else if (s.active && !s.failed) {
                s.done += std::min(n, s.length - s.done);
            }
            s.discard = false;
            // A request being cancelled ends here; its canceller counts what came.
            if (s.active && !s.failed && !s.settling && s.done < s.length) {
                if (!ok || !SubmitLocked(dir)) s.failed = true;
            }
            // Under the lock: a waiter that sees the transfer back may end the device's life at
            // once, and nothing here may touch it after that.
            changed_.notify_all();
        }
    }

    libusb_context* context_;
    libusb_device_handle* handle_;
    const uint8_t configIndex_;
    const uint8_t interface_;
    const UsbEndpoints endpoints_;
    const UsbCalls calls_;
    const std::string name_;
    std::mutex lock_;
    std::condition_variable changed_;
    Side sides_[2];
    std::deque<uint8_t> leftover_;
    std::atomic<bool> stop_{false};
    std::thread events_;
};

class UsbDevice final : public IDevice, public IUsbPrinter {
public:
    explicit UsbDevice(std::unique_ptr<Core> core) : core_(std::move(core)) {}
    ~UsbDevice() override {
        // Left behind on purpose when a transfer never came back: its callback may still run.
        if (!core_->Shutdown()) (void)core_.release();
    }
    bool Start() { return core_->Start(); }

    IoState StartRead(uint8_t* buffer, uint32_t length, uint32_t& transferred) override {
        return core_->StartRead(buffer, length, transferred);
    }
    IoState StartWrite(const uint8_t* buffer, uint32_t length, uint32_t& transferred) override {
        return core_->StartWrite(buffer, length, transferred);
    }
    IoState Query(IoDir dir, uint32_t& transferred) override {
        return core_->Query(dir, transferred);
    }
    IoState Wait(IoDir dir, uint32_t timeoutMs, uint32_t& transferred) override {
        return core_->Wait(dir, timeoutMs, transferred);
    }
    void Wake(IoDir dir) override { core_->Wake(dir); }
    void Cancel() override { core_->Cancel(); }
    void CancelRequest(IoDir dir, uint32_t& transferred) override {
        core_->CancelRequest(dir, transferred);
    }
    bool Flush() override { return true; }  // a bulk transfer holds nothing back once done
    bool Purge() override { return core_->Purge(); }
    IUsbPrinter* UsbPrinter() override { return this; }
    bool GetDeviceId(uint8_t* buffer, uint32_t& size, DeviceError& error) override {
        return core_->GetDeviceId(buffer, size, error);
    }
    bool GetPortStatus(uint8_t* buffer, uint32_t& size, DeviceError& error) override {
        return core_->GetPortStatus(buffer, size, error);
    }
    bool VendorRequest(uint8_t request, uint8_t value, DeviceError& error) override {
        return core_->VendorRequest(request, value, error);
    }

private:
    std::unique_ptr<Core> core_;
};

// Closes a half-opened handle on every early return.
struct HandleGuard {
    libusb_device_handle* handle = nullptr;
    bool claimed = false;
    uint8_t interface = 0;
    ~HandleGuard() {
        if (handle == nullptr) return;
        if (claimed) libusb_release_interface(handle, interface);
        libusb_close(handle);
    }
};

}  // namespace

const UsbCalls& SystemUsbCalls() {
    static const UsbCalls calls{libusb_submit_transfer,
                                libusb_cancel_transfer,
                                libusb_clear_halt,
                                libusb_handle_events_timeout_completed,
                                libusb_interrupt_event_handler,
                                libusb_control_transfer,
                                libusb_release_interface,
                                libusb_close};
    return calls;
}

std::unique_ptr<IDevice> MakeUsbDevice(libusb_context* context, libusb_device_handle* handle,
                                       uint8_t configIndex, uint8_t interface,
                                       const UsbEndpoints& endpoints, const UsbCalls& calls,
                                       const std::string& name) {
    auto usb = std::make_unique<UsbDevice>(
        std::make_unique<Core>(context, handle, configIndex, interface, endpoints, calls, name));
    if (!usb->Start()) return nullptr;
    return usb;
}

namespace {

// The device at the bus and port chain of want, if it is still there, with a reference of its
// own; null when it is gone.
libusb_device* DeviceAt(libusb_context* context, const UsbLocation& want) {
    libusb_device* device = nullptr;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count && device == nullptr; ++i) {
        UsbLocation at = LocationOf(list[i]);
        if (at.bus == want.bus && at.ports == want.ports) device = libusb_ref_device(list[i]);
    }
    if (list != nullptr) libusb_free_device_list(list, 1);
    return device;
}

// The index among the device's configurations of the one whose value is given; 0 when none is.
uint8_t ConfigIndexOf(libusb_device* device, uint8_t value) {
    uint8_t index = 0;
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(device, &dd) != 0) return index;
    for (uint8_t c = 0; c < dd.bNumConfigurations; ++c) {
        libusb_config_descriptor* other = nullptr;
        if (libusb_get_config_descriptor(device, c, &other) != 0) continue;
        if (other->bConfigurationValue == value) index = c;
        libusb_free_config_descriptor(other);
    }
    return index;
}

// The endpoints of the printer interface want names, when the device's active configuration
// is the one want names (altsetting < 0 when not), and that configuration's index. rc: what
// reading the active configuration gave.
UsbEndpoints PrinterEndpoints(libusb_device* device, const UsbLocation& want, uint8_t& configIndex,
                              int& rc) {
    UsbEndpoints endpoints;
    libusb_config_descriptor* config = nullptr;
    rc = libusb_get_active_config_descriptor(device, &config);
    if (rc != 0) return endpoints;
    if (config->bConfigurationValue == want.configuration) {
        for (uint8_t f = 0; f < config->bNumInterfaces; ++f) {
            const libusb_interface& itf = config->interface[f];
            if (itf.num_altsetting > 0 && itf.altsetting[0].bInterfaceNumber == want.interface) {
                endpoints = ChooseAltsetting(itf);
            }
        }
    }
    configIndex = ConfigIndexOf(device, want.configuration);
    libusb_free_config_descriptor(config);
    return endpoints;
}

// Claims the interface of an opened device, with the alternate setting that has the endpoints.
// False, with error set, when the device refuses either.
bool ClaimInterface(HandleGuard& guard, uint8_t interface, int altsetting, const std::string& name,
                    DeviceError& error) {
    // usblp lets go of the interface while we hold it and gets it back at release.
    libusb_set_auto_detach_kernel_driver(guard.handle, 1);
    int rc = libusb_claim_interface(guard.handle, interface);
    TraceCall(rc == 0, "libusb_claim_interface(%s) = %s", name.c_str(), libusb_error_name(rc));
    if (rc != 0) {
        error = DeviceErrorFromLibusb(rc);
        return false;
    }
    guard.claimed = true;
    if (altsetting != 0) {
        rc = libusb_set_interface_alt_setting(guard.handle, interface, altsetting);
        TraceCall(rc == 0, "libusb_set_interface_alt_setting(%s, %d) = %s", name.c_str(),
                  altsetting, libusb_error_name(rc));
        if (rc != 0) {
            error = DeviceErrorFromLibusb(rc);
            return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<IDevice> OpenUsbDevice(const std::u16string& path, DeviceError& error) {
    UsbLocation want;
    if (!ParseUsbDevicePath(path, want)) {
        error = DeviceError::NotConnected;
        return nullptr;
    }
    libusb_context* context = UsbContext();
    if (context == nullptr) {
        error = DeviceError::NotSupported;
        return nullptr;
    }

    libusb_device* device = DeviceAt(context, want);
    const std::string name = FormatLocation(want);
    if (device == nullptr) {
        TraceCall(false, "libusb_get_device_list(%s) = not on the bus", name.c_str());
        error = DeviceError::NotConnected;
        return nullptr;
    }

    uint8_t configIndex = 0;
    int rc = 0;
    const UsbEndpoints endpoints = PrinterEndpoints(device, want, configIndex, rc);
    if (endpoints.altsetting < 0) {
        TraceCall(
            false, "libusb_get_active_config_descriptor(%s) = %s", name.c_str(),
            rc == 0 ? "no printer interface with a bulk OUT endpoint" : libusb_error_name(rc));
        libusb_unref_device(device);
        error = rc == 0 ? DeviceError::NotConnected : DeviceErrorFromLibusb(rc);
        return nullptr;
    }

    HandleGuard guard;
    guard.interface = want.interface;
    rc = libusb_open(device, &guard.handle);
    TraceCall(rc == 0, "libusb_open(%s) = %s", name.c_str(), libusb_error_name(rc));
    libusb_unref_device(device);
    if (rc != 0) {
        guard.handle = nullptr;
        // LIBUSB_ERROR_ACCESS: the device node is not ours to open (see the udev rule).
        error = DeviceErrorFromLibusb(rc);
        return nullptr;
    }
    if (!ClaimInterface(guard, want.interface, endpoints.altsetting, name, error)) return nullptr;

    libusb_device_handle* handle = guard.handle;
    guard.handle = nullptr;  // the device owns it now
    auto usb = MakeUsbDevice(context, handle, configIndex, want.interface, endpoints,
                             SystemUsbCalls(), name);
    error = usb ? DeviceError::None : DeviceError::Other;
    return usb;
}

}  // namespace prnctrl

#else  // no libusb on this build

namespace prnctrl {

std::unique_ptr<IDevice> OpenUsbDevice(const std::u16string&, DeviceError& error) {
    error = DeviceError::NotSupported;
    return nullptr;
}

}  // namespace prnctrl

#endif
