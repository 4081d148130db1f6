#include "web/bridge.h"

#include <chrono>
#include <fstream>
#include <random>
#include <set>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "control/module.h"
#include "members/member_table.h"
#include "platform/utf.h"
#include "web/assets.h"
#include "web/json_call.h"

namespace prnctrl::web {

using httplib::Request;
using httplib::Response;
using httplib::Server;
using nlohmann::json;

namespace {

// Whether a method has the flag in the member table. A method whose argument names a file
// (kTakesPath) names one of the files folder inside the bridge. One that would open a file dialog
// on this machine (kOpensDialog) a page serves itself through prnctrl.js (a download, a file
// input), so none opens on the bridge's side.
bool MethodHas(std::string_view name, members::Flag flag) {
    const members::Member* m = members::Find(name, members::Kind::Method);
    return m && m->Has(flag);
}

constexpr size_t kEventStreamThreads = 32;
constexpr auto kKeepAlive = std::chrono::seconds(15);

void SendJson(Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void SendError(Response& res, int status, const std::string& message) {
    SendJson(res, status, json{{"error", message}});
}

// The log's bytes as text: each byte one character.
std::string LogBytesToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

bool IsJsonBody(const Request& req) {
    const std::string type = req.get_header_value("Content-Type");
    return type.rfind("application/json", 0) == 0;
}

bool IsUploadPath(const std::string& path) {
    return path == "/api/files" || path == "/api/firmware";
}

// Writes the whole body beside the target and then puts it in place, so that a failed upload
// leaves no half file under the name.
bool StoreFile(const std::filesystem::path& target, const std::string& body, std::string& error) {
    std::filesystem::path part = target;
    part += ".part" + std::to_string(std::random_device{}());
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(part, ec);
            error = "cannot write " + target.filename().string();
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(part, target, ec);
    if (ec) {
        std::filesystem::remove(part, ec);
        error = "cannot store " + target.filename().string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

Bridge::Bridge(CPrnCtrl& control, BridgeOptions options)
    : control_(control),
      options_(std::move(options)),
      files_(options_.files.empty() ? DefaultFilesFolder() : options_.files) {}

Bridge::~Bridge() { Stop(); }

std::vector<std::string> Bridge::Addresses() const {
    std::vector<std::string> out{"http://127.0.0.1:" + std::to_string(port_)};
    if (v6Served_) out.push_back("http://[::1]:" + std::to_string(port_));
    return out;
}

bool Bridge::Start(std::string& error) {
    if (!files_.Create(error)) return false;
    v4_ = std::make_unique<Server>();
    Setup(*v4_);
    int port = -1;
    if (options_.port == 0) {
        port = v4_->bind_to_any_port("127.0.0.1");
    } else if (v4_->bind_to_port("127.0.0.1", options_.port)) {
        port = options_.port;
    }
    if (port <= 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                " (is another program using the port? --port chooses another)";
        v4_.reset();
        return false;
    }
    port_ = static_cast<uint16_t>(port);
    uint8_t connected = 0;
    control_.get_isConnected(connected);
    lastConnected_ = connected;
    policy_ = std::make_unique<OriginPolicy>(port_, options_.allowOrigins);
    v6_ = std::make_unique<Server>();
    Setup(*v6_);
    v6Served_ = v6_->bind_to_port("::1", port_);
    if (!v6Served_) v6_.reset();

    control_.module().TheLogFile.SetObserver([this](std::string_view text) {
        events_.Publish("log", json{{"text", LogBytesToUtf8(text)}}.dump());
    });
    v4Thread_ = std::thread([this] { v4_->listen_after_bind(); });
    if (v6_) v6Thread_ = std::thread([this] { v6_->listen_after_bind(); });
    watcher_ = std::thread([this] { WatchState(); });
    // Serve before saying so: stop() before the listener runs would be lost.
    for (int i = 0; i < 200 && !(v4_->is_running() && (!v6_ || v6_->is_running())); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void Bridge::Stop() {
    if (stopping_.exchange(true)) return;
    events_.Stop();
    if (v4_) v4_->stop();
    if (v6_) v6_->stop();
    if (v4Thread_.joinable()) v4Thread_.join();
    if (v6Thread_.joinable()) v6Thread_.join();
    if (watcher_.joinable()) watcher_.join();
    if (v4_) control_.module().TheLogFile.SetObserver(nullptr);
}

void Bridge::WatchState() {
    const cli::Member* connected = cli::FindMember("isConnected", false);
    const cli::Member* state = cli::FindMember("updateState", false);
    while (!stopping_) {
        std::this_thread::sleep_for(options_.statePoll);
        if (stopping_ || listeners_ == 0) continue;
        calls_.Run([&] {
            if (connected) {
                const auto r = connected->invoke(control_, {});
                if (const auto* v = std::get_if<int64_t>(&r.value); v && *v != lastConnected_) {
                    lastConnected_ = *v;
                    events_.Publish("connection", json{{"isConnected", *v}}.dump());
                }
            }
            if (state) {
                const auto r = state->invoke(control_, {});
                if (const auto* v = std::get_if<int64_t>(&r.value); v && *v != lastState_) {
                    lastState_ = *v;
                    events_.Publish("updateState", json{{"value", *v}}.dump());
                }
            }
            return 0;
        });
    }
}

void Bridge::Setup(Server& server) {
    server.new_task_queue = [] { return new httplib::ThreadPool(kEventStreamThreads); };
    server.set_payload_max_length(std::max(options_.maxUpload, options_.maxCallBody));

    server.set_pre_routing_handler([this](const Request& req, Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        if (!policy_->IsAllowedHost(req.get_header_value("Host"))) {
            res.set_header("Connection", "close");
            SendError(res, 403,
                      "the Host header must be 127.0.0.1, [::1] or localhost with port " +
                          std::to_string(port_));
            return Server::HandlerResponse::Handled;
        }
        const bool hasOrigin = req.has_header("Origin");
        const std::string origin = req.get_header_value("Origin");
        if (req.path.rfind("/api/", 0) != 0) {
            // The page and the client library: an allowed origin may load them as modules.
            if (hasOrigin && policy_->IsAllowedOrigin(origin)) {
                res.set_header("Access-Control-Allow-Origin", origin);
                res.set_header("Vary", "Origin");
            }
            return Server::HandlerResponse::Unhandled;
        }
        if (hasOrigin ? !policy_->IsAllowedOrigin(origin)
                      : !OriginPolicy::IsAllowedWithoutOrigin(req.get_header_value("Sec-Fetch-Site"))) {
            res.set_header("Connection", "close");
            SendError(res, 403,
                      hasOrigin ? "origin " + origin +
                                      " may not use this bridge (start it with --allow-origin " +
                                      origin + " to allow it)"
                                : std::string("a cross-site request without an origin is refused"));
            return Server::HandlerResponse::Handled;
        }
        if (hasOrigin) {
            res.set_header("Access-Control-Allow-Origin", origin);
            res.set_header("Vary", "Origin");
        }
        if (req.method == "OPTIONS") {
            res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            res.set_header("Access-Control-Allow-Headers", "Content-Type");
            res.set_header("Access-Control-Max-Age", "600");
            if (req.get_header_value("Access-Control-Request-Private-Network") == "true") {
                res.set_header("Access-Control-Allow-Private-Network", "true");
            }
            res.status = 204;
            return Server::HandlerResponse::Handled;
        }
        const size_t limit = IsUploadPath(req.path) ? options_.maxUpload : options_.maxCallBody;
        if (req.has_header("Content-Length")) {
            const std::string length = req.get_header_value("Content-Length");
            char* end = nullptr;
            const unsigned long long n = std::strtoull(length.c_str(), &end, 10);
            if (end == length.c_str() || *end != '\0' || n > limit) {
                res.set_header("Connection", "close");
                SendError(res, 413, "the request body is larger than " + std::to_string(limit) +
                                        " bytes");
                return Server::HandlerResponse::Handled;
            }
        }
        return Server::HandlerResponse::Unhandled;
    });

    server.Get("/api/members", [](const Request&, Response& res) {
        SendJson(res, 200, json{{"members", MemberTableToJson()}});
    });

    server.Post("/api/call", [this](const Request& req, Response& res) {
        if (!IsJsonBody(req)) {
            SendError(res, 415, "a call is sent as application/json");
            return;
        }
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded()) {
            SendError(res, 400, "the request is not well-formed JSON");
            return;
        }
        if (const auto name = body.find("member");
            body.is_object() && name != body.end() && name->is_string() &&
            MethodHas(name->get<std::string>(), members::kOpensDialog)) {
            SendError(res, 400,
                      name->get<std::string>() +
                          " opens a file dialog: a page calls it through prnctrl.js, which uses "
                          "the browser's own file handling");
            return;
        }
        auto parsed = ParseCallRequest(body);
        if (const auto* problem = std::get_if<std::string>(&parsed)) {
            SendError(res, 400, *problem);
            return;
        }
        CallRequest call = std::get<CallRequest>(std::move(parsed));
        const std::string_view name = call.member->name;
        if (MethodHas(name, members::kTakesPath) && !call.args.empty()) {
            auto& path = std::get<std::optional<std::u16string>>(call.args[0]);
            if (path) {
                std::string problem;
                const auto full = files_.Resolve(Utf16ToUtf8(*path), problem);
                if (!full) {
                    SendError(res, 400, std::string(name) + ": " + problem);
                    return;
                }
                path = Utf8ToUtf16(full->string());
            }
        }
        const cli::CallResult result = calls_.Run([&] {
            cli::CallResult r = call.member->invoke(control_, call.args);
            if (const cli::Member* connected = cli::FindMember("isConnected", false)) {
                const auto c = connected->invoke(control_, {});
                if (const auto* v = std::get_if<int64_t>(&c.value); v && *v != lastConnected_) {
                    lastConnected_ = *v;
                    events_.Publish("connection", json{{"isConnected", *v}}.dump());
                }
            }
            return r;
        });
        SendJson(res, 200, CallResultToJson(result));
    });

    server.Get("/api/events", [this](const Request&, Response& res) {
        res.set_header("Cache-Control", "no-store");
        auto cursor = std::make_shared<uint64_t>(events_.LastId());
        auto greeted = std::make_shared<bool>(false);
        ++listeners_;
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, cursor, greeted](size_t, httplib::DataSink& sink) {
                if (!*greeted) {
                    *greeted = true;
                    const std::string hello = "retry: 2000\nevent: hello\ndata: {}\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                const auto events = events_.Next(*cursor, kKeepAlive);
                if (stopping_ || events_.stopped()) {
                    sink.done();
                    return true;
                }
                if (events.empty()) {
                    static constexpr char kPing[] = ": keep-alive\n\n";
                    return sink.write(kPing, sizeof kPing - 1);
                }
                std::string text;
                for (const Event& e : events) {
                    text += "id: " + std::to_string(e.id) + "\nevent: " + e.type + "\ndata: " +
                            e.data + "\n\n";
                    *cursor = e.id;
                }
                return sink.write(text.data(), text.size());
            },
            [this](bool) { --listeners_; });
    });

    auto upload = [this](const Request& req, Response& res, std::filesystem::path& stored,
                         std::string& name) {
        name = req.get_param_value("name");
        std::string problem;
        const auto full = files_.Resolve(name, problem);
        if (!full) {
            SendError(res, 400, "name: " + problem);
            return false;
        }
        if (!StoreFile(*full, req.body, problem)) {
            SendError(res, 500, problem);
            return false;
        }
        stored = *full;
        return true;
    };

    server.Post("/api/files", [upload](const Request& req, Response& res) {
        std::filesystem::path stored;
        std::string name;
        if (!upload(req, res, stored, name)) return;
        SendJson(res, 200, json{{"name", name}, {"size", req.body.size()}});
    });

    server.Get("/api/files", [this](const Request& req, Response& res) {
        std::string problem;
        const auto full = files_.Resolve(req.get_param_value("name"), problem);
        if (!full) {
            SendError(res, 400, "name: " + problem);
            return;
        }
        std::ifstream in(*full, std::ios::binary);
        if (!in) {
            SendError(res, 404, "no file " + req.get_param_value("name") + " in the files folder");
            return;
        }
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(content), "application/octet-stream");
    });

    server.Post("/api/firmware", [this, upload](const Request& req, Response& res) {
        const cli::Member* update = cli::FindMember("updateVersion", false);
        if (!update) {
            SendError(res, 501, "this build of the control has no firmware update (updateVersion)");
            return;
        }
        std::filesystem::path stored;
        std::string name;
        if (!upload(req, res, stored, name)) return;
        const cli::CallResult result = calls_.Run([&] {
            return update->invoke(
                control_, {cli::Arg{std::optional<std::u16string>{Utf8ToUtf16(stored.string())}}});
        });
        json out = CallResultToJson(result);
        out["name"] = name;
        out["size"] = req.body.size();
        SendJson(res, 200, out);
    });

    for (const Asset& asset : Assets()) {
        std::string pattern;
        for (char c : asset.path) pattern += c == '.' ? std::string("\\.") : std::string(1, c);
        server.Get(pattern, [&asset](const Request&, Response& res) {
            res.set_header("Cache-Control", "no-cache");
            // The page runs only its own files and cannot be framed by another page.
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data: blob:; object-src 'none'; "
                           "frame-ancestors 'none'; base-uri 'none'");
            res.set_header("X-Frame-Options", "DENY");
            res.set_content(std::string(asset.body), std::string(asset.type));
        });
    }
}

}  // namespace prnctrl::web
