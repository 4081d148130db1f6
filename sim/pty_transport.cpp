#include "sim/pty_transport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>

namespace prnsim {

namespace {
struct Rate {
    speed_t code;
    uint32_t baud;
};
constexpr Rate kRates[] = {
    {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},
    {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600},   {B115200, 115200}, {B230400, 230400},
#ifdef B460800
    {B460800, 460800},
#endif
#ifdef B921600
    {B921600, 921600},
#endif
};

uint32_t BaudOf(speed_t code) {
    for (const Rate& r : kRates)
        if (r.code == code) return r.baud;
    return 0;
}

bool CodeOf(uint32_t baud, speed_t& code) {
    for (const Rate& r : kRates) {
        if (r.baud == baud) {
            code = r.code;
            return true;
        }
    }
    return false;
}

// Nothing waits longer than this without looking again.
constexpr int kMaxWaitMs = 1000;
// After a hang-up on the master, wait this long before looking again.
constexpr int kHangupWaitMs = 50;

using Clock = std::chrono::steady_clock;

// A paced line moves its bytes in slices of this much line time, and of this many bytes at
// least (a whole command at a slow rate).
constexpr uint32_t kPaceSliceMs = 10;
constexpr size_t kPaceSliceMinBytes = 16;

// How long n bytes take at rate, 10 bits a byte.
Clock::duration LineTime(size_t n, uint32_t rate) {
    return std::chrono::microseconds(static_cast<int64_t>(n) * 10'000'000 / rate);
}

// The bytes one slice carries at rate.
size_t SliceBytes(uint32_t rate) {
    return std::max(kPaceSliceMinBytes, static_cast<size_t>(rate) / 10 * kPaceSliceMs / 1000);
}

int MsUntil(Clock::time_point when, Clock::time_point now) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wait, kMaxWaitMs)));
}
}  // namespace

PtyTransport::PtyTransport(PrinterModel& model) : model_(model) {}

PtyTransport::~PtyTransport() {
    CloseAll();
}

void PtyTransport::CloseAll() {
    if (!link_.empty()) {
        char target[4096];
        const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == slaveName_) {
            unlink(link_.c_str());
        }
        link_.clear();
    }
    for (int* fd : {&master_, &slave_, &stopPipe_[0], &stopPipe_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

bool PtyTransport::Open(const std::string& link, std::string& error, bool force) {
    auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        CloseAll();
        return false;
    };
    if (pipe(stopPipe_) != 0) return fail("pipe");
    for (int fd : stopPipe_) fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(stopPipe_[1], F_SETFL, O_NONBLOCK);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return fail("posix_openpt");
    if (grantpt(master_) != 0) return fail("grantpt");
    if (unlockpt(master_) != 0) return fail("unlockpt");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    const char* name = ptsname(master_);
    if (name == nullptr) return fail("ptsname");
    slaveName_ = name;
    slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return fail("open " + slaveName_);
    termios t{};
    if (tcgetattr(slave_, &t) != 0) return fail("tcgetattr");
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    speed_t code = B9600;
    CodeOf(model_.Baud(), code);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(slave_, TCSANOW, &t) != 0) return fail("tcsetattr");
    if (!link.empty()) {
        struct stat st {};
        if (lstat(link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                error = link + " exists and is not a symbolic link; not replacing it";
                CloseAll();
                return false;
            }
            // A link whose target exists is someone's: another prnsim's terminal, a user's file.
            struct stat target {};
            if (!force && stat(link.c_str(), &target) == 0) {
                char to[4096];
                const ssize_t n = readlink(link.c_str(), to, sizeof to - 1);
                error = link + " is a link to " +
                        (n > 0 ? std::string(to, static_cast<size_t>(n)) : std::string("a file")) +
                        ", which exists (another prnsim may serve it); not replacing it without "
                        "--force";
                CloseAll();
                return false;
            }
            if (unlink(link.c_str()) != 0) return fail("unlink " + link);
        }
        if (symlink(slaveName_.c_str(), link.c_str()) != 0) return fail("symlink " + link);
        link_ = link;
    }
    return true;
}

uint32_t PtyTransport::LineRate() const {
    termios t{};
    // On Linux the master reports the slave's settings; elsewhere ask the slave kept open.
    if (tcgetattr(master_, &t) != 0 && tcgetattr(slave_, &t) != 0) return 0;
    return BaudOf(cfgetospeed(&t));
}

void PtyTransport::Stop() {
    const char b = 1;
    if (stopPipe_[1] >= 0) {
        const ssize_t n = write(stopPipe_[1], &b, 1);
        (void)n;
    }
}

void PtyTransport::Serve(
    const std::function<void(const Request&)>& onRequest,
    const std::function<void(size_t bytes, uint32_t rate)>& onIgnored,
    const std::function<void(size_t bytes, uint32_t from, uint32_t to)>& onDropped) {
    struct Job {
        Output out;
        uint32_t rate = 0;  // the line's rate when the request came
        size_t sent = 0;
        Clock::time_point due;
    };
    std::deque<Job> jobs;
    bool blocked = false;  // the master took no more bytes: wait until it is writable
    // When the line counts as quiet for a request that ends there; max: none is open.
    Clock::time_point settleAt = Clock::time_point::max();
    auto report = [&](const std::vector<Request>& requests) {
        if (onRequest)
            for (const Request& r : requests) onRequest(r);
    };
    // Answers go out at the rate the line had when their request came.
    auto queue = [&](std::vector<Output>& outputs, uint32_t rate) {
        for (Output& o : outputs) {
            Job job{std::move(o), rate, 0, {}};
            job.due = Clock::now() + std::chrono::milliseconds(job.out.delayMs);
            if (!jobs.empty()) job.due = Clock::time_point::max();  // set when it is next
            jobs.push_back(std::move(job));
        }
    };
    uint8_t buffer[4096];
    // A paced line: when the bytes taken so far have all come in, and when the bytes sent so
    // far have all gone out. Nothing more is taken, or sent, before.
    Clock::time_point inFree{};
    Clock::time_point outFree{};
    while (master_ >= 0) {
        const auto now = Clock::now();
        // Paced, the line is still carrying what came before: take nothing yet.
        const bool inBusy = paced_ && inFree > now;
        int timeout = kMaxWaitMs;
        if (!jobs.empty() && !blocked) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(jobs.front().due - now)
                    .count();
            timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wait, kMaxWaitMs)));
        } else if (model_.InDownload()) {
            timeout = static_cast<int>(kDownloadIdleMs);
        }
        if (settleAt != Clock::time_point::max()) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(settleAt - now).count();
            timeout = std::min(timeout, static_cast<int>(std::max<int64_t>(0, wait)));
        }
        if (inBusy) timeout = std::min(timeout, MsUntil(inFree, now));
        const short events = static_cast<short>((inBusy ? 0 : POLLIN) | (blocked ? POLLOUT : 0));
        pollfd fds[2] = {{master_, events, 0}, {stopPipe_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (fds[1].revents & POLLIN)) break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            const uint32_t rate = LineRate();
            const bool pace = paced_ && rate != 0;
            const size_t want = pace ? std::min(sizeof buffer, SliceBytes(rate)) : sizeof buffer;
            const ssize_t n = read(master_, buffer, want);
            if (n > 0 && pace) inFree = std::max(inFree, Clock::now()) + LineTime(n, rate);
            if (n > 0) {
                Reaction r = model_.Receive(buffer, static_cast<size_t>(n), rate);
                report(r.requests);
                if (r.ignored != 0 && onIgnored) onIgnored(r.ignored, rate);
                if (r.vanish) {
                    vanished_ = true;
                    CloseAll();
                    return;
                }
                queue(r.outputs, rate);
                settleAt = r.settleMs != 0 ? Clock::now() + std::chrono::milliseconds(r.settleMs)
                                           : Clock::time_point::max();
            }
        } else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
            poll(&fds[1], 1, kHangupWaitMs);  // nobody on the slave side: look again shortly
        }
        if (ready > 0 && (fds[0].revents & POLLOUT)) blocked = false;
        if (settleAt <= Clock::now()) {
            settleAt = Clock::time_point::max();
            Reaction r = model_.Settle();
            report(r.requests);
            queue(r.outputs, LineRate());
        }
        if (model_.Poll() && onRequest) {
            if (const auto last = model_.LastRequest()) onRequest(*last);
        }
        // What was queued at another rate than the line's now would reach the other side as
        // garbage on a real line: it is dropped.
        if (!jobs.empty()) {
            const uint32_t now = LineRate();
            while (!jobs.empty() && jobs.front().rate != 0 && now != 0 &&
                   jobs.front().rate != now) {
                const Job& job = jobs.front();
                if (onDropped) onDropped(job.out.bytes.size() - job.sent, job.rate, now);
                jobs.pop_front();
                if (!jobs.empty()) {
                    jobs.front().due =
                        Clock::now() + std::chrono::milliseconds(jobs.front().out.delayMs);
                }
            }
        }
        // Send what is due.
        const uint32_t outRate = paced_ ? LineRate() : 0;
        while (!jobs.empty() && !blocked && jobs.front().due <= Clock::now()) {
            Job& job = jobs.front();
            if (outRate != 0 && outFree > Clock::now()) {
                job.due = std::max(job.due, outFree);  // the line is still busy
                break;
            }
            size_t want = job.out.gapMs == 0 ? job.out.bytes.size() - job.sent : 1;
            if (outRate != 0) want = std::min(want, SliceBytes(outRate));
            const ssize_t n = write(master_, job.out.bytes.data() + job.sent, want);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    blocked = true;
                } else {
                    jobs.clear();  // the line is gone; what was on the way is lost
                }
                break;
            }
            job.sent += static_cast<size_t>(n);
            const auto after = Clock::now();
            if (outRate != 0) outFree = std::max(outFree, after) + LineTime(n, outRate);
            if (job.out.gapMs != 0) job.due = after + std::chrono::milliseconds(job.out.gapMs);
            if (job.sent == job.out.bytes.size()) {
                jobs.pop_front();
                if (!jobs.empty())
                    jobs.front().due = after + std::chrono::milliseconds(jobs.front().out.delayMs);
            }
        }
    }
}

}  // namespace prnsim
