#include "sim/pty_transport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>

#include "sim/uart_line.h"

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

// A paced line hands the bytes that cross within this time of each other over together: a
// stream at 115200 baud wakes the transport every few milliseconds rather than for each byte,
// and the last byte of a request or an answer is handed over at its own time.
constexpr auto kPaceSlice = std::chrono::milliseconds(4);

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
        uint32_t rate = 0;   // the line's rate when the request came
        size_t entered = 0;  // bytes handed to the line
        size_t sent = 0;     // bytes written to the other side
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
            Job job{std::move(o), rate, 0, 0, {}};
            job.due = Clock::now() + std::chrono::milliseconds(job.out.delayMs);
            if (!jobs.empty()) job.due = Clock::time_point::max();  // set when it is next
            jobs.push_back(std::move(job));
        }
    };
    // Paced, the bytes the other side wrote stay in the master until they have crossed the
    // line (so that its writes wait for the line as on a real port, and a purge on its side
    // still takes them back); `in` knows how many wait there and when each has crossed. The
    // printer's answer crosses `out` before it is written to the master.
    UartLine in;
    UartLine out;
    // Garbage is reported once the bytes that came with it have all been taken, as one report.
    size_t ignored = 0;
    uint32_t ignoredRate = 0;
    auto reportIgnored = [&] {
        if (ignored != 0 && onIgnored) onIgnored(ignored, ignoredRate);
        ignored = 0;
    };
    // Bytes taken from the master; false: the line is gone.
    auto receive = [&](const uint8_t* data, size_t n, uint32_t rate) {
        Reaction r = model_.Receive(data, n, rate);
        report(r.requests);
        if (r.ignored != 0) {
            if (ignored != 0 && ignoredRate != rate) reportIgnored();
            ignored += r.ignored;
            ignoredRate = rate;
        }
        if (r.vanish) {
            vanished_ = true;
            CloseAll();
            return false;
        }
        queue(r.outputs, rate);
        settleAt = r.settleMs != 0 ? Clock::now() + std::chrono::milliseconds(r.settleMs)
                                   : Clock::time_point::max();
        return true;
    };
    uint8_t buffer[4096];
    while (master_ >= 0) {
        auto now = Clock::now();
        Clock::time_point wake = now + std::chrono::milliseconds(kMaxWaitMs);
        if (!jobs.empty() && !blocked) {
            const Job& job = jobs.front();
            const bool handsOver = job.entered < job.out.bytes.size() &&
                                   (job.out.gapMs == 0 || job.entered == job.sent);
            if (handsOver) wake = std::min(wake, job.due);
            wake = std::min(wake, out.NextLook(now, kPaceSlice));
        } else if (model_.InDownload()) {
            wake = std::min(wake, now + std::chrono::milliseconds(kDownloadIdleMs));
        }
        // A request that ends where the line falls quiet waits while bytes are on their way.
        if (in.Empty()) wake = std::min(wake, settleAt);
        wake = std::min(wake, in.NextLook(now, kPaceSlice));
        // Paced, bytes already seen in the master keep it readable: look again when the next
        // one has crossed instead.
        const bool watchInput = !paced_ || in.Empty();
        const short events =
            static_cast<short>((watchInput ? POLLIN : 0) | (blocked ? POLLOUT : 0));
        pollfd fds[2] = {{master_, events, 0}, {stopPipe_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, MsUntil(wake, now));
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (fds[1].revents & POLLIN)) break;
        if (ready > 0 && (fds[0].revents & POLLOUT)) blocked = false;
        if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) {
            poll(&fds[1], 1, kHangupWaitMs);  // nobody on the slave side: look again shortly
        }
        now = Clock::now();
        if (!paced_) {
            if (ready > 0 && (fds[0].revents & POLLIN)) {
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0 && !receive(buffer, static_cast<size_t>(n), LineRate())) return;
            }
        } else {
            // Bytes written since the last look start on the line now, or when it is free.
            int waiting = 0;
            if (ioctl(master_, FIONREAD, &waiting) == 0) {
                const size_t there = static_cast<size_t>(std::max(waiting, 0));
                if (there < in.Size()) in.Clear();  // purged: the line never carries them
                if (there > in.Size()) in.Enter(there - in.Size(), LineRate(), now);
            }
            // The printer takes each byte once it has crossed, at the rate it was sent with.
            while (const size_t crossed = in.CrossedAtHead(now)) {
                const uint32_t rate = in.HeadRate();
                const ssize_t n = read(master_, buffer, std::min(crossed, sizeof buffer));
                if (n <= 0) {
                    in.Clear();
                    break;
                }
                in.Take(static_cast<size_t>(n));
                if (!receive(buffer, static_cast<size_t>(n), rate)) return;
            }
        }
        if (in.Empty()) reportIgnored();
        if (settleAt <= Clock::now() && in.Empty()) {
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
            const uint32_t rateNow = LineRate();
            while (!jobs.empty() && jobs.front().rate != 0 && rateNow != 0 &&
                   jobs.front().rate != rateNow) {
                const Job& job = jobs.front();
                if (onDropped) onDropped(job.out.bytes.size() - job.sent, job.rate, rateNow);
                jobs.pop_front();
                out.Clear();
                if (!jobs.empty()) {
                    jobs.front().due =
                        Clock::now() + std::chrono::milliseconds(jobs.front().out.delayMs);
                }
            }
        }
        // Hand what is due to the line, and write what has crossed it.
        while (!jobs.empty() && !blocked) {
            Job& job = jobs.front();
            const auto at = Clock::now();
            const size_t size = job.out.bytes.size();
            if (job.entered < size && job.due <= at &&
                (job.out.gapMs == 0 || job.entered == job.sent)) {
                const size_t n = job.out.gapMs == 0 ? size - job.entered : 1;
                out.Enter(n, paced_ ? job.rate : 0, job.due);
                job.entered += n;
            }
            const size_t crossed = out.Crossed(at);
            if (crossed == 0) break;
            const ssize_t n = write(master_, job.out.bytes.data() + job.sent, crossed);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    blocked = true;
                } else {
                    jobs.clear();  // the line is gone; what was on the way is lost
                    out.Clear();
                }
                break;
            }
            out.Take(static_cast<size_t>(n));
            job.sent += static_cast<size_t>(n);
            const auto after = Clock::now();
            if (job.out.gapMs != 0) job.due = after + std::chrono::milliseconds(job.out.gapMs);
            if (job.sent == size) {
                jobs.pop_front();
                if (!jobs.empty())
                    jobs.front().due = after + std::chrono::milliseconds(jobs.front().out.delayMs);
            }
        }
    }
}

}  // namespace prnsim
