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

// The wait until when, at most kMaxWaitMs, to the microsecond: a byte that crosses 0.3 ms from
// now is handed over then, not at the next whole millisecond, which short exchanges would feel.
timespec WaitUntil(Clock::time_point when, Clock::time_point now) {
    const int64_t us = std::clamp<int64_t>(
        std::chrono::ceil<std::chrono::microseconds>(when - now).count(), 0, kMaxWaitMs * 1000);
    return timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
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

// One Serve: the answers on their way out, the two directions of the line, and what is still to
// be reported. Each turn waits for what comes first (bytes from the other side, room on the
// master, an answer or a settle falling due, a stop), takes what the other side wrote, lets a
// quiet line settle a request, drops answers queued at a rate the line no longer has, and hands
// out what is due.
class PtyTransport::Serving {
public:
    Serving(PtyTransport& transport, const std::function<void(const Request&)>& onRequest,
            const std::function<void(size_t bytes, uint32_t rate)>& onIgnored,
            const std::function<void(size_t bytes, uint32_t from, uint32_t to)>& onDropped)
        : t_(transport), onRequest_(onRequest), onIgnored_(onIgnored), onDropped_(onDropped) {}

    void Run() {
        while (t_.master_ >= 0) {
            const auto now = Clock::now();
            bool readable = false;
            if (!Wait(NextWake(now), now, readable)) return;
            if (!(t_.paced_ ? TakePaced(Clock::now()) : TakeInstant(readable))) return;
            if (in_.Empty()) ReportIgnored();
            SettleWhenQuiet();
            if (t_.model_.Poll() && onRequest_) {
                if (const auto last = t_.model_.LastRequest()) onRequest_(*last);
            }
            DropAnswersOfAnotherRate();
            SendDue();
        }
    }

private:
    struct Job {
        Output out;
        uint32_t rate = 0;   // the line's rate when the request came
        size_t entered = 0;  // bytes handed to the line
        size_t sent = 0;     // bytes written to the other side
        Clock::time_point due;
    };

    // The next time something falls due, at most kMaxWaitMs away.
    Clock::time_point NextWake(Clock::time_point now) const {
        Clock::time_point wake = now + std::chrono::milliseconds(kMaxWaitMs);
        if (!jobs_.empty() && !blocked_) {
            const Job& job = jobs_.front();
            const bool handsOver = job.entered < job.out.bytes.size() &&
                                   (job.out.gapMs == 0 || job.entered == job.sent);
            if (handsOver) wake = std::min(wake, job.due);
            wake = std::min(wake, out_.NextLook(now, kPaceSlice));
        } else if (t_.model_.InDownload()) {
            wake = std::min(wake, now + std::chrono::milliseconds(kDownloadIdleMs));
        }
        // A request that ends where the line falls quiet waits while bytes are on their way.
        if (in_.Empty()) wake = std::min(wake, settleAt_);
        return std::min(wake, in_.NextLook(now, kPaceSlice));
    }

    // Waits until wake, bytes from the other side or room on the master; readable: bytes came.
    // False when Serve is to end: a stop, or a wait that failed.
    bool Wait(Clock::time_point wake, Clock::time_point now, bool& readable) {
        // Paced, bytes already seen in the master keep it readable: look again when the next
        // one has crossed instead.
        const bool watchInput = !t_.paced_ || in_.Empty();
        const short events =
            static_cast<short>((watchInput ? POLLIN : 0) | (blocked_ ? POLLOUT : 0));
        pollfd fds[2] = {{t_.master_, events, 0}, {t_.stopPipe_[0], POLLIN, 0}};
        const timespec wait = WaitUntil(wake, now);
        const int ready = ppoll(fds, 2, &wait, nullptr);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) return true;
        if (fds[1].revents & POLLIN) return false;
        if (fds[0].revents & POLLOUT) blocked_ = false;
        if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) {
            poll(&fds[1], 1, kHangupWaitMs);  // nobody on the slave side: look again shortly
        }
        readable = (fds[0].revents & POLLIN) != 0;
        return true;
    }

    // An instant line: what the other side wrote is the printer's at once. False: the line is
    // gone.
    bool TakeInstant(bool readable) {
        if (!readable) return true;
        const ssize_t n = read(t_.master_, buffer_, sizeof buffer_);
        return n <= 0 || Receive(buffer_, static_cast<size_t>(n), t_.LineRate());
    }

    // A paced line: the bytes the other side wrote stay in the master until they have crossed
    // the line, so that its writes wait for the line as on a real port and a purge on its side
    // still takes them back. False: the line is gone.
    bool TakePaced(Clock::time_point now) {
        // Bytes written since the last look start on the line now, or when it is free.
        int waiting = 0;
        if (ioctl(t_.master_, FIONREAD, &waiting) == 0) {
            const size_t there = static_cast<size_t>(std::max(waiting, 0));
            if (there < in_.Size()) in_.Clear();  // purged: the line never carries them
            if (there > in_.Size()) in_.Enter(there - in_.Size(), t_.LineRate(), now);
        }
        // The printer takes each byte once it has crossed, at the rate it was sent with.
        while (const size_t crossed = in_.CrossedAtHead(now)) {
            const uint32_t rate = in_.HeadRate();
            const ssize_t n = read(t_.master_, buffer_, std::min(crossed, sizeof buffer_));
            if (n <= 0) {
                in_.Clear();
                break;
            }
            in_.Take(static_cast<size_t>(n));
            if (!Receive(buffer_, static_cast<size_t>(n), rate)) return false;
        }
        return true;
    }

    // Bytes taken from the master; false: the line is gone.
    bool Receive(const uint8_t* data, size_t n, uint32_t rate) {
        Reaction r = t_.model_.Receive(data, n, rate);
        Report(r.requests);
        if (r.ignored != 0) {
            if (ignored_ != 0 && ignoredRate_ != rate) ReportIgnored();
            ignored_ += r.ignored;
            ignoredRate_ = rate;
        }
        if (r.vanish) {
            t_.vanished_ = true;
            t_.CloseAll();
            return false;
        }
        Queue(r.outputs, rate);
        settleAt_ = r.settleMs != 0 ? Clock::now() + std::chrono::milliseconds(r.settleMs)
                                    : Clock::time_point::max();
        return true;
    }

    // A request that ends where the line falls quiet is answered once it has been quiet long
    // enough and nothing more is on its way.
    void SettleWhenQuiet() {
        if (settleAt_ > Clock::now() || !in_.Empty()) return;
        settleAt_ = Clock::time_point::max();
        Reaction r = t_.model_.Settle();
        Report(r.requests);
        Queue(r.outputs, t_.LineRate());
    }

    // What was queued at another rate than the line's now would reach the other side as
    // garbage on a real line: it is dropped.
    void DropAnswersOfAnotherRate() {
        if (jobs_.empty()) return;
        const uint32_t rateNow = t_.LineRate();
        while (!jobs_.empty() && jobs_.front().rate != 0 && rateNow != 0 &&
               jobs_.front().rate != rateNow) {
            const Job& job = jobs_.front();
            if (onDropped_) onDropped_(job.out.bytes.size() - job.sent, job.rate, rateNow);
            jobs_.pop_front();
            out_.Clear();
            if (!jobs_.empty()) {
                jobs_.front().due =
                    Clock::now() + std::chrono::milliseconds(jobs_.front().out.delayMs);
            }
        }
    }

    // Hands what is due to the line, and writes what has crossed it.
    void SendDue() {
        while (!jobs_.empty() && !blocked_) {
            Job& job = jobs_.front();
            const auto at = Clock::now();
            const size_t size = job.out.bytes.size();
            if (job.entered < size && job.due <= at &&
                (job.out.gapMs == 0 || job.entered == job.sent)) {
                const size_t n = job.out.gapMs == 0 ? size - job.entered : 1;
                out_.Enter(n, t_.paced_ ? job.rate : 0, job.due);
                job.entered += n;
            }
            const size_t crossed = out_.Crossed(at);
            if (crossed == 0) break;
            const ssize_t n = write(t_.master_, job.out.bytes.data() + job.sent, crossed);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    blocked_ = true;
                } else {
                    jobs_.clear();  // the line is gone; what was on the way is lost
                    out_.Clear();
                }
                break;
            }
            out_.Take(static_cast<size_t>(n));
            job.sent += static_cast<size_t>(n);
            const auto after = Clock::now();
            if (job.out.gapMs != 0) job.due = after + std::chrono::milliseconds(job.out.gapMs);
            if (job.sent == size) {
                jobs_.pop_front();
                if (!jobs_.empty())
                    jobs_.front().due =
                        after + std::chrono::milliseconds(jobs_.front().out.delayMs);
            }
        }
    }

    void Report(const std::vector<Request>& requests) {
        if (onRequest_)
            for (const Request& r : requests) onRequest_(r);
    }

    // Garbage is reported once the bytes that came with it have all been taken, as one report.
    void ReportIgnored() {
        if (ignored_ != 0 && onIgnored_) onIgnored_(ignored_, ignoredRate_);
        ignored_ = 0;
    }

    // Answers go out at the rate the line had when their request came.
    void Queue(std::vector<Output>& outputs, uint32_t rate) {
        for (Output& o : outputs) {
            Job job{std::move(o), rate, 0, 0, {}};
            job.due = Clock::now() + std::chrono::milliseconds(job.out.delayMs);
            if (!jobs_.empty()) job.due = Clock::time_point::max();  // set when it is next
            jobs_.push_back(std::move(job));
        }
    }

    PtyTransport& t_;
    const std::function<void(const Request&)>& onRequest_;
    const std::function<void(size_t bytes, uint32_t rate)>& onIgnored_;
    const std::function<void(size_t bytes, uint32_t from, uint32_t to)>& onDropped_;
    std::deque<Job> jobs_;
    bool blocked_ = false;  // the master took no more bytes: wait until it is writable
    // When the line counts as quiet for a request that ends there; max: none is open.
    Clock::time_point settleAt_ = Clock::time_point::max();
    // `in_` knows how many bytes wait in the master and when each has crossed; the printer's
    // answer crosses `out_` before it is written to the master.
    UartLine in_;
    UartLine out_;
    size_t ignored_ = 0;
    uint32_t ignoredRate_ = 0;
    uint8_t buffer_[4096];
};

void PtyTransport::Serve(
    const std::function<void(const Request&)>& onRequest,
    const std::function<void(size_t bytes, uint32_t rate)>& onIgnored,
    const std::function<void(size_t bytes, uint32_t from, uint32_t to)>& onDropped) {
    Serving(*this, onRequest, onIgnored, onDropped).Run();
}

}  // namespace prnsim
