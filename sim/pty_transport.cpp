#include "sim/pty_transport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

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

bool PtyTransport::Open(const std::string& link, std::string& error) {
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

void PtyTransport::Serve(const std::function<void(const Request&)>& onRequest,
                         const std::function<void(size_t bytes, uint32_t rate)>& onIgnored) {
    struct Job {
        Output out;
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
    auto queue = [&](std::vector<Output>& outputs) {
        for (Output& o : outputs) {
            Job job{std::move(o), 0, {}};
            job.due = Clock::now() + std::chrono::milliseconds(job.out.delayMs);
            if (!jobs.empty()) job.due = Clock::time_point::max();  // set when it is next
            jobs.push_back(std::move(job));
        }
    };
    uint8_t buffer[4096];
    while (master_ >= 0) {
        const auto now = Clock::now();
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
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0},
                         {stopPipe_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (fds[1].revents & POLLIN)) break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                const uint32_t rate = LineRate();
                Reaction r = model_.Receive(buffer, static_cast<size_t>(n), rate);
                report(r.requests);
                if (r.ignored != 0 && onIgnored) onIgnored(r.ignored, rate);
                if (r.vanish) {
                    vanished_ = true;
                    CloseAll();
                    return;
                }
                queue(r.outputs);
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
            queue(r.outputs);
        }
        if (model_.Poll() && onRequest) {
            const auto all = model_.Requests();
            if (!all.empty()) onRequest(all.back());
        }
        // Send what is due.
        while (!jobs.empty() && !blocked && jobs.front().due <= Clock::now()) {
            Job& job = jobs.front();
            const size_t want = job.out.gapMs == 0 ? job.out.bytes.size() - job.sent : 1;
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
