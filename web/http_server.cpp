#include "web/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace prnctrl::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
// One concrete executor for everything of a connection, rather than the polymorphic default:
// the template instances get names short enough for COFF objects.
using Executor = net::strand<net::io_context::executor_type>;
using Socket = net::basic_stream_socket<tcp, Executor>;
using Stream = beast::basic_stream<tcp, Executor>;
using Timer = net::basic_waitable_timer<std::chrono::steady_clock,
                                        net::wait_traits<std::chrono::steady_clock>, Executor>;

namespace {

// A stream with nothing to tell says so this often, so that no proxy or browser drops it.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// How long a write may wait for a client that reads nothing.
constexpr auto kWriteTime = std::chrono::seconds(30);
// How long a connection that is closed after a refusal still takes (and drops) what the client
// sends, so that the client reads the refusal instead of a reset.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr size_t kHeadLimit = 16 * 1024;
// The most a connection holds of a request before the parser has taken it: a head (within
// kHeadLimit), one chunk's size line with its extensions, or a chunked body's last chunk with its
// trailer fields must fit, so that no framing makes a connection hold more than this.
constexpr size_t kReadLimit = 2 * kHeadLimit;
// The chunk extensions of one request, all together; the bridge uses none of them.
constexpr size_t kChunkExtensionLimit = 4096;
// A file is sent in pieces of this size.
constexpr uint32_t kFilePiece = 64 * 1024;
// The sockets' work is small beside the routes': one thread does it, which also keeps the
// acceptors to one thread.
constexpr size_t kIoThreads = 1;

std::string ErrorBody(const std::string& message) {
    return nlohmann::json{{"error", message}}.dump();
}

// One piece of a chunked body: the size in hex, then the text, each ended by CRLF. The 14 bytes of
// the keep-alive comment get the size line "e". The text must not be empty, as a chunk of size 0
// ends the whole body.
std::string Chunk(std::string_view text) {
    char size[20];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", text.size());
    std::string out(size, static_cast<size_t>(n));
    out += text;
    out += "\r\n";
    return out;
}

}  // namespace

class Session;

struct HttpServer::Impl {
    Impl(ServerHooks h, EventHub& e, ServerLimits l)
        : hooks(std::move(h)), events(e), limits(l), workers(std::max<size_t>(1, l.workers)) {}

    ServerHooks hooks;
    EventHub& events;
    ServerLimits limits;
    std::atomic<bool> stopping{false};
    std::atomic<size_t> live{0};  // sessions that exist
    std::atomic<int> streams{0};
    // Outlives the acceptors, the workers and the list below, which are destroyed before it; the
    // sessions that still wait in it go with it, while the counts above are still there.
    net::io_context io;
    // Keeps the sockets' thread running while no socket waits for anything (every connection's
    // request is with a route), so that an answer or a stop's close that comes then is carried
    // out.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> busy;
    std::mutex lock;
    // Weak, so that the list keeps no connection alive. Entries of sessions that are gone stay
    // until the next EachSession drops them.
    std::list<std::weak_ptr<Session>> sessions;
    net::thread_pool workers;
    std::vector<std::thread> threads;
    std::list<tcp::acceptor> acceptors;

    void Accept(tcp::acceptor& acceptor);
    template <typename F>
    void EachSession(F f) {
        // `f` runs with the lock held, so it must neither block nor call EachSession again. The
        // callers here only post work to the session's strand.
        std::lock_guard<std::mutex> g(lock);
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (auto s = it->lock()) {
                f(s);
                ++it;
            } else {
                it = sessions.erase(it);
            }
        }
    }
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(HttpServer::Impl& server, Socket socket, bool full)
        : server_(server),
          stream_(std::move(socket)),
          timer_(stream_.get_executor()),
          deadline_(stream_.get_executor()),
          full_(full) {
        ++server_.live;
    }
    ~Session() {
        // Still Stream only if the session goes without Close, as when the io_context drops its
        // waiting handlers. Close has already counted the stream down otherwise.
        if (phase_ == Phase::Stream) --server_.streams;
        --server_.live;
    }

    void Begin() { WaitRequest(); }

    // From any thread.
    void Wake() {
        // Posted rather than cancelled directly: a wake that arrives while Pump is between asking
        // the hub and starting its wait runs after the wait has begun, and so is not lost. Without
        // a wait under way it does nothing, since Pump asks the hub before each wait.
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }
    void OnStop() {
        // An idle connection has nothing to finish and closes at once. A stream is woken, so that
        // Pump sees the stop and sends the final chunk. A busy one completes its request, and
        // Reply then does not keep the connection.
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->phase_ == Phase::Idle) self->Close();
            if (self->phase_ == Phase::Stream) self->timer_.cancel();
        });
    }
    void ForceClose() {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
    }

private:
    // Idle has no request begun and may be dropped at any time; Busy lasts from the head to the
    // end of the answer, lingering included; Stream counts in `streams`; Closed turns later steps
    // away.
    enum class Phase { Idle, Busy, Stream, Closed };

    void WaitRequest() {
        phase_ = Phase::Idle;
        if (server_.stopping) return Close();
        // Bytes of the next request may have come along with the last one. They must be parsed
        // now, as the client may send nothing more to wake a read.
        if (buffer_.size() > 0) return ReadHead();
        // The first bytes are awaited apart from the head, so that the idle limit covers the quiet
        // time and the head limit starts only once a request has begun.
        stream_.expires_after(server_.limits.idle);
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](error_code ec, size_t n) {
                                    self->buffer_.commit(n);
                                    if (ec || self->phase_ == Phase::Closed) return self->Close();
                                    self->ReadHead();
                                });
    }

    void ReadHead() {
        phase_ = Phase::Busy;
        parser_.emplace();
        parser_->header_limit(kHeadLimit);
        extensionBytes_ = 0;
        parser_->on_chunk_header(onChunkHeader_);
        // The body's limit depends on the route; an announced length is judged by the gate.
        parser_->body_limit(std::numeric_limits<uint64_t>::max());
        Arm(server_.limits.head);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](error_code ec, size_t) { self->OnHead(self->Disarm(ec)); });
    }

    void OnHead(error_code ec) {
        if (ec == http::error::header_limit) {
            return Refuse(
                431, "the request head is larger than " + std::to_string(kHeadLimit) + " bytes");
        }
        if (ec == beast::error::timeout) {
            return Refuse(408, "the request head did not arrive within " +
                                   std::to_string(server_.limits.head.count() / 1000) + " s");
        }
        if (ec == http::error::end_of_stream || ec == net::error::eof) return Close();
        if (ec) return Refuse(400, "the request is not well-formed HTTP");
        const auto& head = parser_->get();
        req_ = Request{};
        req_.method = std::string(head.method_string());
        req_.target = std::string(head.target());
        for (const auto& field : head) {
            req_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        keepAlive_ = head.keep_alive();
        if (!ParseTarget(req_.target, req_.path, req_.params)) {
            return Refuse(400, "the request target is not a well-formed path");
        }
        if (const auto refusal = BodyFramingRefusal(req_, head.version())) {
            return Refuse(refusal->status, refusal->reason);
        }
        // What the parser frames must be what was judged: a Transfer-Encoding it did not take
        // as chunked would leave the body to be read as the next request.
        if (req_.has_header("Transfer-Encoding") && !parser_->chunked()) {
            return Refuse(400, "the request is not well-formed HTTP");
        }
        if (full_) {
            return Refuse(503, "the bridge serves at most " +
                                   std::to_string(server_.limits.connections) +
                                   " connections at once; try again when one has closed");
        }
        res_ = Response{};
        size_t limit = 0;
        bool admitted = false;
        try {
            admitted = server_.hooks.admit(req_, res_, limit);
        } catch (const std::exception& e) {
            return Refuse(500, std::string("the bridge failed: ") + e.what());
        }
        if (!admitted) {
            // A body left unread would be taken for the next request.
            if (!parser_->is_done()) res_.close = true;
            return Reply();
        }
        limit_ = limit;
        parser_->body_limit(limit);
        if (parser_->is_done()) return Handle();
        if (SameWord(req_.get_header_value("Expect"), "100-continue")) {
            continue_.emplace(http::status::continue_, head.version());
            stream_.expires_after(kWriteTime);
            return http::async_write(stream_, *continue_,
                                     [self = shared_from_this()](error_code e, size_t) {
                                         if (e) return self->Close();
                                         self->ReadBody();
                                     });
        }
        ReadBody();
    }

    void ReadBody() {
        // One limit for the whole body, however many reads it takes. `buffer_` may already hold
        // the body's start from reading the head.
        Arm(server_.limits.body);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](error_code ec, size_t) { self->OnBody(self->Disarm(ec)); });
    }

    // The time limit of a read that, once passed, is answered (408) rather than just closed:
    // the read is cancelled and ends with beast::error::timeout.
    void Arm(std::chrono::milliseconds limit) {
        // The stream's own timeout would close the socket, leaving no way to send the 408. It is
        // switched off here, and `deadline_` only cancels the read.
        stream_.expires_never();
        timedOut_ = false;
        deadline_.expires_after(limit);
        deadline_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec) return;
            self->timedOut_ = true;
            error_code ignored;
            self->stream_.socket().cancel(ignored);
        });
    }
    error_code Disarm(error_code ec) {
        deadline_.cancel();
        // A cancelled read reports a plain abort; the flag tells that the deadline caused it. A
        // read that completes just as the deadline passes counts as timed out too.
        if (timedOut_) return beast::error::timeout;
        return ec;
    }

    void OnBody(error_code ec) {
        if (ec == http::error::body_limit) {
            return Refuse(413,
                          "the request body is larger than " + std::to_string(Limit()) + " bytes");
        }
        if (ec == beast::error::timeout) {
            return Refuse(408, "the request body did not arrive within " +
                                   std::to_string(server_.limits.body.count() / 1000) + " s");
        }
        if (ec == http::error::buffer_overflow && InTrailer()) {
            return Refuse(431, "the trailer fields of the chunked body are larger than " +
                                   std::to_string(kReadLimit) + " bytes");
        }
        // A size line that does not fit in what a connection holds is all extensions, bar a
        // size of thousands of digits.
        if (extensionBytes_ > kChunkExtensionLimit || ec == http::error::buffer_overflow) {
            return Refuse(400, "the chunk extensions of the body are longer than " +
                                   std::to_string(kChunkExtensionLimit) + " bytes");
        }
        if (ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
            ec != http::error::partial_message && ec != http::error::end_of_stream) {
            return Refuse(400, "the chunked body is not well-formed (" + ec.message() + ")");
        }
        if (ec) return Close();
        Handle();
    }

    // Whether the parser waits for the end of a chunked body's trailer fields: what it has not
    // taken (from the chunk line on, after the CRLF that ends the chunk before) is a whole last
    // chunk line ("0", extensions, CRLF) and fields that do not end.
    bool InTrailer() const {
        std::string_view rest(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        if (rest.substr(0, 2) == "\r\n") rest.remove_prefix(2);
        const size_t zeros = rest.find_first_not_of('0');
        if (zeros == 0 || zeros == std::string_view::npos) return false;
        if (std::isxdigit(static_cast<unsigned char>(rest[zeros]))) return false;
        return rest.find("\r\n") != std::string_view::npos;
    }

    // The body limit the gate set, before the parser counted it down.
    size_t Limit() const { return limit_; }

    void Handle() {
        req_.body = std::move(parser_->get().body());
        parser_.reset();
        stream_.expires_never();
        net::post(server_.workers, [self = shared_from_this()] {
            // The route answers once; the request and the answer stay with the session until then.
            auto answered = std::make_shared<std::atomic<bool>>(false);
            const Done done = [self, answered] {
                if (answered->exchange(true)) return;
                net::post(self->stream_.get_executor(), [self] { self->Reply(); });
            };
            try {
                self->server_.hooks.handle(self->req_, self->res_, done);
            } catch (const std::exception& e) {
                if (answered->exchange(true)) return;
                self->res_ = Response{};
                self->res_.status = 500;
                self->res_.set_content(ErrorBody(std::string("the bridge failed: ") + e.what()),
                                       "application/json");
                net::post(self->stream_.get_executor(), [self] { self->Reply(); });
            }
        });
    }

    // Answers without a route. The connection closes afterwards because the input may stand in the
    // middle of a message, where the next request could not be found.
    void Refuse(int status, const std::string& message) {
        res_ = Response{};
        res_.status = status;
        res_.close = true;
        res_.set_header("Cache-Control", "no-store");
        res_.set_content(ErrorBody(message), "application/json");
        Reply();
    }

    // Whether the connection stays open for the next request after this answer.
    bool KeepAfterReply() const {
        return keepAlive_ && !res_.close && !server_.stopping &&
               !SameWord(res_.get_header_value("Connection"), "close");
    }

    void Reply() {
        if (phase_ == Phase::Closed) return;
        if (res_.eventStream && res_.status == 200) return BeginStream();
        if (res_.file) return BeginFile();
        out_.emplace();
        out_->result(static_cast<unsigned>(res_.status));
        out_->version(11);
        for (const auto& [name, value] : res_.headers) out_->set(name, value);
        out_->body() = std::move(res_.body);
        const bool keep = KeepAfterReply();
        out_->keep_alive(keep);
        out_->prepare_payload();
        stream_.expires_after(kWriteTime);
        http::async_write(stream_, *out_, [self = shared_from_this(), keep](error_code ec, size_t) {
            self->out_.reset();
            if (ec) return self->Close();
            if (keep) return self->WaitRequest();
            self->Linger();
        });
    }

    // A file's answer: the head, then the file a piece at a time, each piece read once the one
    // before has gone out, so that a client that reads slowly holds one piece in memory.
    void BeginFile() {
        http::response<http::empty_body> head;
        head.result(static_cast<unsigned>(res_.status));
        head.version(11);
        for (const auto& [name, value] : res_.headers) head.set(name, value);
        head.content_length(res_.fileSize);
        fileKeep_ = KeepAfterReply();
        head.keep_alive(fileKeep_);
        std::ostringstream text;
        text << head.base();
        fileLeft_ = res_.fileSize;
        pending_ = text.str();
        stream_.expires_after(kWriteTime);
        net::async_write(stream_, net::buffer(pending_),
                         [self = shared_from_this()](error_code ec, size_t) {
                             if (ec) return self->Close();
                             self->SendFilePiece();
                         });
    }

    void SendFilePiece() {
        if (phase_ == Phase::Closed) return;
        if (fileLeft_ == 0) {
            res_.file.reset();
            piece_ = std::vector<uint8_t>();
            if (fileKeep_) return WaitRequest();
            return Linger();
        }
        piece_.resize(kFilePiece);
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(kFilePiece, fileLeft_));
        uint32_t got = 0;
        // A file that fails or ends early cuts the answer short: the client sees fewer bytes
        // than the head announced.
        if (!res_.file->Read(piece_.data(), want, got) || got == 0) return Close();
        fileLeft_ -= got;
        stream_.expires_after(kWriteTime);
        net::async_write(stream_, net::buffer(piece_.data(), got),
                         [self = shared_from_this()](error_code ec, size_t) {
                             if (ec) return self->Close();
                             self->SendFilePiece();
                         });
    }

    // Sends nothing more, reads what still comes for a moment, then closes: the moment counts
    // from the answer, however fast the client goes on sending. The end is checked after each
    // read too, since a stream's own timer can lose every race against reads that never wait.
    void Linger() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        phase_ = Phase::Busy;
        lingerEnd_ = std::chrono::steady_clock::now() + kLinger;
        stream_.expires_at(lingerEnd_);
        Drain();
    }
    void Drain() {
        stream_.async_read_some(
            net::buffer(drain_), [self = shared_from_this()](error_code ec, size_t) {
                if (ec || std::chrono::steady_clock::now() >= self->lingerEnd_) {
                    return self->Close();
                }
                self->Drain();
            });
    }

    void BeginStream() {
        phase_ = Phase::Stream;
        ++server_.streams;
        cursor_ = res_.eventsAfter;
        // The head is written as text because the answer has no length known beforehand: every
        // later Write adds chunks to the same body.
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (const auto& [name, value] : res_.headers) head += name + ": " + value + "\r\n";
        head += "Transfer-Encoding: chunked\r\n\r\n";
        // `retry` asks the browser to wait 2000 ms before it connects again. The hello event gives
        // the client something at once, and it has no id, so it does not change the client's place
        // in the events.
        head += Chunk("retry: 2000\nevent: hello\ndata: {}\n\n");
        // The client says nothing more on a stream: whatever it sends, or its closing, ends it.
        stream_.expires_never();
        // Has to start before Write: the limit Write sets applies to operations begun after it, so
        // this read stays without one while the stream is quiet.
        stream_.async_read_some(net::buffer(drain_),
                                [self = shared_from_this()](error_code, size_t) { self->Close(); });
        Write(std::move(head));
    }

    void Write(std::string text) {
        // `pending_` is the memory being sent and must not change until the handler runs.
        // `writing_` keeps Pump from starting a second write over it.
        pending_ = std::move(text);
        writing_ = true;
        stream_.expires_after(kWriteTime);
        net::async_write(stream_, net::buffer(pending_),
                         [self = shared_from_this()](error_code ec, size_t) {
                             self->writing_ = false;
                             if (ec) return self->Close();
                             if (self->ending_) return self->Close();
                             self->Pump();
                         });
    }

    // Writes what the hub has for the stream, or waits for it.
    void Pump() {
        // Reached from the end of a write and from the end of a wait. The flags keep it to one
        // write and one wait at a time.
        if (phase_ != Phase::Stream || writing_ || waiting_) return;
        if (server_.stopping || server_.events.stopped()) {
            // The zero chunk ends the body properly; `ending_` makes Write's handler close the
            // connection once it is sent.
            ending_ = true;
            return Write("0\r\n\r\n");
        }
        // Asks with no waiting time, since blocking here would stop the one thread that serves all
        // sockets. The waiting is done by `timer_` below.
        const std::vector<Event> next = server_.events.Next(cursor_, std::chrono::milliseconds(0));
        if (!next.empty()) {
            std::string text;
            // All events at hand go out in one chunk. An event 7 of type "log" with data "{}"
            // becomes "id: 7", "event: log", "data: {}" and an empty line, and moves the cursor to
            // 7. Type and data must hold no line break, which would end their field early.
            for (const Event& e : next) {
                text += "id: " + std::to_string(e.id) + "\nevent: " + e.type + "\ndata: " + e.data +
                        "\n\n";
                cursor_ = e.id;
            }
            return Write(Chunk(text));
        }
        waiting_ = true;
        timer_.expires_after(kKeepAlive);
        timer_.async_wait([self = shared_from_this()](error_code ec) {
            self->waiting_ = false;
            if (self->phase_ != Phase::Stream) return;
            // No error means the full time passed without news. A cancelled wait comes from Wake
            // or OnStop, and Pump then looks again at once.
            if (!ec) return self->Write(Chunk(": keep-alive\n\n"));
            self->Pump();
        });
    }

    void Close() {
        if (phase_ == Phase::Closed) return;
        if (phase_ == Phase::Stream) --server_.streams;
        phase_ = Phase::Closed;
        res_.file.reset();
        timer_.cancel();
        deadline_.cancel();
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    HttpServer::Impl& server_;
    Stream stream_;
    Timer timer_;
    Timer deadline_;
    beast::flat_buffer buffer_{kReadLimit};
    size_t extensionBytes_ = 0;
    std::chrono::steady_clock::time_point lingerEnd_;
    // Counts the chunk extensions as the parser meets them; the parser keeps a reference.
    std::function<void(uint64_t, beast::string_view, error_code&)> onChunkHeader_ =
        [this](uint64_t, beast::string_view extensions, error_code& ec) {
            extensionBytes_ += extensions.size();
            if (extensionBytes_ > kChunkExtensionLimit) ec = http::error::bad_chunk_extension;
        };
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::empty_body>> continue_;
    std::optional<http::response<http::string_body>> out_;
    Request req_;
    Response res_;
    std::string pending_;
    std::vector<uint8_t> piece_;  // the piece of a file on its way
    uint64_t fileLeft_ = 0;
    bool fileKeep_ = false;
    char drain_[512];
    Phase phase_ = Phase::Idle;
    bool full_;
    bool keepAlive_ = false;
    bool writing_ = false;
    bool waiting_ = false;
    bool ending_ = false;
    bool timedOut_ = false;
    size_t limit_ = 0;
    uint64_t cursor_ = 0;
};

void HttpServer::Impl::Accept(tcp::acceptor& acceptor) {
    // Each connection gets a strand of its own. The reference to the acceptor stays good because
    // the acceptors are in a std::list, whose elements do not move.
    acceptor.async_accept(net::make_strand(io), [this, &acceptor](error_code ec, Socket socket) {
        if (stopping || !acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors, say: tried again in a moment rather than at once.
            auto pause = std::make_shared<net::steady_timer>(io, std::chrono::milliseconds(50));
            pause->async_wait([this, &acceptor, pause](error_code) { Accept(acceptor); });
            return;
        }
        {
            // `live` is read before the new session counts itself. With a limit of 2 the first two
            // see 0 and 1, and the third sees 2 and is made full, to be answered with 503.
            auto session =
                std::make_shared<Session>(*this, std::move(socket), live >= limits.connections);
            {
                std::lock_guard<std::mutex> g(lock);
                sessions.push_back(session);
            }
            session->Begin();
        }
        Accept(acceptor);
    });
}

HttpServer::HttpServer(ServerHooks hooks, EventHub& events, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(hooks), events, limits)) {}

HttpServer::~HttpServer() {
    // Needed even without a grace time: destroying a std::thread that has not been joined ends the
    // program. After an earlier Stop it does nothing.
    Stop(std::chrono::milliseconds(0));
}

// Call it before Start, once for each address. With port 0 the system picks a free port, and
// `bound` returns the one in use.
bool HttpServer::Listen(const std::string& address, uint16_t port, uint16_t& bound,
                        std::string& error) {
    error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address(address, ec), port);
    if (ec) {
        error = ec.message();
        return false;
    }
    // Put into the list first, as its final place; `fail` takes it out again, so a failed call
    // leaves no half-open acceptor for Start.
    tcp::acceptor& acceptor = impl_->acceptors.emplace_back(impl_->io);
    const auto fail = [&] {
        error = ec.message();
        impl_->acceptors.pop_back();
        return false;
    };
    if (acceptor.open(endpoint.protocol(), ec)) return fail();
#ifdef _WIN32
    // Without it another program could bind the same port and take some of the requests.
    using Exclusive = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (acceptor.set_option(Exclusive(true), ec)) return fail();
#else
    // A restart may bind past the last run's closing connections; a port that another socket
    // listens on stays refused (no SO_REUSEPORT).
    if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec)) return fail();
#endif
    // Keeps the IPv6 socket from taking IPv4 connections as well, so that a separate IPv4 acceptor
    // can use the same port.
    if (endpoint.address().is_v6() && acceptor.set_option(net::ip::v6_only(true), ec)) {
        return fail();
    }
    if (acceptor.bind(endpoint, ec)) return fail();
    if (acceptor.listen(net::socket_base::max_listen_connections, ec)) return fail();
    bound = acceptor.local_endpoint(ec).port();
    return true;
}

void HttpServer::Start() {
    impl_->events.SetObserver([impl = impl_.get()] {
        impl->EachSession([](const std::shared_ptr<Session>& s) { s->Wake(); });
    });
    for (tcp::acceptor& acceptor : impl_->acceptors) impl_->Accept(acceptor);
    impl_->busy.emplace(impl_->io.get_executor());
    for (size_t i = 0; i < kIoThreads; ++i) {
        impl_->threads.emplace_back([impl = impl_.get()] {
            // A handler that throws (the parser meeting what it cannot hold, say) ends with the
            // handler that held its connection; the others are served on.
            for (;;) {
                try {
                    impl->io.run();
                    return;
                } catch (...) {
                }
            }
        });
    }
}

void HttpServer::Stop(std::chrono::milliseconds grace) {
    Impl& s = *impl_;
    if (s.stopping.exchange(true)) return;
    net::post(s.io, [&s] {
        for (tcp::acceptor& acceptor : s.acceptors) {
            error_code ignored;
            acceptor.close(ignored);
        }
    });
    s.EachSession([](const std::shared_ptr<Session>& session) { session->OnStop(); });
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (s.live > 0 && std::chrono::steady_clock::now() < deadline && !s.threads.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    s.EachSession([](const std::shared_ptr<Session>& session) { session->ForceClose(); });
    for (int i = 0; i < 40 && s.live > 0 && !s.threads.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    s.events.SetObserver(nullptr);
    s.busy.reset();
    s.io.stop();
    for (std::thread& t : s.threads) t.join();
    s.threads.clear();
    // A route still running (a call waiting for the printer) ends within the call's own time.
    s.workers.join();
}

int HttpServer::streams() const {
    return impl_->streams;
}

}  // namespace prnctrl::web
