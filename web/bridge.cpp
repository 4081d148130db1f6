#include "web/bridge.h"

#include <chrono>

#include "control/module.h"
#include "web/bridge_key.h"
#include "web/gate.h"
#include "web/reply.h"

namespace prnctrl::web {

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

std::string Bridge::PageAddress() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?key=" + key_;
}

bool Bridge::Start(std::string& error) {
    if (!files_.Create(error)) return false;
    const auto key = LoadOrMakeKey(files_, error);
    if (!key) return false;
    key_ = *key;
    ServerHooks hooks;
    // The policy is made once the port is known; the gate looks it up for each request.
    hooks.admit = [this](const Request& req, Response& res, size_t& bodyLimit) {
        return PassGate(*policy_, GateLimits{options_.maxCallBody, options_.maxUpload}, key_, req,
                        res, bodyLimit);
    };
    hooks.handle = [this](const Request& req, Response& res, const Done& done) {
        if (router_.Route(req, res, done)) return;
        SendError(res, 404, "no such route: " + req.method + " " + req.path);
        done();
    };
    server_ = std::make_unique<HttpServer>(std::move(hooks), events_, options_.limits);
    std::string why;
    if (!server_->Listen("127.0.0.1", options_.port, port_, why)) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                " (is another program using the port? --port chooses another)";
        server_.reset();
        return false;
    }
    v6Served_ = server_->Listen("::1", port_, port_, why);
    policy_ = std::make_unique<OriginPolicy>(port_, options_.allowOrigins);
    state_.Begin();
    AddCallRoutes(router_, control_, calls_, files_, state_, image_);
    AddEventRoutes(router_, events_);
    AddSessionRoute(router_, port_, key_);
    AddFileRoutes(router_, control_, calls_, files_, image_);
    AddAssetRoutes(router_);

    control_.module().TheLogFile.SetObserver(
        [this](std::string_view text) { state_.PublishLog(text); });
    server_->Start();
    watcher_ = std::thread([this] { WatchState(); });
    return true;
}

void Bridge::StopCalls() {
    calls_.Close();
    calls_.WaitIdle();
}

void Bridge::Stop() {
    if (stopping_.exchange(true)) return;
    // What still waits for its turn is answered now and never reaches the printer; the call in
    // progress finishes, and its connection has the grace for its answer.
    calls_.Close();
    events_.Stop();
    {
        std::lock_guard<std::mutex> g(stopLock_);
        stopWake_.notify_all();
    }
    if (server_) server_->Stop(options_.stopGrace);
    if (watcher_.joinable()) watcher_.join();
    // The control is left to whoever stops the bridge only once no call of it runs.
    calls_.Join();
    if (server_) control_.module().TheLogFile.SetObserver(nullptr);
}

void Bridge::WatchState() {
    for (;;) {
        {
            std::unique_lock<std::mutex> l(stopLock_);
            stopWake_.wait_for(l, options_.statePoll, [this] { return stopping_.load(); });
        }
        if (stopping_) return;
        if (!server_ || server_->streams() == 0) continue;
        calls_.Run([this] {
            state_.CheckConnection();
            state_.CheckUpdateState();
        });
    }
}

}  // namespace prnctrl::web
