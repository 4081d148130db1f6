#include "sim/usb_gadget_transport.h"

#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace prnsim {

namespace {

using Clock = std::chrono::steady_clock;

// The printer class: its requests, and the interface it is found by.
constexpr uint8_t kPrinterClass = 7;
constexpr uint8_t kPrinterSubclass = 1;
constexpr uint8_t kBidirectional = 2;
constexpr uint8_t kGetDeviceId = 0;
constexpr uint8_t kGetPortStatus = 1;
constexpr uint8_t kSoftReset = 2;
// The vendor requests the control sends: the line value and the reset signal.
constexpr uint8_t kVendorSetLine = 1;
constexpr uint8_t kVendorReset = 2;

// Bulk OUT is read in pieces of this much when not paced; paced, one high-speed packet at a time.
constexpr size_t kOutPiece = 16384;
constexpr size_t kPacedPiece = 512;
// Nothing waits longer than this without looking again.
constexpr auto kMaxWait = std::chrono::milliseconds(500);
// How long stopping waits for a thread blocked in an endpoint's read or write to give up.
constexpr int kStopTries = 100;
constexpr auto kStopTry = std::chrono::milliseconds(20);
// Interrupts a thread blocked in an endpoint's I/O: FunctionFS's waits end with EINTR.
constexpr int kWakeSignal = SIGUSR2;

void OnWakeSignal(int) {}

struct __attribute__((packed)) InterfaceDescriptors {
    usb_interface_descriptor intf;
    usb_endpoint_descriptor_no_audio out;
    usb_endpoint_descriptor_no_audio in;
};

InterfaceDescriptors Descriptors(uint16_t packet) {
    InterfaceDescriptors d{};
    d.intf.bLength = USB_DT_INTERFACE_SIZE;
    d.intf.bDescriptorType = USB_DT_INTERFACE;
    d.intf.bNumEndpoints = 2;
    d.intf.bInterfaceClass = kPrinterClass;
    d.intf.bInterfaceSubClass = kPrinterSubclass;
    d.intf.bInterfaceProtocol = kBidirectional;
    d.intf.iInterface = 1;
    d.out.bLength = USB_DT_ENDPOINT_SIZE;
    d.out.bDescriptorType = USB_DT_ENDPOINT;
    d.out.bEndpointAddress = 1 | USB_DIR_OUT;
    d.out.bmAttributes = USB_ENDPOINT_XFER_BULK;
    d.out.wMaxPacketSize = htole16(packet);
    d.in = d.out;
    d.in.bEndpointAddress = 2 | USB_DIR_IN;
    return d;
}

// What ep0 takes first: the interface at full and at high speed.
std::vector<uint8_t> DescriptorBlock() {
    struct __attribute__((packed)) {
        usb_functionfs_descs_head_v2 head;
        uint32_t fsCount;
        uint32_t hsCount;
        InterfaceDescriptors fs;
        InterfaceDescriptors hs;
    } block{};
    block.head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    block.head.length = htole32(sizeof block);
    block.head.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    block.fsCount = htole32(3);
    block.hsCount = htole32(3);
    block.fs = Descriptors(64);
    block.hs = Descriptors(512);
    std::vector<uint8_t> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}

// Then the interface's name, in US English.
std::vector<uint8_t> StringBlock() {
    static const char kName[] = "PrnSim printer";
    std::vector<uint8_t> b(sizeof(usb_functionfs_strings_head) + 2 + sizeof kName);
    usb_functionfs_strings_head head{};
    head.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    head.length = htole32(static_cast<uint32_t>(b.size()));
    head.str_count = htole32(1);
    head.lang_count = htole32(1);
    std::memcpy(b.data(), &head, sizeof head);
    const uint16_t lang = htole16(0x0409);
    std::memcpy(b.data() + sizeof head, &lang, 2);
    std::memcpy(b.data() + sizeof head + 2, kName, sizeof kName);
    return b;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

const char* EventName(uint8_t type) {
    switch (type) {
        case FUNCTIONFS_BIND:
            return "bind";
        case FUNCTIONFS_UNBIND:
            return "unbind";
        case FUNCTIONFS_ENABLE:
            return "enable";
        case FUNCTIONFS_DISABLE:
            return "disable";
        case FUNCTIONFS_SUSPEND:
            return "suspend";
        case FUNCTIONFS_RESUME:
            return "resume";
        default:
            return "event";
    }
}

}  // namespace

UsbGadgetTransport::UsbGadgetTransport(PrinterModel& model) : model_(model) {}

UsbGadgetTransport::~UsbGadgetTransport() {
    CloseAll();
}

void UsbGadgetTransport::CloseAll() {
    for (int* fd : {&out_, &in_, &ep0_, &stopPipe_[0], &stopPipe_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

bool UsbGadgetTransport::Open(const std::string& dir, std::string& error) {
    auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        CloseAll();
        return false;
    };
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) return fail("pipe");
    fcntl(stopPipe_[1], F_SETFL, O_NONBLOCK);
    ep0_ = open((dir + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0) return fail("open " + dir + "/ep0 (a FunctionFS folder is needed)");
    if (!WriteAll(ep0_, DescriptorBlock()))
        return fail("the descriptors written to " + dir + "/ep0");
    if (!WriteAll(ep0_, StringBlock())) return fail("the strings written to " + dir + "/ep0");
    out_ = open((dir + "/ep1").c_str(), O_RDONLY | O_CLOEXEC);
    if (out_ < 0) return fail("open " + dir + "/ep1");
    in_ = open((dir + "/ep2").c_str(), O_WRONLY | O_CLOEXEC);
    if (in_ < 0) return fail("open " + dir + "/ep2");
    return true;
}

void UsbGadgetTransport::Stop() {
    const char b = 1;
    if (stopPipe_[1] >= 0) {
        const ssize_t n = write(stopPipe_[1], &b, 1);
        (void)n;
    }
}

void UsbGadgetTransport::Report(const std::vector<Request>& requests) {
    if (!onRequest_ || requests.empty()) return;
    std::lock_guard<std::mutex> guard(reportLock_);
    for (const Request& r : requests) onRequest_(r);
}

void UsbGadgetTransport::Event(const std::string& text) {
    if (!onEvent_) return;
    std::lock_guard<std::mutex> guard(reportLock_);
    onEvent_(text);
}

void UsbGadgetTransport::Queue(Reaction& r) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (Output& o : r.outputs) {
            Job job{std::move(o), 0, Clock::time_point::max()};
            if (jobs_.empty()) job.due = Clock::now() + std::chrono::milliseconds(job.out.delayMs);
            jobs_.push_back(std::move(job));
        }
        if (r.settleMs != 0) settleAt_ = Clock::now() + std::chrono::milliseconds(r.settleMs);
    }
    changed_.notify_all();
}

void UsbGadgetTransport::SetEnabled(bool enabled) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        enabled_ = enabled;
        // The host reset the interface or went away: what was waiting for it is gone.
        if (!enabled) jobs_.clear();
    }
    changed_.notify_all();
}

void UsbGadgetTransport::Serve(const std::function<void(const Request&)>& onRequest,
                               const std::function<void(const std::string&)>& onEvent) {
    onRequest_ = onRequest;
    onEvent_ = onEvent;
    struct sigaction sa {};
    sa.sa_handler = OnWakeSignal;  // no SA_RESTART: a blocked read or write ends with EINTR
    sigemptyset(&sa.sa_mask);
    sigaction(kWakeSignal, &sa, nullptr);
    stop_ = false;
    outThread_ = std::thread([this] { OutLoop(); });
    inThread_ = std::thread([this] { InLoop(); });

    while (ep0_ >= 0) {
        pollfd fds[2] = {{ep0_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, static_cast<int>(kMaxWait.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (fds[1].revents & POLLIN)) break;
        if (ready > 0 && (fds[0].revents & POLLIN)) HandleEvents();
        if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP))) break;
    }

    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread* t : {&outThread_, &inThread_}) {
        // A thread blocked in an endpoint's I/O is woken by the signal until it has seen stop_.
        for (int i = 0; i < kStopTries && t->joinable(); ++i) {
            pthread_kill(t->native_handle(), kWakeSignal);
            std::unique_lock<std::mutex> lock(lock_);
            if (changed_.wait_for(lock, kStopTry,
                                  [&] { return t == &outThread_ ? outDone_ : inDone_; })) {
                lock.unlock();
                t->join();
            }
        }
        if (t->joinable()) t->detach();  // the process ends with it
    }
    CloseAll();
}

void UsbGadgetTransport::HandleEvents() {
    usb_functionfs_event events[8];
    const ssize_t n = read(ep0_, events, sizeof events);
    if (n <= 0) return;
    for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) {
        const usb_functionfs_event& e = events[i];
        if (e.type == FUNCTIONFS_SETUP) {
            HandleSetup(reinterpret_cast<const uint8_t*>(&e.u.setup));
            continue;
        }
        if (e.type == FUNCTIONFS_ENABLE) SetEnabled(true);
        if (e.type == FUNCTIONFS_DISABLE || e.type == FUNCTIONFS_UNBIND) SetEnabled(false);
        Event(EventName(e.type));
    }
}

void UsbGadgetTransport::HandleSetup(const uint8_t* raw) {
    usb_ctrlrequest setup{};
    std::memcpy(&setup, raw, sizeof setup);
    const uint8_t type = setup.bRequestType & USB_TYPE_MASK;
    const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
    const uint16_t value = le16toh(setup.wValue);
    const uint16_t length = le16toh(setup.wLength);
    char what[96];
    std::snprintf(what, sizeof what, "setup %02X %02X value %04X index %04X length %u",
                  setup.bRequestType, setup.bRequest, value, le16toh(setup.wIndex), length);

    std::vector<uint8_t> answer;
    bool known = false;
    if (type == USB_TYPE_CLASS && in && setup.bRequest == kGetDeviceId) {
        const std::string& id = kDeviceId;
        answer.push_back(static_cast<uint8_t>((id.size() + 2) >> 8));
        answer.push_back(static_cast<uint8_t>((id.size() + 2) & 0xFF));
        answer.insert(answer.end(), id.begin(), id.end());
        known = true;
    } else if (type == USB_TYPE_CLASS && in && setup.bRequest == kGetPortStatus) {
        answer.push_back(model_.UsbStatus());
        known = true;
    } else if (type == USB_TYPE_CLASS && !in && setup.bRequest == kSoftReset && length == 0) {
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.clear();  // the printer drops what it had for the host
        known = true;
    } else if (type == USB_TYPE_VENDOR && !in && length == 0 &&
               (setup.bRequest == kVendorSetLine || setup.bRequest == kVendorReset)) {
        if (setup.bRequest == kVendorSetLine) {
            line_.store(static_cast<uint8_t>(value & 0xFF));
        } else {
            model_.ResetSignal();
        }
        known = true;
    }

    uint8_t none = 0;
    if (!known) {
        // The wrong direction on ep0 stalls the request (the call itself fails, as meant).
        const ssize_t stalled = in ? read(ep0_, &none, 0) : write(ep0_, &none, 0);
        (void)stalled;
        Event(std::string(what) + ": stalled");
        return;
    }
    ssize_t rc = 0;
    if (in) {
        answer.resize(std::min<size_t>(answer.size(), length));
        rc = write(ep0_, answer.data(), answer.size());
    } else {
        rc = read(ep0_, &none, 0);  // the status stage
    }
    Event(std::string(what) + (rc < 0 ? std::string(": ") + std::strerror(errno)
                                      : ": " + std::to_string(answer.size()) + " bytes"));
}

void UsbGadgetTransport::OutLoop() {
    std::vector<uint8_t> buffer(paced_ ? kPacedPiece : kOutPiece);
    Clock::time_point free = Clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_) break;
        }
        // Blocks until the host sends, or until the function is enabled.
        const ssize_t n = read(out_, buffer.data(), buffer.size());
        if (n <= 0) {
            // EINTR: asked to stop; ESHUTDOWN: the host went away (the next read waits for it).
            if (n < 0 && errno != EINTR && errno != ESHUTDOWN) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        Reaction r = model_.Receive(buffer.data(), static_cast<size_t>(n));
        Report(r.requests);
        if (r.vanish) {
            vanished_ = true;
            Stop();
            break;
        }
        Queue(r);
        if (paced_) {
            free = std::max(free, Clock::now()) +
                   std::chrono::microseconds(int64_t{n} * 1'000'000 / kPacedBytesPerSecond);
            std::this_thread::sleep_until(free);
        }
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        outDone_ = true;
    }
    changed_.notify_all();
}

void UsbGadgetTransport::InLoop() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!stop_) {
        const Clock::time_point now = Clock::now();
        Clock::time_point wake = now + kMaxWait;
        if (!jobs_.empty() && enabled_) wake = std::min(wake, jobs_.front().due);
        wake = std::min(wake, settleAt_);
        changed_.wait_until(lock, wake);
        if (stop_) break;

        if (settleAt_ <= Clock::now()) {
            settleAt_ = Clock::time_point::max();
            lock.unlock();
            Reaction r = model_.Settle();
            Report(r.requests);
            Queue(r);
            lock.lock();
        }
        if (model_.InDownload()) {
            lock.unlock();
            const bool judged = model_.Poll();
            if (judged) {
                if (const auto last = model_.LastRequest()) Report({*last});
            }
            lock.lock();
        }
        if (jobs_.empty() || !enabled_ || jobs_.front().due > Clock::now()) continue;

        // The bytes due now: all that are left, or one where the answer drips.
        Job& job = jobs_.front();
        const size_t want = job.out.gapMs == 0 ? job.out.bytes.size() - job.sent : 1;
        std::vector<uint8_t> piece(job.out.bytes.begin() + static_cast<ptrdiff_t>(job.sent),
                                   job.out.bytes.begin() + static_cast<ptrdiff_t>(job.sent + want));
        lock.unlock();
        // Blocks until the host has read it.
        const ssize_t n = write(in_, piece.data(), piece.size());
        const int error = errno;
        lock.lock();
        if (stop_) break;
        if (n < 0) {
            // The host went away (or reset the interface): the answer is lost with it.
            if (error == ESHUTDOWN) jobs_.clear();
            continue;
        }
        // The queue may have been cleared (a soft reset) while the write was out.
        if (jobs_.empty()) continue;
        Job& front = jobs_.front();
        front.sent += static_cast<size_t>(n);
        const Clock::time_point after = Clock::now();
        if (front.out.gapMs != 0) front.due = after + std::chrono::milliseconds(front.out.gapMs);
        if (front.sent >= front.out.bytes.size()) {
            jobs_.pop_front();
            if (!jobs_.empty())
                jobs_.front().due = after + std::chrono::milliseconds(jobs_.front().out.delayMs);
        }
    }
    inDone_ = true;
    lock.unlock();
    changed_.notify_all();
}

}  // namespace prnsim
