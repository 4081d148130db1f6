/*
 * Turns each call into one Beast request and hands back the server's reply whatever its status: a
 * 404 is a reply, while an error in connecting, writing or reading gives an empty optional. The
 * public calls all go through Send, which builds the request, and Exchange, which carries it over
 * the connection. A null stream_ is the sign that the next exchange must connect first. The stream
 * and its read buffer are shared by successive requests without a lock, so a client serves one
 * request at a time.
 */
#pragma once

// A blocking HTTP/1.1 client for the bridge's tests and benchmarks: one connection, kept open
// between requests while the server keeps it, opened again when it was closed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// Boost after the standard headers: asio/awaitable.hpp uses std::exchange without including
// <utility>.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace prnctrl::test {

using HttpHeaders = std::multimap<std::string, std::string>;

struct HttpReply {
    int status = 0;
    HttpHeaders headers;
    std::string body;

    bool has_header(const std::string& name) const { return Find(name) != headers.end(); }
    // Gives an empty string both for a missing header and for one with an empty value; has_header
    // tells them apart.
    std::string get_header_value(const std::string& name) const {
        const auto it = Find(name);
        return it == headers.end() ? std::string() : it->second;
    }

private:
    // Header names ignore case but the multimap's ordering does not, so its own find would miss
    // "content-type" when the server sent "Content-Type". Of repeated headers, the first in map
    // order is returned.
    HttpHeaders::const_iterator Find(const std::string& name) const {
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (boost::beast::iequals(it->first, name)) return it;
        }
        return headers.end();
    }
};

// Told each piece of a streamed body; false ends the request.
using HttpReceiver = std::function<bool(const char* data, size_t size)>;

class HttpClient {
public:
    HttpClient(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}

    void set_read_timeout(int seconds, int microseconds = 0) {
        timeout_ = std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds);
    }
    // Sent with every request unless the request gives the same header.
    void set_default_headers(HttpHeaders headers) { defaults_ = std::move(headers); }

    std::optional<HttpReply> Get(const std::string& path, const HttpHeaders& headers = {}) {
        return Send("GET", path, headers, "", "", nullptr);
    }
    std::optional<HttpReply> Get(const std::string& path, HttpReceiver receiver) {
        return Send("GET", path, {}, "", "", std::move(receiver));
    }
    std::optional<HttpReply> Get(const std::string& path, const HttpHeaders& headers,
                                 HttpReceiver receiver) {
        return Send("GET", path, headers, "", "", std::move(receiver));
    }
    std::optional<HttpReply> Post(const std::string& path, const std::string& body,
                                  const std::string& type) {
        return Send("POST", path, {}, body, type, nullptr);
    }
    std::optional<HttpReply> Post(const std::string& path, const HttpHeaders& headers,
                                  const std::string& body, const std::string& type) {
        return Send("POST", path, headers, body, type, nullptr);
    }
    std::optional<HttpReply> Options(const std::string& path, const HttpHeaders& headers) {
        return Send("OPTIONS", path, headers, "", "", nullptr);
    }

    // Any request; an empty type sends no Content-Type.
    std::optional<HttpReply> Send(const std::string& method, const std::string& path,
                                  const HttpHeaders& headers, const std::string& body,
                                  const std::string& type, HttpReceiver receiver) {
        namespace http = boost::beast::http;
        http::request<http::string_body> req;
        req.method_string(method);
        req.target(path);
        req.version(11);
        // set replaces an earlier field of the same name, so the order of these steps decides who
        // wins: defaults can replace Host, the request's headers come after them, and a non-empty
        // type overrides a Content-Type given among the headers. A name repeated in headers goes
        // out once, with its last value.
        req.set(http::field::host, host_ + ":" + std::to_string(port_));
        for (const auto& [name, value] : defaults_) {
            if (!Has(headers, name)) req.set(name, value);
        }
        for (const auto& [name, value] : headers) req.set(name, value);
        if (!type.empty()) req.set(http::field::content_type, type);
        // prepare_payload sets Content-Length from the body. A POST with an empty body still needs
        // it, to send a length of 0; a GET without a body goes out without one.
        if (!body.empty() || method == "POST") {
            req.body() = body;
            req.prepare_payload();
        }
        // A kept connection that the server closed meanwhile fails at once: one more try.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Read before Exchange, which may open or drop the stream. If a connect on a fresh
            // client is refused, reused is false and the failure is returned at once. If a kept
            // stream fails, Exchange has dropped it, so the second pass connects anew and its
            // result is final.
            const bool reused = stream_ != nullptr;
            auto reply = Exchange(req, receiver);
            if (reply || !reused) return reply;
        }
        return std::nullopt;
    }

private:
    static bool Has(const HttpHeaders& headers, const std::string& name) {
        for (const auto& [key, value] : headers) {
            if (boost::beast::iequals(key, name)) return true;
        }
        return false;
    }

    std::optional<HttpReply> Exchange(
        boost::beast::http::request<boost::beast::http::string_body>& req,
        const HttpReceiver& receiver) {
        namespace http = boost::beast::http;
        namespace net = boost::asio;
        boost::system::error_code ec;
        if (!stream_) {
            stream_ = std::make_unique<boost::beast::tcp_stream>(*io_);
            stream_->expires_after(timeout_);
            stream_->connect(net::ip::tcp::endpoint(net::ip::make_address(host_), port_), ec);
            if (ec) return Fail();
            // Bytes left over from the previous connection must not be parsed as the start of a
            // reply on this one.
            buffer_.clear();
        }
        stream_->expires_after(timeout_);
        http::write(*stream_, req, ec);
        if (ec) return Fail();
        http::response_parser<http::string_body> parser;
        // Lifts Beast's default limit on a response body, which would otherwise end a long stream
        // with an error.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        bool stopped = false;
        if (receiver) {
        }
        auto onChunk = [&](uint64_t, boost::string_view piece, boost::system::error_code& e) {
            if (!receiver(piece.data(), piece.size())) {
                stopped = true;
                // The error makes the parser give up in the middle of the body; stopped marks it
                // as the receiver's wish and not a failure.
                e = net::error::operation_aborted;
            }
            return piece.size();
        };
        if (receiver) {
            // The parser keeps a reference to onChunk, so the lambda has to outlive the read loop.
            // The hook runs only for bodies in chunked encoding, and its pieces are not added to
            // reply.body; a body sent with a Content-Length is collected there even when a
            // receiver is given.
            parser.on_chunk_body(onChunk);
        }
        while (!parser.is_done()) {
            stream_->expires_after(timeout_);
            http::read_some(*stream_, buffer_, parser, ec);
            // Has to come before the check of ec, which is also set after a stop: the caller then
            // gets the status and headers received so far instead of an empty optional.
            if (stopped) break;
            if (ec) return Fail();
        }
        HttpReply reply;
        reply.status = static_cast<int>(parser.get().result_int());
        for (const auto& field : parser.get()) {
            reply.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        }
        reply.body = parser.get().body();
        // After a stop the rest of the body is still on its way, and the next reply could not be
        // told from it, so the connection is dropped.
        if (stopped || !parser.get().keep_alive()) stream_.reset();
        return reply;
    }

    std::nullopt_t Fail() {
        stream_.reset();
        return std::nullopt;
    }

    std::string host_;
    uint16_t port_;
    std::chrono::steady_clock::duration timeout_ = std::chrono::seconds(10);
    HttpHeaders defaults_;
    // Declared before stream_, which uses this context, so that the stream is destroyed first. The
    // calls on the stream are synchronous, so run is not needed.
    std::unique_ptr<boost::asio::io_context> io_ = std::make_unique<boost::asio::io_context>();
    std::unique_ptr<boost::beast::tcp_stream> stream_;
    boost::beast::flat_buffer buffer_;
};

}  // namespace prnctrl::test
